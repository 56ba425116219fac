// One instance per data directory: an flock on "<dir>/.instance.lock" says who runs; an
// abstract Unix socket carries a later launch's arguments to it.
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
#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/logging.h"

namespace native {
namespace {

constexpr const char* kTarget = "quorbin::framework";
constexpr std::size_t kMaxMessage = 64 * 1024;

std::string sys_error(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// Abstract socket names have no file permissions: the name is unique per user and data
// directory, and every peer's credentials are checked on accept.
std::string socket_name(const std::filesystem::path& dir, const std::string& name) {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a of the directory path
  for (unsigned char c : dir.string()) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return name + "." + std::to_string(getuid()) + "." + hex;
}

socklen_t fill_address(sockaddr_un& addr, const std::string& name) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::size_t n = std::min(name.size(), sizeof(addr.sun_path) - 1);
  std::memcpy(addr.sun_path + 1, name.data(), n);  // leading NUL: the abstract namespace
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset();
    fd = std::exchange(o.fd, -1);
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

bool send_all(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

std::string current_dir() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  return ec ? std::string() : p.string();
}

}  // namespace

struct SingleInstance::Impl {
  Role role = Role::Primary;
  Fd lock;
  Fd listener;
  guint source = 0;
  SecondLaunchCallback callback;

  // One connection from a later launch: read one line of JSON (bounded, with a time limit so
  // that a silent peer cannot hold the loop), then hand it to the callback.
  void accept_one() {
    Fd conn(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
    if (conn.fd < 0) return;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(conn.fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
      logging::warn(kTarget, "refused a launch message from another user");
      return;
    }
    timeval tv{1, 0};
    setsockopt(conn.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string data;
    char buf[4096];
    while (data.size() < kMaxMessage && data.find('\n') == std::string::npos) {
      ssize_t n = ::recv(conn.fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      data.append(buf, static_cast<std::size_t>(n));
    }
    auto message = nlohmann::json::parse(data.substr(0, data.find('\n')), nullptr, false);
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
    send_all(conn.fd, "ok\n");
    if (callback) callback(std::move(args), std::move(cwd));
  }

  static gboolean on_readable(gint, GIOCondition, gpointer data) {
    static_cast<Impl*>(data)->accept_one();
    return G_SOURCE_CONTINUE;
  }

  void release() {
    if (source) g_source_remove(source);
    source = 0;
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
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return tl::unexpected("failed to create " + dir.string() + ": " + ec.message());
  auto impl = std::make_unique<Impl>();
  impl->callback = std::move(on_second_launch);
  auto lock_path = dir / ".instance.lock";
  impl->lock = Fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (impl->lock.fd < 0) return tl::unexpected(sys_error("failed to open " + lock_path.string()));

  sockaddr_un addr{};
  socklen_t addr_len = fill_address(addr, socket_name(dir, name));

  if (::flock(impl->lock.fd, LOCK_EX | LOCK_NB) == 0) {
    impl->listener = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (impl->listener.fd < 0)
      return tl::unexpected(sys_error("failed to create the instance socket"));
    if (::bind(impl->listener.fd, reinterpret_cast<sockaddr*>(&addr), addr_len) != 0 ||
        ::listen(impl->listener.fd, 8) != 0) {
      return tl::unexpected(sys_error("failed to listen on the instance socket"));
    }
    impl->source = g_unix_fd_add(impl->listener.fd, G_IO_IN, Impl::on_readable, impl.get());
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
    if (conn.fd < 0) return tl::unexpected(sys_error("failed to create a socket"));
    if (::connect(conn.fd, reinterpret_cast<sockaddr*>(&addr), addr_len) == 0) {
      if (!send_all(conn.fd, line))
        return tl::unexpected(sys_error("failed to reach the running instance"));
      ::shutdown(conn.fd, SHUT_WR);
      timeval tv{2, 0};
      setsockopt(conn.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      char ack[8];
      (void)::recv(conn.fd, ack, sizeof ack, 0);  // wait until it has read the message
      return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl)));
    }
    last_error = std::strerror(errno);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  return tl::unexpected("another instance is running but does not answer: " + last_error);
}

SingleInstance::Role SingleInstance::role() const {
  return impl_->role;
}
void SingleInstance::release() {
  impl_->release();
}

}  // namespace native
