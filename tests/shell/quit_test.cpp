// Quit through the real binary while its threads are busy: the tray's Quit reaches the process
// while a dictation records or waits for a slow transcription, a meeting records, the update
// check waits for a slow answer on the job pool, the meeting-window detector scans all the time
// and a browser extension keeps a bridge connection open. Each time the process ends with
// status 0 within two seconds of the Quit, and the log shows the stop reached it.
//
// The suite runs on a private desktop of its own: the chord it presses and the microphone it
// records reach only this application.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "fakes/fake_services.h"
#include "settings/settings.h"
#include "support/app_harness.h"
#include "support/desktop_tools.h"

namespace {

using namespace testsupport;
using nlohmann::json;

constexpr const char* kEmail = "quit@example.org";
constexpr const char* kPassword = "correct horse";
// The longest a quit may take, from the Quit item to the end of the process.
constexpr auto kQuitLimit = 2s;
// Longer than any test waits: a backend answer this slow is still on its way at the quit.
constexpr int kSlowMs = 120'000;

// A loopback connection to the extension bridge that sends nothing.
class IdleConnection {
 public:
  explicit IdleConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ =
        fd_ >= 0 && ::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~IdleConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  IdleConnection(const IdleConnection&) = delete;
  IdleConnection& operator=(const IdleConnection&) = delete;
  bool connected() const { return connected_; }

 private:
  int fd_;
  bool connected_ = false;
};

class Quit : public ::testing::Test {
 public:
  void SetUp() override {
    if (sh("command -v xdotool").empty()) FAIL() << "xdotool is not installed";
    fakes_.add_user(kEmail, kPassword);
    settings::Settings s;
    s.hands_free_double_tap = false;
    s.onboarding_done = true;
    ASSERT_TRUE(settings::save_to(home_.data_dir() / "settings.json", s));
    app_ = std::make_unique<AppProcess>(home_,
                                        Launch{.args = {},
                                               .env = {{"DICTORA_TEST_DETECTOR_PERIOD_MS", "20"},
                                                       {"DICTORA_TEST_MEETING_CHUNK_MS", "200"}}});
    ASSERT_TRUE(app_->wait_socket()) << app_->stderr_text();
    ipc_ = IpcClient::connect(home_.socket_path());
    ASSERT_TRUE(ipc_);
    ASSERT_EQ(ipc_->ok("cmd_login", {{"email", kEmail}, {"password", kPassword}}), kEmail);
    ASSERT_TRUE(logged("keyboard event tap installed")) << app_->stderr_text();
  }

  void TearDown() override {
    // Keys a case left down go up, whatever became of the application.
    sh("xdotool keyup super keyup ctrl");
  }

  bool logged(const std::string& text) {
    return eventually([&] {
      for (const auto& line : log_lines(home_))
        if (line.find(text) != std::string::npos) return true;
      return false;
    });
  }

  bool backend_asked(const std::string& path) {
    return eventually([&] { return !fakes_.requests("backend", path).empty(); });
  }

  // Quits through the tray item and expects the process to end well within the limit.
  void quit_and_expect_a_prompt_exit() {
    ipc_->send(Json{{"tray", "quit"}});
    const auto status = app_->wait_exit(kQuitLimit);
    ASSERT_TRUE(status.has_value()) << "still running " << kQuitLimit.count() << " s after Quit\n"
                                    << app_->stderr_text();
    EXPECT_EQ(*status, 0) << app_->stderr_text();
    EXPECT_EQ(app_->stderr_text().find("ERROR quorbin::hotkey: keyboard event tap run loop ended"),
              std::string::npos);
  }

  fakes::FakeServices fakes_;
  TempHome home_;
  std::unique_ptr<AppProcess> app_;
  std::unique_ptr<IpcClient> ipc_;
  std::unique_ptr<IdleConnection> idle_;  // kept open through the quit
};

// Each case makes one part busy and returns once it is.
struct Busy {
  const char* name;
  std::function<void(Quit&, fakes::FakeServices&, IpcClient&)> start;
};

class QuitWhileBusy : public Quit, public ::testing::WithParamInterface<Busy> {};

TEST_P(QuitWhileBusy, EndsWithStatusZeroWithinTwoSeconds) {
  GetParam().start(*this, fakes_, *ipc_);
  if (HasFatalFailure()) return;
  quit_and_expect_a_prompt_exit();
}

const Busy kBusy[] = {
    {"DictationRecording",
     [](Quit& t, fakes::FakeServices&, IpcClient& ipc) {
       const auto from = ipc.events().size();
       sh("xdotool keydown ctrl keydown super");
       ASSERT_FALSE(ipc.wait_event("recording-tick", from).is_null())
           << "the recording never started";
       (void)t;
     }},
    {"DictationTranscribing",
     [](Quit& t, fakes::FakeServices& fakes, IpcClient& ipc) {
       fakes.add_rule({{"path", "/v1/transcribe"}, {"delay_ms", kSlowMs}, {"body", "{}"}});
       const auto from = ipc.events().size();
       sh("xdotool keydown ctrl keydown super");
       ASSERT_FALSE(ipc.wait_event("recording-tick", from).is_null())
           << "the recording never started";
       // Held past the accidental-press span, measured on the recording's own clock.
       for (std::size_t at = from;; at = ipc.events().size()) {
         const Json tick = ipc.wait_event("recording-tick", at);
         ASSERT_FALSE(tick.is_null()) << "the recording stopped ticking";
         if (tick["payload"]["elapsed_ms"].get<std::uint64_t>() >= 1000) break;
       }
       sh("xdotool keyup super keyup ctrl");
       ASSERT_TRUE(t.backend_asked("/v1/transcribe")) << "the transcription was never sent";
     }},
    {"MeetingRecording",
     [](Quit& t, fakes::FakeServices& fakes, IpcClient& ipc) {
       fakes.add_rule({{"path", "/v1/transcribe"}, {"delay_ms", kSlowMs}, {"body", "{}"}});
       const auto from = ipc.events().size();
       ASSERT_TRUE(ipc.ok("cmd_start_meeting").is_null());
       ASSERT_FALSE(ipc.wait_event("meeting-status", from).is_null())
           << "the meeting never started";
       (void)t;
     }},
    {"UpdateCheckOnTheJobPool",
     [](Quit& t, fakes::FakeServices& fakes, IpcClient& ipc) {
       fakes.add_rule({{"path", "/updates/latest.json"}, {"delay_ms", kSlowMs}, {"body", "{}"}});
       ipc.send(Json{{"cmd", "cmd_fetch_latest_version"}, {"args", Json::object()}});
       ASSERT_TRUE(t.backend_asked("/updates/latest.json")) << "the check never asked";
     }},
    {"DetectorScanning",
     [](Quit& t, fakes::FakeServices&, IpcClient&) {
       // It scans every 20 ms in this suite; the quit finds it between two scans or in one.
       (void)t;
     }},
    {"BridgeConnectionOpen",
     [](Quit& t, fakes::FakeServices&, IpcClient&) {
       const char* port = std::getenv("DICTORA_TEST_BRIDGE_PORT");
       ASSERT_NE(port, nullptr);
       t.idle_ = std::make_unique<IdleConnection>(std::atoi(port));
       ASSERT_TRUE(t.idle_->connected()) << "the bridge did not accept";
     }},
};

INSTANTIATE_TEST_SUITE_P(Parts, QuitWhileBusy, ::testing::ValuesIn(kBusy),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
