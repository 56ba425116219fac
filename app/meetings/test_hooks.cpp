// The test build's values of the meetings' seams (meetings/release_hooks.cpp gives a release's):
// what the tests put into the environment (tests/fakes/README.md).
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "build_config.h"
#include "meetings/detector.h"
#include "meetings/extension_link.h"
#include "meetings/recording.h"

static_assert(build_config::kTestHooks, "compiled only into a test build");

namespace meetings {
namespace {

// A whole number of milliseconds of at least `least` in `variable`, or none.
std::optional<std::chrono::milliseconds> milliseconds_in(const char* variable, long long least) {
  const char* v = std::getenv(variable);
  if (v == nullptr) return std::nullopt;
  const std::string_view text(v);
  long long ms = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (ec != std::errc{} || end != text.data() + text.size() || ms < least) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

// When DICTORA_TEST_DETECTOR_PACE names a Unix socket, a test on its other end paces the scans:
// every byte it sends asks for one scan, answered with the scan's action and a line feed. When
// the test goes away the detector falls back to its period.
class SocketPace final : public detector::ScanPace {
 public:
  explicit SocketPace(int fd) : fd_(fd) {}
  ~SocketPace() override { close(); }
  SocketPace(const SocketPace&) = delete;
  SocketPace& operator=(const SocketPace&) = delete;

  // The socket is shut down under the read once stop is requested.
  bool wait(std::stop_token stop) override {
    if (fd_ < 0) return false;
    bool asked = false;
    {
      const int fd = fd_;
      const std::stop_callback end_read(stop, [fd] { ::shutdown(fd, SHUT_RDWR); });
      char request = 0;
      for (;;) {
        const ssize_t n = ::read(fd, &request, 1);
        if (n < 0 && errno == EINTR) continue;
        asked = n == 1;
        break;
      }
    }  // the callback is gone before the socket closes
    if (!asked) close();
    return asked;
  }

  void report(detector::Loop::Action action) override {
    if (fd_ < 0) return;
    using Action = detector::Loop::Action;
    const std::string_view line = action == Action::Suggest    ? "suggest\n"
                                  : action == Action::AutoStop ? "auto-stop\n"
                                                               : "none\n";
    if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
      close();
    }
  }

 private:
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_;
};

}  // namespace

std::chrono::milliseconds detector::scan_period() {
  return milliseconds_in("DICTORA_TEST_DETECTOR_PERIOD_MS", 1).value_or(kScanPeriod);
}

std::unique_ptr<detector::ScanPace> detector::scan_pace() {
  const char* path = std::getenv("DICTORA_TEST_DETECTOR_PACE");
  if (path == nullptr) return nullptr;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof address.sun_path) return nullptr;
  std::strcpy(address.sun_path, path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  auto pace = std::make_unique<SocketPace>(fd);  // owns the socket from here
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return nullptr;
  }
  return pace;
}

std::chrono::milliseconds chunk_length() {
  return milliseconds_in("DICTORA_TEST_MEETING_CHUNK_MS", kWaitStep.count()).value_or(kChunk);
}

std::uint16_t extension_link::port() {
  const char* v = std::getenv("DICTORA_TEST_BRIDGE_PORT");
  if (v == nullptr) return kPort;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  if (end != v && *end == '\0' && n > 0 && n < 65536) return static_cast<std::uint16_t>(n);
  return kPort;
}

}  // namespace meetings
