// One instance per data directory: an flock on "<dir>/.instance.lock" says who runs; a Unix socket
// in a folder that only this user can write carries a later launch's arguments to it. (A name in
// the abstract namespace would not do: any local user can see it and bind it first.)
#include "native/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/fileio.h"
#include "core/jsonio.h"
#include "core/logging.h"

namespace native {
namespace {

constexpr const char* kTarget = "quorbin::framework";
constexpr std::size_t kMaxMessage = 64 * 1024;

std::string sys_error(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// The socket's file name: one per data directory, as the runtime folder is shared by all of them.
std::string socket_file_name(const std::filesystem::path& dir) {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a of the directory path
  for (unsigned char c : dir.string()) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return std::string("instance-") + hex + ".sock";
}

// A folder that is ours alone: owned by this user, nobody else may enter it. A folder of ours
// with wider bits is narrowed; one that belongs to someone else is refused.
bool make_owner_only(const std::filesystem::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    return false;
  }
  return (st.st_mode & 077) == 0 || ::chmod(folder.c_str(), st.st_mode & 0700) == 0;
}

// The runtime folder when it is this user's alone (as the session manager makes it).
std::optional<std::filesystem::path> private_runtime_dir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/') return std::nullopt;
  struct stat st {};
  if (::lstat(runtime, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 077) != 0) {
    return std::nullopt;
  }
  return std::filesystem::path(runtime);
}

// $XDG_RUNTIME_DIR/<name> when the runtime folder is this user's alone (as the session manager
// makes it), else the folder ".run" in the data directory; each created 0700.
std::optional<std::filesystem::path> socket_folder(const std::filesystem::path& dir,
                                                   const std::string& name) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/' && make_owner_only(runtime)) {
    const std::filesystem::path folder = std::filesystem::path(runtime) / name;
    if ((::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) && make_owner_only(folder)) {
      return folder;
    }
  }
  const std::filesystem::path folder = dir / ".run";
  if ((::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) && make_owner_only(folder)) {
    return folder;
  }
  return std::nullopt;
}

using fileio::Fd;

// The socket's address. A path too long for an address is reached through a descriptor of its
// folder, so a deep data directory still works.
struct SocketAddress {
  sockaddr_un addr{};
  socklen_t len = 0;
  Fd folder;
};

bool fill_address(SocketAddress& out, const std::filesystem::path& folder,
                  const std::string& file) {
  std::string path = (folder / file).string();
  if (path.size() >= sizeof(out.addr.sun_path)) {
    out.folder = Fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (out.folder.get() < 0) return false;
    path = "/proc/self/fd/" + std::to_string(out.folder.get()) + "/" + file;
    if (path.size() >= sizeof(out.addr.sun_path)) return false;
  }
  out.addr.sun_family = AF_UNIX;
  std::memcpy(out.addr.sun_path, path.data(), path.size());
  out.len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

std::string current_dir() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  return ec ? std::string() : p.string();
}

}  // namespace

