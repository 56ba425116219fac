// No window of ours takes the keyboard focus from the window the user works in: not at a start
// at login on a desktop without a tray host, and not while a dictation records. The real binary
// on a private headless desktop (openbox, no tray host), beside a typing target that holds the
// focus first.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dictation/e2e_road.h"
#include "support/app_harness.h"
#include "support/desktop_tools.h"
#include "support/temp_dir.h"

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

// The window states (WM_STATE, _NET_WM_STATE) of every X window titled as the main window: GTK's
// own unmapped windows carry the title too, without a state.
std::string main_window_states() {
  return sh(
      "for w in $(xdotool search --name '^Dictora$' 2>/dev/null); do "
      "xprop -id $w WM_STATE _NET_WM_STATE 2>/dev/null; done");
}

bool has(const std::string& text, const std::string& word) {
  return text.find(word) != std::string::npos;
}

class Focus : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(target_.open(scratch_.path(), "focus-target")) << "the target never got the focus";
  }

  // The target still has the focus and what the user types goes to it.
  void expect_the_target_keeps_the_focus(const std::string& typed) {
    EXPECT_TRUE(target_.focused()) << "active: " << sh("xdotool getactivewindow 2>/dev/null");
    EXPECT_EQ(sh("xdotool getwindowfocus 2>/dev/null"), sh("xdotool getactivewindow 2>/dev/null"));
    sh("xdotool type --delay 20 '" + typed + "'");
    EXPECT_TRUE(eventually([&] { return target_.text() == typed; }))
        << "the target received: " << target_.text();
  }

  support::TempDir scratch_;
  e2e::TypingTarget target_;
  TempHome home_;
};

// The first start from the login item opens the main window: minimised, in the task bar.
TEST_F(Focus, StartAtLoginWithoutATrayHost_MapsTheMainWindowMinimised) {
  AppProcess app(home_, {.args = {"--autostart"}});
  ASSERT_TRUE(app.wait_socket()) << app.stderr_text();
  auto c = IpcClient::connect(home_.socket_path());
  ASSERT_TRUE(c);
  EXPECT_TRUE(eventually([&] { return c->windows() == std::vector<std::string>{"history"}; }));
  std::string states;
  EXPECT_TRUE(eventually([&] { return has(states = main_window_states(), "Iconic"); }, 60s))
      << "no minimised main window: " << states << "; stderr: " << app.stderr_text();
  EXPECT_TRUE(has(states, "_NET_WM_STATE_HIDDEN")) << states;
  expect_the_target_keeps_the_focus("still mine");
}

// A window brought up while the hotkey records (here the tray item History) maps without the
// focus; the text still goes to the target once the keys are up.
TEST_F(Focus, WindowOpenedWhileRecording_LeavesTheFocusWithTheTarget) {
  std::filesystem::create_directories(home_.data_dir());
  std::ofstream(home_.data_dir() / ".autostart_initialized") << "1";
  AppProcess app(home_, {.args = {"--autostart"}, .env = {{"DICTORA_LOG", "debug"}}});
  ASSERT_TRUE(app.wait_socket()) << app.stderr_text();
  auto c = IpcClient::connect(home_.socket_path());
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->windows().empty());

  e2e::gesture::press_push_to_talk();
  ASSERT_TRUE(eventually([&] {
    for (const auto& line : log_lines(home_)) {
      if (line.find("next=Recording") != std::string::npos) return true;
    }
    return false;
  })) << "the hotkey did not start a recording";
  c->tray("history");
  EXPECT_TRUE(eventually([&] { return !window_titled_now("Dictora").empty(); }, 60s))
      << "the main window was not mapped; stderr: " << app.stderr_text();
  e2e::gesture::release_push_to_talk();
  expect_the_target_keeps_the_focus("typed after");
}

}  // namespace
