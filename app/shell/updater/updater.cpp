// The manifest check and the install: downloads over https only, a bounded size, the minisign
// signature checked before anything is written, the new executable renamed over the old one.
#include "shell/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <sstream>

#include "core/fileio.h"
#include "core/http.h"
#include "core/jsonio.h"
#include "core/logging.h"
#include "shell/updater/archive.h"

namespace shell::updater {
namespace {

constexpr std::string_view kTarget = "quorbin::updater";
constexpr std::string_view kPlatform = "linux-x86_64";

bool is_https(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
  }
  return true;
}

std::uint64_t leading_number(std::string_view part) {
  std::uint64_t value = 0;
  std::from_chars(part.data(), part.data() + part.size(), value);  // stops at the first non-digit
  return value;
}

std::vector<std::uint64_t> version_parts(std::string_view v) {
  std::vector<std::uint64_t> out;
  for (;;) {
    auto dot = v.find('.');
    out.push_back(leading_number(v.substr(0, dot)));
    if (dot == std::string_view::npos) return out;
    v.remove_prefix(dot + 1);
  }
}

// A GET of something we act on: https only, redirects only to https and at most five, the body
// bounded while it arrives and kept in memory, or handed to `sink` piece by piece when one is
// given. The error names what went wrong in the user's words.
tl::expected<std::string, std::string> fetch(const std::string& url, std::size_t max_bytes,
                                             std::chrono::milliseconds timeout,
                                             const std::string& version,
                                             std::function<bool(std::string_view)> sink = {}) {
  if (!is_https(url)) return tl::unexpected("refused a non-https address: " + url);
  http::Request request;
  request.url = url;
  request.headers = {{"User-Agent", "Dictora/" + version}};
  request.timeout = timeout;
  request.https_only = true;
  request.max_redirects = kMaxRedirects;
  request.max_body = max_bytes;
  request.sink = std::move(sink);
  auto result = http::send(request);
  if (!result.ok()) {
    using Kind = http::TransportError::Kind;
    switch (result.error->kind) {
      case Kind::SchemeRefused:
        return tl::unexpected("refused a redirect to a non-https address from " + url);
      case Kind::TooManyRedirects:
        return tl::unexpected("more than " + std::to_string(kMaxRedirects) + " redirects from " +
                              url);
      case Kind::TooLarge:
        return tl::unexpected("the download from " + url + " is larger than " +
                              std::to_string(max_bytes) + " bytes");
      case Kind::Truncated:
        return tl::unexpected("the download from " + url +
                              " ended early: " + result.error->message);
      default:
        return tl::unexpected(result.error->message);
    }
  }
  const auto& response = *result.response;
  if (response.status < 200 || response.status > 299) {
    return tl::unexpected("HTTP " + http::status_text(response.status) + " from " + url);
  }
  return std::move(result.response->body);
}

// Downloads the archive into `fd`, a file beside the executable, as it arrives.
tl::expected<void, std::string> download_to(int fd, const Config& config, const Update& update) {
  std::optional<fileio::Error> failed;
  auto store = [&](std::string_view piece) {
    auto written = fileio::write_all(fd, piece);
    if (!written) failed = written.error();
    return written.has_value();
  };
  auto done = fetch(update.url, config.max_archive_bytes, config.download_timeout,
                    config.installed_version, store);
  if (failed) {
    return tl::unexpected("the update could not be stored beside the program: " + failed->message);
  }
  if (!done) return tl::unexpected("the update could not be downloaded: " + done.error());
  return {};
}

std::string replace_failure(const std::filesystem::path& exe, int code) {
  std::string text = "the installed program " + exe.string() + " cannot be replaced: ";
  if (code == EACCES || code == EPERM || code == EROFS) {
    return text + "its folder is not writable by this user (" + fileio::error_text(code) +
           "); install the update the way Dictora was installed";
  }
  return text + fileio::error_text(code);
}

// The permission bits the new executable gets: those of the old one, always runnable by its
// owner; never set-user-ID or set-group-ID.
unsigned executable_mode(const std::filesystem::path& exe) {
  struct stat st {};
  if (::stat(exe.c_str(), &st) != 0) return 0755;
  return (st.st_mode & 0777) | S_IRUSR | S_IWUSR | S_IXUSR;
}

std::filesystem::path folder_of(const std::filesystem::path& exe) {
  return exe.has_parent_path() ? exe.parent_path() : std::filesystem::path(".");
}

// Tells a system-wide install apart before anything is downloaded or written.
tl::expected<void, std::string> check_replaceable(const std::filesystem::path& exe) {
  if (::faccessat(AT_FDCWD, folder_of(exe).c_str(), W_OK | X_OK, AT_EACCESS) != 0 ||
      ::faccessat(AT_FDCWD, exe.c_str(), W_OK, AT_EACCESS) != 0) {
    return tl::unexpected(replace_failure(exe, errno));
  }
  return {};
}

// Unpacks the executable from the verified archive into a new file beside the running one and
// renames it over that.
tl::expected<void, std::string> replace_executable(const Config& config, int archive_fd) {
  const auto& exe = config.executable;
  fileio::Replacement how;
  how.mode = executable_mode(exe);
  auto pending = fileio::PendingFile::create(exe, how);
  if (!pending) return tl::unexpected(replace_failure(exe, pending.error().code));
  auto unpacked = extract_executable(archive_fd, pending->fd(), config.max_executable_bytes);
  if (!unpacked) return unpacked;
  if (auto done = pending->commit(); !done) {
    return tl::unexpected(replace_failure(exe, done.error().code));
  }
  return {};
}

tl::expected<void, std::string> refuse(const Update& update, const std::string& why) {
  logging::warn(kTarget, "update refused",
                {logging::text("version", update.version), logging::text("error", why)});
  return tl::unexpected("the update was refused: " + why);
}

}  // namespace

