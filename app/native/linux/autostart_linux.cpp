// The XDG autostart desktop entry.
#include "native/autostart.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/fileio.h"
#include "core/paths.h"

namespace native {
namespace {

// Manages a per-user login item as an XDG desktop entry, with the file on disk as the only record
// of whether autostart is on. The item for the current user pairs the autostart path with the
// running executable, read from /proc/self/exe. Enabling writes an entry whose Exec line is quoted
// argument by argument, disabling removes it, and the state query reads it again on each call. A
// failed executable lookup gives an empty path, which enabling refuses before it touches the disk.
std::filesystem::path self_exe() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path{} : p;
}

// Quotes one Exec argument as the Desktop Entry format asks: inside double quotes, the
// characters " ` $ and \ are escaped with a backslash; "%" is doubled (field codes).
std::string exec_quote(const std::string& arg) {
  // An empty argument is not plain: it must come out as a pair of quotes, or it would vanish from
  // the command line.
  bool plain = !arg.empty();
  for (char c : arg) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("/-_.+,=:@", c)))
      plain = false;
  }
  std::string out;
  if (plain) {
    return arg;
  }
  out += '"';
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    // A percent sign is outside the plain set, so it forces quotes as well: /opt/My App/50%
    // becomes "/opt/My App/50%%".
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

// Values of a desktop entry may not carry line breaks.
std::string one_line(std::string s) {
  for (char& c : s) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return s;
}

}  // namespace

LoginItem::LoginItem(std::filesystem::path file, std::filesystem::path exe,
                     std::vector<std::string> args)
    : file_(std::move(file)), exe_(std::move(exe)), args_(std::move(args)) {}

LoginItem LoginItem::for_current_user() {
  return LoginItem(paths::autostart_file(), self_exe(), {"--autostart"});
}

tl::expected<void, std::string> LoginItem::enable() const {
  if (exe_.empty() || !exe_.is_absolute()) {
    return tl::unexpected(std::string("cannot resolve the application's executable path"));
  }
  std::error_code ec;
  // Directories that already exist are not an error here, so ec is set only when the path really
  // cannot be made.
  std::filesystem::create_directories(file_.parent_path(), ec);
  if (ec) {
    return tl::unexpected("failed to create " + file_.parent_path().string() + ": " + ec.message());
  }
  std::string exec = exec_quote(exe_.string());
  // Each argument is quoted on its own, so the separating spaces stay outside the quotes: "/opt/My
  // App/x" --autostart.
  for (const auto& a : args_) {
    exec += ' ';
    exec += exec_quote(a);
  }
  std::ostringstream entry;
  entry << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=Dictora\n"
        << "Comment=Voice typing\n"
        << "Exec=" << one_line(exec) << "\n"
        << "Terminal=false\n"
        << "X-GNOME-Autostart-enabled=true\n";
  // Replaced whole and synced, so a reader (or a crash) never leaves half an entry.
  if (auto written = fileio::write_atomic(file_, entry.str()); !written)
    return tl::unexpected("failed to write " + file_.string() + ": " + written.error().message);
  return {};
}

tl::expected<void, std::string> LoginItem::disable() const {
  std::error_code ec;
  std::filesystem::remove(file_, ec);
  // An entry that is already gone counts as disabled, so calling this twice succeeds both times.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return tl::unexpected("failed to remove " + file_.string() + ": " + ec.message());
  }
  return {};
}

tl::expected<bool, std::string> LoginItem::is_enabled() const {
  std::error_code ec;
  // A missing file means off, while a failed lookup, such as a denied directory, is reported as an
  // error rather than as off.
  if (!std::filesystem::exists(file_, ec)) {
    if (ec && ec != std::errc::no_such_file_or_directory) {
      return tl::unexpected("failed to read " + file_.string() + ": " + ec.message());
    }
    return false;
  }
  std::ifstream in(file_);
  if (!in) return tl::unexpected("failed to read " + file_.string() + ": " + std::strerror(errno));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    auto key = line.substr(0, eq);
    // With the trimming below, "Hidden = true" reads as key Hidden and value true. Lines without
    // an equals sign, such as the group heading, were skipped above.
    auto value = line.substr(eq + 1);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    if (key == "Hidden" && value == "true") return false;
  }
  return true;
}

}  // namespace native
