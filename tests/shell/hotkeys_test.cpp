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
    // The key tap starts beside the rest; once it is installed, every chord reaches it, in order.
    ASSERT_TRUE(eventually([&] {
      for (auto& l : log_lines(home_))
        if (l.find("keyboard event tap installed") != std::string::npos) return true;
      return false;
    })) << "the key tap was never installed\n"
        << app_->stderr_text();
    tap_chord();
    ASSERT_TRUE(eventually([&] { return releases() >= 1; }))
        << "the chord never reached the hotkeys\n"
        << app_->stderr_text();
  }

  std::size_t count(const std::string& event) const {
    std::size_t n = 0;
    for (auto& l : log_lines(home_))
      if (l.find("hotkey chord") != std::string::npos && l.find(event) != std::string::npos) ++n;
    return n;
  }
  std::size_t presses() const { return count("CtrlWinPress"); }
  std::size_t releases() const { return count("CtrlWinRelease"); }
  // Releases the key tap judged during a pause (and so did not act on).
  std::size_t paused_releases() const {
    std::size_t n = 0;
    for (auto& l : log_lines(home_))
      if (l.find("paused; chord not acted on") != std::string::npos &&
          l.find("CtrlWinRelease") != std::string::npos)
        ++n;
    return n;
  }
  // Waits until the key tap has judged `taps` more chords during the pause than `before`.
  void wait_paused(std::size_t before, std::size_t taps) {
    EXPECT_TRUE(eventually([&] { return paused_releases() >= before + taps; }))
        << "the chords pressed during the pause never reached the key tap";
  }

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
  const auto p = presses(), r = releases(), paused = paused_releases();
  suspend(true);
  tap_chord();
  tap_chord();
  wait_paused(paused, 2);
  suspend(false);
  EXPECT_EQ(presses_after_flush(p, r), 1u);  // only the chord after the pause
}

TEST_F(HotkeyPause, PauseEndsByItselfAfterTheLimit) {
  const auto p = presses(), r = releases(), paused = paused_releases();
  suspend(true);
  tap_chord();
  wait_paused(paused, 1);
  std::this_thread::sleep_for(kLimit + 300ms);
  EXPECT_EQ(presses_after_flush(p, r), 1u);  // nobody called false: the limit ended it
}

TEST_F(HotkeyPause, LimitCountsFromTheLatestCall) {
  const auto p = presses(), r = releases(), paused = paused_releases();
  suspend(true);
  std::this_thread::sleep_for(kLimit * 3 / 5);
  suspend(true);
  // Past the first call's limit, inside the second's.
  std::this_thread::sleep_for(kLimit / 2);
  tap_chord();
  wait_paused(paused, 1);
  suspend(false);
  EXPECT_EQ(presses_after_flush(p, r), 1u);
}

}  // namespace
