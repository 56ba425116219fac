// The hotkey pause through the real binary: the push-to-talk chord (Ctrl+Win) pressed with xdotool
// on this suite's private desktop, the pause set with cmd_hotkeys_suspend over the test socket.
// The test build's DICTORA_TEST_SUSPEND_MS shortens the pause's upper limit from 30 s.
//
// Key events reach the key tap in the order they were sent, so once the chord pressed after a
// pause has shown up in the log, every chord pressed before it has been judged: counting the log
// lines then tells which presses acted.
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "settings/settings.h"
#include "support/app_harness.h"
#include "support/desktop_tools.h"

namespace {

using namespace testsupport;

constexpr auto kLimit = 5000ms;
// Time for a chord sent with xdotool to reach the key tap before the pause is ended by hand.
constexpr auto kDelivery = 500ms;

void tap_chord() {
  sh("xdotool keydown ctrl keydown super keyup super keyup ctrl");
}

class HotkeyPause : public ::testing::Test {
 protected:
  void SetUp() override {
    if (sh("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
    // No double tap: every tap is the same single press and release.
    settings::Settings s;
    s.hands_free_double_tap = false;
    s.onboarding_done = true;
    ASSERT_TRUE(settings::save_to(home_.data_dir() / "settings.json", s));
    app_ = std::make_unique<AppProcess>(
        home_,
        Launch{.args = {}, .env = {{"DICTORA_TEST_SUSPEND_MS", std::to_string(kLimit.count())}}});
    ASSERT_TRUE(app_->wait_socket()) << app_->stderr_text();
    client_ = IpcClient::connect(home_.socket_path());
    ASSERT_TRUE(client_);
    // The key tap starts beside the rest: tap until the chord is seen.
    ASSERT_TRUE(eventually(
        [&] {
          tap_chord();
          return eventually([&] { return releases() >= 1; }, 1s);
        },
        30s))
        << "the chord never reached the hotkeys\n"
        << app_->stderr_text();
    // A tap of the loop above that was slow to arrive must not land inside a test.
    std::this_thread::sleep_for(kDelivery);
  }

  std::size_t count(const std::string& event) const {
    std::size_t n = 0;
    for (auto& l : log_lines(home_))
      if (l.find("hotkey chord") != std::string::npos && l.find(event) != std::string::npos) ++n;
    return n;
  }
  std::size_t presses() const { return count("CtrlWinPress"); }
  std::size_t releases() const { return count("CtrlWinRelease"); }

  // Taps the chord once more and waits until its release is logged; returns how many presses
  // were logged since `presses_before`.
  std::size_t presses_after_flush(std::size_t presses_before, std::size_t releases_before) {
    tap_chord();
    EXPECT_TRUE(eventually([&] { return releases() > releases_before; }))
        << "the flushing chord was not seen";
    return presses() - presses_before;
  }
  void suspend(bool on) {
    EXPECT_EQ(client_->ok("cmd_hotkeys_suspend", {{"suspended", on}}), nullptr);
  }

  TempHome home_;
  std::unique_ptr<AppProcess> app_;
  std::unique_ptr<IpcClient> client_;
};

TEST_F(HotkeyPause, ChordsIgnoredWhileSuspended_FalseEndsThePauseAtOnce) {
  const auto p = presses(), r = releases();
  suspend(true);
  tap_chord();
  tap_chord();
  std::this_thread::sleep_for(kDelivery);
  suspend(false);
  EXPECT_EQ(presses_after_flush(p, r), 1u);  // only the chord after the pause
}

TEST_F(HotkeyPause, PauseEndsByItselfAfterTheLimit) {
  const auto p = presses(), r = releases();
  suspend(true);
  tap_chord();
  std::this_thread::sleep_for(kLimit + 300ms);
  EXPECT_EQ(presses_after_flush(p, r), 1u);  // nobody called false: the limit ended it
}

TEST_F(HotkeyPause, LimitCountsFromTheLatestCall) {
  const auto p = presses(), r = releases();
  suspend(true);
  std::this_thread::sleep_for(kLimit * 3 / 5);
  suspend(true);
  // Past the first call's limit, inside the second's.
  std::this_thread::sleep_for(kLimit / 2);
  tap_chord();
  std::this_thread::sleep_for(kDelivery);
  suspend(false);
  EXPECT_EQ(presses_after_flush(p, r), 1u);
}

}  // namespace
