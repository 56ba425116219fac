// No window of ours takes the keyboard focus from the window the user works in: not at a start
// at login on a desktop without a tray host, and not while a dictation records. The real binary
// on a private headless desktop (openbox, no tray host), beside a typing target that holds the
// focus first.
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dictation/e2e_road.h"
#include "support/app_harness.h"
#include "support/desktop_tools.h"
#include "support/temp_dir.h"

namespace {

using namespace testsupport;
using e2e::Child;
using e2e::polish_rule;
using e2e::Prepare;
using e2e::register_world;
using e2e::RoadApp;
using e2e::transcribe_rule;
using e2e::World;
using e2e::gesture::press_push_to_talk;
using e2e::gesture::release_push_to_talk;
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

  // The target still has the focus and what the user types goes to it, after what it held.
  void expect_the_target_keeps_the_focus(const std::string& held, const std::string& typed) {
    EXPECT_TRUE(target_.focused()) << "active: " << sh("xdotool getactivewindow 2>/dev/null");
    EXPECT_EQ(sh("xdotool getwindowfocus 2>/dev/null"), sh("xdotool getactivewindow 2>/dev/null"));
    sh("xdotool type --delay 20 '" + typed + "'");
    EXPECT_TRUE(eventually([&] { return target_.text() == held + typed; }))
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
  expect_the_target_keeps_the_focus("", "still mine");
}

// The world of the dictation case: the fake services and the phrase spoken.
World* const* const g_world_slot =
    register_world({"xdotool", "espeak-ng", "paplay"}, "Hello world, this is a dictation test.");

// A window brought up while the hotkey records (here the tray item History) maps without the
// focus: the dictation's text goes to the target once the keys are up, and so does what the user
// types next. Signed in, so that the dictation's end opens nothing of its own.
TEST_F(Focus, WindowOpenedWhileRecording_LeavesTheFocusWithTheTarget) {
  World* world = *g_world_slot;
  if (!world->skip.empty()) GTEST_SKIP() << world->skip;
  world->fakes->reset();
  world->fakes->add_rule(transcribe_rule("hello world"));
  world->fakes->add_rule(polish_rule("Hello world."));
  RoadApp app(*world->fakes, Prepare{});
  ASSERT_TRUE(app.ready()) << app.why();
  EXPECT_TRUE(app.ipc().windows().empty());

  const std::size_t jobs = app.jobs_done();
  {
    Child voice = world->speech.play();
    const std::size_t starts = app.log_count("capture started");
    press_push_to_talk();
    ASSERT_TRUE(app.wait_log("capture started", starts)) << "the hotkey did not start a recording";
    app.ipc().tray("history");
    EXPECT_TRUE(eventually([&] { return !window_titled_now("Dictora").empty(); }, 60s))
        << "the main window was not mapped; stderr: " << app.process().stderr_text();
    std::this_thread::sleep_for(1s);  // long enough a recording to be sent, however fast the map
    release_push_to_talk();
    voice.wait(10s);
  }
  ASSERT_TRUE(app.wait_job_done(jobs)) << app.process().stderr_text();
  EXPECT_TRUE(eventually([&] { return target_.text() == "Hello world."; }))
      << "the target received: " << target_.text();
  expect_the_target_keeps_the_focus("Hello world.", " typed after");
}

}  // namespace