// Reads one line (bounded, with the socket's time limit), or what came before the end.
std::string read_line(int fd) {
  std::string data;
  char buf[4096];
  while (data.size() < kMaxMessage && data.find('\n') == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  return data.substr(0, data.find('\n'));
}

void set_receive_limit(int fd, std::chrono::seconds limit) {
  timeval tv{static_cast<time_t>(limit.count()), 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// Connects to the socket `file` in `folder`; an invalid descriptor when nobody listens there.
Fd connect_to(const std::filesystem::path& folder, const std::string& file) {
  SocketAddress address;
  if (!fill_address(address, folder, file)) return Fd();
  Fd conn(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (conn.get() < 0) return Fd();
  if (::connect(conn.get(), reinterpret_cast<sockaddr*>(&address.addr), address.len) != 0)
    return Fd();
  return conn;
}

struct SingleInstance::Impl {
  Role role = Role::Primary;
  Fd lock;
  Fd listener;
  std::filesystem::path socket_path;  // the primary's, removed again on release
  guint source = 0;
  SecondLaunchCallback callback;
  ChordCallback chord_callback;

  // One connection from a later launch: read one line of JSON (bounded, with a time limit so
  // that a silent peer cannot hold the loop), then hand it to the callback.
  void accept_one() {
    Fd conn(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (conn.get() < 0) return;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(conn.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
      logging::warn(kTarget, "refused a launch message from another user",
                    {logging::display("uid", std::to_string(cred.uid))});
      return;
    }
    set_receive_limit(conn.get(), std::chrono::seconds(1));
    auto parsed = jsonio::parse_value(read_line(conn.get()));
    auto message = parsed ? std::move(*parsed) : nlohmann::json();
    if (message.is_object() && message.contains("chord")) {
      // Answered only once the handler has the chord, so the sender's success means it arrived.
      const bool taken = message["chord"].is_string() && chord_callback &&
                         chord_callback(message["chord"].get<std::string>());
      (void)fileio::send_all(conn.get(), taken ? "ok\n" : "refused\n");
      return;
    }
    std::vector<std::string> args;
    std::string cwd;
    if (message.is_object()) {
      if (message.contains("args") && message["args"].is_array()) {
        for (const auto& a : message["args"]) {
          if (a.is_string()) args.push_back(a.get<std::string>());
        }
      }
      if (message.contains("cwd") && message["cwd"].is_string())
        cwd = message["cwd"].get<std::string>();
    }
    (void)fileio::send_all(conn.get(), "ok\n");
    if (callback) callback(std::move(args), std::move(cwd));
  }

  static gboolean on_readable(gint, GIOCondition, gpointer data) {
    static_cast<Impl*>(data)->accept_one();
    return G_SOURCE_CONTINUE;
  }

  void release() {
    if (source) g_source_remove(source);
    source = 0;
    if (listener.get() >= 0 && !socket_path.empty()) ::unlink(socket_path.c_str());
    listener.reset();
    lock.reset();  // closing the only descriptor drops the flock
  }
};

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SingleInstance::~SingleInstance() {
  impl_->release();
}

tl::expected<std::unique_ptr<SingleInstance>, std::string> SingleInstance::acquire(
    const std::filesystem::path& dir, const std::string& name, std::vector<std::string> args,
    SecondLaunchCallback on_second_launch) {
  if (auto made = fileio::create_private_dirs(dir); !made) {
    return tl::unexpected("failed to create " + dir.string() + ": " + made.error().message);
  }
  auto impl = std::make_unique<Impl>();
  impl->callback = std::move(on_second_launch);
  auto lock_path = dir / ".instance.lock";
  impl->lock = Fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  // A read-only data folder still starts the application (its writers report what they cannot
  // save); flock works on a descriptor open for reading.
  if (impl->lock.get() < 0 && errno == EROFS) {
    impl->lock = Fd(::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC));
  }
  if (impl->lock.get() < 0)
    return tl::unexpected(sys_error("failed to open " + lock_path.string()));

  const auto folder = socket_folder(dir, name);
  if (!folder) return tl::unexpected(sys_error("no private folder for the instance socket"));
  const std::string file = socket_file_name(dir);
  SocketAddress address;
  if (!fill_address(address, *folder, file)) {
    return tl::unexpected("no usable address for the instance socket in " + folder->string());
  }
  auto* addr = reinterpret_cast<sockaddr*>(&address.addr);
  const socklen_t addr_len = address.len;

  if (::flock(impl->lock.get(), LOCK_EX | LOCK_NB) == 0) {
    impl->listener = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (impl->listener.get() < 0)
      return tl::unexpected(sys_error("failed to create the instance socket"));
    // Holding the lock, any socket file there is an earlier instance's leftover.
    ::unlink((*folder / file).c_str());
    if (::bind(impl->listener.get(), addr, addr_len) != 0 ||
        ::listen(impl->listener.get(), 8) != 0) {
      return tl::unexpected(sys_error("failed to listen on the instance socket"));
    }
    impl->socket_path = *folder / file;
    impl->source = g_unix_fd_add(impl->listener.get(), G_IO_IN, Impl::on_readable, impl.get());
    impl->role = Role::Primary;
    return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl)));
  }
  if (errno != EWOULDBLOCK)
    return tl::unexpected(sys_error("failed to lock " + lock_path.string()));

  // Another instance runs. It may still be between taking the lock and listening: retry briefly.
  impl->role = Role::Secondary;
  impl->lock.reset();
  nlohmann::json message = {{"args", args}, {"cwd", current_dir()}};
  std::string line = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::string last_error;
  for (int attempt = 0; attempt < 50; ++attempt) {
    Fd conn(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (conn.get() < 0) return tl::unexpected(sys_error("failed to create a socket"));
    if (::connect(conn.get(), addr, addr_len) == 0) {
      if (!fileio::send_all(conn.get(), line))
        return tl::unexpected(sys_error("failed to reach the running instance"));
      ::shutdown(conn.get(), SHUT_WR);
      timeval tv{2, 0};
      setsockopt(conn.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      char ack[8];
      (void)::recv(conn.get(), ack, sizeof ack, 0);  // wait until it has read the message
      return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl)));
    }
    last_error = std::strerror(errno);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  return tl::unexpected("another instance is running but does not answer: " + last_error);
}

ChordDelivery SingleInstance::send_chord(const std::filesystem::path& dir, const std::string& name,
                                         const std::string& chord) {
  const std::string file = socket_file_name(dir);
  std::vector<std::filesystem::path> folders;
  if (auto runtime = private_runtime_dir()) folders.push_back(*runtime / name);
  folders.push_back(dir / ".run");
  for (const auto& folder : folders) {
    Fd conn = connect_to(folder, file);
    if (conn.get() < 0) continue;
    const std::string line = nlohmann::json{{"chord", chord}}.dump() + "\n";
    if (!fileio::send_all(conn.get(), line)) return ChordDelivery::Refused;
    ::shutdown(conn.get(), SHUT_WR);
    // The instance answers from its main loop, which a busy start-up may hold for a while.
    set_receive_limit(conn.get(), std::chrono::seconds(20));
    return read_line(conn.get()) == "ok" ? ChordDelivery::Taken : ChordDelivery::Refused;
  }
  return ChordDelivery::NotRunning;
}

void SingleInstance::set_chord_handler(ChordCallback on_chord) {
  impl_->chord_callback = std::move(on_chord);
}

SingleInstance::Role SingleInstance::role() const {
  return impl_->role;
}
void SingleInstance::release() {
  impl_->release();
}

}  // namespace native
