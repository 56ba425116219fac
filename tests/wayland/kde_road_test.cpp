// The dictation road on KDE Plasma's Wayland session, through the real binary: a headless KWin
// with the RemoteDesktop portal (kde_session.sh), Dictora started in it with a push-to-talk chord
// that has a key set in Settings (the default one, of modifiers alone, refused), the chord held
// through KWin's input (portal_keys.py) while speech plays into the virtual microphone, and the
// fake backend's transcript, with characters outside the layout, read back exactly from a native
// Wayland GTK window, the other window getting none of it.
#include <gtest/gtest.h>

#include <fstream>

#include "dictation/e2e_road.h"
#include "wayland/kde_session.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kText = "Łódź naïve ☃ {x: [1, 2]} ~ 100% \\ | ok";

e2e::World* const* const g_world_slot =
    e2e::register_world({"kwin_wayland", "xdotool", "espeak-ng"}, "Lodz naive, ok.");

class KdeRoad : public testing::Test {
 protected:
  void SetUp() override {
    if (!(*g_world_slot)->skip.empty()) GTEST_SKIP() << (*g_world_slot)->skip;
    (*g_world_slot)->fakes->reset();
  }
  void TearDown() override {
    if (app_ && HasFailure())
      std::cerr << "---- application log ----\n" << app_->process().stderr_text() << "\n";
  }
  std::unique_ptr<e2e::RoadApp> app_;
};

kde::Child portal_keys(std::vector<std::string> events) {
  events.insert(events.begin(),
                {"/usr/bin/python3", kde::env("WAYLAND_TESTS") + "/portal_keys.py"});
  return kde::Child(std::move(events));
}

// Ctrl, Alt and D down through KWin's input; up once `release` exists.
kde::Child hold_chord(const fs::path& release) {
  return portal_keys({"29:1", "56:1", "32:1", "until:" + release.string(), "32:0", "56:0", "29:0"});
}

// Presses "q" until one arrives in the window writing `out`: then that window has the focus.
bool focus_with_probes(const fs::path& out) {
  return kde::eventually(
             [&] {
               return !kde::read_file(out).empty() || portal_keys({"16:1", "16:0"}).wait() != 0;
             },
             90s) &&
         !kde::read_file(out).empty();
}

TEST_F(KdeRoad, TheHeldChordTypesTheExactTextIntoTheFocusedWindow) {
  // The application keeps the test desktop's X server for its key tap, as XWayland would serve.
  const std::string x_display = kde::env("DISPLAY");
  kde::KdeSession kde("us");
  ASSERT_TRUE(kde.up()) << kde::read_file(kde.file("kwin.log"));

  e2e::Prepare prepare;
  prepare.settings.ai_cleanup = false;  // the transcript is typed as the backend gave it
  prepare.settings.beep_on_start = false;
  prepare.settings.beep_on_stop = false;
  prepare.env = {{"DISPLAY", x_display},
                 {"XDG_SESSION_TYPE", "wayland"},
                 {"XDG_CURRENT_DESKTOP", "KDE"},
                 {"GDK_BACKEND", "x11"}};
  app_ = std::make_unique<e2e::RoadApp>(*(*g_world_slot)->fakes, prepare);
  ASSERT_TRUE(app_->ready()) << app_->why();
  EXPECT_EQ(app_->log_count("typer=remote_desktop_portal chord=kglobalaccel"), 1u);
  // KWin lists its windows to no app: meeting detection reads XWayland's, and Settings says so.
  const auto session = app_->ipc().ok("cmd_diagnostics")["session"];
  EXPECT_EQ(session["titles"], "xwayland-only") << session.dump();
  EXPECT_EQ(session["meeting_windows_note"],
            "Meeting detection sees only windows running through XWayland: calls in native "
            "Wayland apps are not noticed.")
      << session.dump();
  // The default chord has no key: Plasma cannot hold it, which the log says once.
  EXPECT_EQ(app_->log_count("push-to-talk chord not registered with KDE's shortcuts"), 1u);
  EXPECT_EQ(app_->log_count("need a key besides the modifiers"), 1u);
  // A chord with a key from Settings is registered in its place.
  e2e::Json settings = app_->ipc().ok("cmd_get_settings");
  settings["hotkey_push_to_talk"] = "Ctrl+Alt+KeyD";
  app_->ipc().ok("cmd_save_settings", {{"settings", settings}});
  ASSERT_TRUE(app_->wait_log("push-to-talk chord registered with KDE's shortcuts", 0));

  const auto other_out = kde.file("other.txt");
  const auto out = kde.file("target.txt");
  auto other = kde::open_window("gtk", "other", other_out);
  ASSERT_TRUE(other) << "the other window did not start";
  auto target = kde::open_window("gtk", "target", out);
  ASSERT_TRUE(target) << "the target window did not start";
  ASSERT_TRUE(focus_with_probes(out)) << "no key reached the window";

  (*g_world_slot)->fakes->add_rule(e2e::transcribe_rule(kText));
  const std::size_t jobs = app_->jobs_done();
  const std::size_t starts = app_->log_count("capture started");
  const fs::path release = kde.file("release");
  kde::Child keys = hold_chord(release);
  ASSERT_TRUE(app_->wait_log("capture started", starts)) << "the chord started no capture";
  {
    e2e::Child voice = (*g_world_slot)->speech.play();
    voice.wait(30s);
  }
  std::ofstream(release).put('\n');
  EXPECT_EQ(keys.wait(), 0);
  ASSERT_TRUE(app_->wait_job_done(jobs));

  // The probes that reached the window, then the text.
  auto exact = [&] { return kde::probes_then(kde::read_file(out), kText); };
  EXPECT_TRUE(kde::eventually(exact, 30s))
      << "got \"" << kde::read_file(out) << "\", want q..q\"" << kText << "\"";
  // The other window may have taken probes before the target mapped, but none of the text.
  EXPECT_TRUE(kde::only_probes(kde::read_file(other_out))) << kde::read_file(other_out);
}

}  // namespace
