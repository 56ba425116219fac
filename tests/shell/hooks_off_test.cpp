// The executable built without the test hooks (tests/harness/build_hooks_off.sh; scripts/test
// builds it before the tests): every test-only override the sources know is inert there. Its
// compiled-in service addresses are one loopback HTTPS port, where a fake with a throw-away CA
// listens, so that it has something to refuse.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "fakes/fake_services.h"
#include "support/app_harness.h"
#include "support/free_port.h"

namespace {

using namespace testsupport;
namespace fs = std::filesystem;

constexpr int kBuiltInPort = 29390;  // DICTORA_HOOKS_OFF_URL of tests/shell/CMakeLists.txt
constexpr int kBridgePort = 43917;   // the extension bridge's port in a release

fs::path hooks_off_binary() {
  const char* path = std::getenv("DICTORA_HOOKS_OFF_BINARY");
  return path != nullptr ? fs::path(path) : fs::path();
}

// Every DICTORA_TEST_ variable the application's sources name (the build switch
// DICTORA_TEST_HOOKS aside).
std::set<std::string> override_names() {
  const std::regex name("DICTORA_TEST_[A-Z0-9_]+");
  std::set<std::string> out;
  const fs::path root = fakes::source_dir();
  std::vector<fs::path> files = {root / "cmake/build_config.h.in"};
  for (const auto& e : fs::recursive_directory_iterator(root / "app")) {
    const auto ext = e.path().extension();
    if (e.is_regular_file() && (ext == ".cpp" || ext == ".h")) files.push_back(e.path());
  }
  for (const auto& file : files) {
    const std::string text = read_file(file);
    for (std::sregex_iterator it(text.begin(), text.end(), name), end; it != end; ++it) {
      if (it->str() != "DICTORA_TEST_HOOKS") out.insert(it->str());
    }
  }
  return out;
}

// A GET of `path` on a loopback port: the whole answer, or empty when nothing listens there.
std::string get(int port, const std::string& path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET " + path +
                                " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nConnection: close\r\n\r\n";
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
    }
  }
  ::close(fd);
  return answer;
}

bool log_has(const TempHome& home, const std::vector<std::string>& parts) {
  for (const auto& line : log_lines(home)) {
    bool all = true;
    for (const auto& part : parts) all = all && line.find(part) != std::string::npos;
    if (all) return true;
  }
  return false;
}

class HooksOff : public ::testing::Test {
 protected:
  void SetUp() override {
    binary_ = read_file(hooks_off_binary());
    ASSERT_FALSE(binary_.empty())
        << "no executable without the test hooks at \"" << hooks_off_binary().string()
        << "\" (DICTORA_HOOKS_OFF_BINARY); build it with tests/harness/build_hooks_off.sh, as "
           "scripts/test does";
  }
  std::string binary_;
};

// A name the executable does not hold is a variable it cannot read: this covers every override,
// the waits and ports no run could tell apart from their release values included.
TEST_F(HooksOff, TheExecutableHoldsTheNameOfNoOverride) {
  const auto names = override_names();
  ASSERT_GE(names.size(), 20u) << "the sources' overrides were not found";
  const std::string hooked = read_file(app_binary());
  ASSERT_FALSE(hooked.empty()) << "no test build at " << app_binary();
  for (const auto& name : names) {
    EXPECT_NE(hooked.find(name), std::string::npos) << "the test build does not read " << name;
    EXPECT_EQ(binary_.find(name), std::string::npos) << "the build without hooks holds " << name;
  }
  EXPECT_EQ(binary_.find("--automation"), std::string::npos);
}

TEST_F(HooksOff, OverridesInTheEnvironment_ChangeNothing) {
  // The fakes put their CA in DICTORA_TEST_CA_FILE and their addresses in the address overrides;
  // the application inherits all of them.
  fakes::FakeServices fakes(
      fakes::FakeServices::Options{0, 0, {}, {"builtin:" + std::to_string(kBuiltInPort)}});
  ASSERT_NE(std::getenv("DICTORA_TEST_CA_FILE"), nullptr);
  support::place_app_ports();
  const int test_bridge_port = std::atoi(std::getenv("DICTORA_TEST_BRIDGE_PORT"));

  TempHome home;
  fs::create_directories(home.data_dir());
  std::ofstream(home.data_dir() / ".autostart_initialized") << "1";
  Launch how{.args = {"--autostart"},
             .env = {{"DICTORA_LOG", "debug"},
                     {"DICTORA_TEST_UPDATER_ENDPOINTS", fakes.backend_url() + "/latest.json"},
                     {"DICTORA_TEST_WINDOW_GRACE_MS", "0"},
                     {"DICTORA_TEST_SUSPEND_MS", "1"},
                     {"DICTORA_TEST_DETECTOR_PERIOD_MS", "1"},
                     {"DICTORA_TEST_DAILY_WIKI_FIRST_MS", "0"},
                     {"DICTORA_TEST_DAILY_COACH_FIRST_MS", "0"}},
             .binary = hooks_off_binary()};
  AppProcess app(home, how);

  // The install ping goes to the built-in address, not the backend override, and the test CA is
  // not trusted there: the handshake fails and no request arrives.
  EXPECT_TRUE(eventually([&] {
    return log_has(
        home, {"http request failed",
               "https://127.0.0.1:" + std::to_string(kBuiltInPort) + "/app/ping", "certificate"});
  })) << "no refused TLS request to the built-in address; stderr: "
      << app.stderr_text();
  EXPECT_TRUE(fakes.requests("builtin").empty());
  EXPECT_TRUE(fakes.requests("backend").empty());

  // The bridge listens on its own port, not on the one the test variable names.
  std::string status;
  EXPECT_TRUE(eventually([&] { return !(status = get(kBridgePort, "/status")).empty(); }))
      << "nothing answers on " << kBridgePort;
  EXPECT_TRUE(status.starts_with("HTTP/1.1 200")) << status;
  EXPECT_TRUE(get(test_bridge_port, "/status").empty());

  // No test socket, no shortened wait: the daily jobs were not started at once.
  EXPECT_FALSE(fs::exists(home.socket_path()));
  EXPECT_FALSE(log_has(home, {"daily wiki ingest"}));
  EXPECT_FALSE(log_has(home, {"daily coach check"}));
  EXPECT_TRUE(app.running()) << app.stderr_text();
}

}  // namespace