bool is_newer(std::string_view a, std::string_view b) {
  const auto pa = version_parts(a), pb = version_parts(b);
  for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    const std::uint64_t x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

tl::expected<Update, std::string> parse_manifest(std::string_view body) {
  auto doc = jsonio::parse_strict(body);
  if (!doc) return tl::unexpected("the manifest is not JSON: " + doc.error().display());
  const auto& m = *doc;
  if (!m.is_object()) return tl::unexpected(std::string("the manifest is not a JSON object"));
  // The version as the update check reads it: a text, every leading "v" removed.
  auto version = m.find("version");
  if (version == m.end() || !version->is_string()) {
    return tl::unexpected(std::string("no version in response"));
  }
  Update update;
  const auto& text = version->get_ref<const std::string&>();
  update.version = text.substr(std::min(text.find_first_not_of('v'), text.size()));
  if (update.version.empty()) return tl::unexpected(std::string("the manifest's version is empty"));
  auto platform = m.find(kPlatform);
  if (platform == m.end() || !platform->is_object()) {
    return tl::unexpected("the manifest has no " + std::string(kPlatform) + " entry");
  }
  auto url = platform->find("url");
  auto signature = platform->find("signature");
  if (url == platform->end() || !url->is_string() || signature == platform->end() ||
      !signature->is_string()) {
    return tl::unexpected("the manifest's " + std::string(kPlatform) +
                          " entry needs the texts url and signature");
  }
  update.url = url->get<std::string>();
  update.signature = signature->get<std::string>();
  return update;
}

tl::expected<std::optional<Update>, std::string> check(const Config& config) {
  std::string last_error = "no update endpoint is configured";
  for (const auto& endpoint : config.endpoints) {
    auto body = fetch(endpoint, config.max_manifest_bytes, config.manifest_timeout,
                      config.installed_version);
    auto update = body ? parse_manifest(*body)
                       : tl::expected<Update, std::string>(tl::unexpected(body.error()));
    if (!update) {
      logging::warn(kTarget, "update manifest unusable",
                    {logging::text("url", endpoint), logging::text("error", update.error())});
      last_error = update.error();
      continue;
    }
    logging::info(kTarget, "update manifest read",
                  {logging::text("url", endpoint), logging::text("version", update->version)});
    if (!is_newer(update->version, config.installed_version)) return std::nullopt;
    return std::optional<Update>(std::move(*update));
  }
  return tl::unexpected("no update manifest could be read: " + last_error);
}

tl::expected<void, std::string> download_and_install(const Config& config, const Update& update) {
  auto key = parse_public_key(config.pubkey);
  if (!key)
    return tl::unexpected("the update-signing key of this build is unusable: " + key.error());
  if (auto replaceable = check_replaceable(config.executable); !replaceable) return replaceable;
  logging::info(kTarget, "downloading update",
                {logging::text("version", update.version), logging::text("url", update.url)});
  // The download goes to a nameless file on the executable's own file system, which vanishes
  // with its descriptor whatever happens; it is checked and unpacked from there.
  auto archive = fileio::create_unnamed(folder_of(config.executable));
  if (!archive) return tl::unexpected(replace_failure(config.executable, archive.error().code));
  if (auto stored = download_to(archive->get(), config, update); !stored) return stored;
  auto comment = verify_file(archive->get(), update.signature, *key);
  if (!comment) return refuse(update, comment.error());
  // What the manifest says is unsigned; the version installed is the one the signature vouches
  // for, so an old signed release served under a new number is never put back.
  const auto version = signed_version(*comment);
  if (!version) {
    return refuse(update, "its signature names no version (trusted comment \"" + *comment +
                              "\"); sign releases with scripts/sign-release");
  }
  if (*version != update.version) {
    return refuse(update, "the signed release is version " + *version + ", not the " +
                              update.version + " the manifest offers");
  }
  if (!is_newer(*version, config.installed_version)) {
    return refuse(update, "the signed release " + *version + " is not newer than the installed " +
                              config.installed_version);
  }
  if (auto ok = replace_executable(config, archive->get()); !ok) return ok;
  logging::info(kTarget, "update installed",
                {logging::text("version", update.version),
                 logging::text("path", config.executable.string())});
  return {};
}

std::filesystem::path running_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "/proc/self/exe";
  // Once the file was replaced, the link names the old one with this suffix.
  std::string text = path.string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
  return text;
}

// ---- Updater ----

Updater::Updater(Config config) : config_(std::move(config)) {}

tl::expected<std::optional<Updater::Offer>, std::string> Updater::check() {
  auto found = updater::check(config_);
  if (!found) return tl::unexpected(found.error());
  if (!*found) return std::optional<Offer>();
  std::lock_guard lock(mutex_);
  const std::uint64_t handle = next_handle_++;
  offers_[handle] = **found;
  return std::optional<Offer>(Offer{handle, std::move(**found)});
}

tl::expected<void, std::string> Updater::download_and_install(std::uint64_t handle) {
  Update update;
  {
    std::lock_guard lock(mutex_);
    auto it = offers_.find(handle);
    if (it == offers_.end()) return tl::unexpected(std::string("no such update (check again)"));
    update = it->second;
  }
  std::lock_guard install(install_mutex_);
  return updater::download_and_install(config_, update);
}

Config configured(std::vector<std::string> endpoints, std::string pubkey,
                  std::string installed_version) {
  Config config;
  config.endpoints = std::move(endpoints);
  config.pubkey = std::move(pubkey);
  config.installed_version = std::move(installed_version);
  config.executable = running_executable();
  apply_build_overrides(config);
  return config;
}

}  // namespace shell::updater
