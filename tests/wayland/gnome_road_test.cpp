// The dictation road on GNOME's Wayland session, through the real binary: a headless
// gnome-shell with the RemoteDesktop portal (gnome_session.sh), Dictora started in it asking for
// the typing permission at start-up (the dialogs answered by keys through Mutter's own input),
// hands-free started and stopped by `dictora --chord toggle` as GNOME's custom shortcut runs it,
// speech into the virtual microphone. Refused, the dictation stays in History and the pages hear
// why; asked again from Settings and allowed, the fake backend's transcript, with characters
// outside the de layout, is read back exactly from a native Wayland GTK window and then from a
// foot terminal, each keeping the focus; the other window gets none of it and the user's
// clipboard comes back.
#include <gtest/gtest.h>

#include "dictation/e2e_road.h"
#include "native/linux/portal/mutter_clipboard.h"
#include "wayland/gnome_session.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kText = "Café naïve Żółw {x: [1, 2]} ~ 100% € 5 @ \\ | Łódź";

e2e::World* const* const g_world_slot =
    e2e::register_world({"gnome-shell", "espeak-ng"}, "Cafe naive, Lodz.");

class GnomeRoad : public testing::Test {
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

// The window writing `out` got probes, then exactly the dictation's text, and kept the focus: the
// next key lands there too.
void expect_exactly_and_still_focused(const fs::path& out) {
  auto exact = [&] { return kde::probes_then(kde::read_file(out), kText); };
  EXPECT_TRUE(kde::eventually(exact, 30s))
      << "got \"" << kde::read_file(out) << "\", want q..q\"" << kText << "\"";
  ASSERT_TRUE(gnome::mutter_keys({"q"}));
  EXPECT_TRUE(kde::eventually([&] { return kde::read_file(out).ends_with(kText + "q"); }))
      << kde::read_file(out);
}

// One dictation, hands-free: started and stopped as GNOME's custom shortcut does it.
void dictate(e2e::RoadApp& app) {
  const std::size_t jobs = app.jobs_done();
  const std::size_t starts = app.log_count("capture started");
  ASSERT_TRUE(e2e::gesture::desktop_chord(app, "toggle"));
  ASSERT_TRUE(app.wait_log("capture started", starts)) << "the chord started no capture";
  {
    e2e::Child voice = (*g_world_slot)->speech.play();
    voice.wait(30s);
  }
  ASSERT_TRUE(e2e::gesture::desktop_chord(app, "toggle"));
  ASSERT_TRUE(app.wait_job_done(jobs));
}

TEST_F(GnomeRoad, RefusedTheDictationIsKept_AllowedFromSettingsTheExactTextIsTyped) {
  // The application keeps the test desktop's X server for its own windows, as XWayland would
  // serve them.
  const std::string x_display = kde::env("DISPLAY");
  gnome::GnomeSession gnome("de");
  ASSERT_TRUE(gnome.up()) << gnome.report();

  // The user's clipboard, owned by another client of mutter.
  auto user = portal::MutterClipboard::open();
  ASSERT_TRUE(user) << user.error();
  ASSERT_TRUE((*user)->own_selections("the user's own clipboard"));

  e2e::Prepare prepare;
  prepare.settings.ai_cleanup = false;  // the transcript is typed as the backend gave it
  prepare.settings.beep_on_start = false;
  prepare.settings.beep_on_stop = false;
  prepare.env = {{"DISPLAY", x_display},
                 {"XDG_SESSION_TYPE", "wayland"},
                 {"XDG_CURRENT_DESKTOP", "GNOME"},
                 {"GDK_BACKEND", "x11"}};
  const std::size_t dialogs = gnome.dialogs();
  app_ = std::make_unique<e2e::RoadApp>(*(*g_world_slot)->fakes, prepare);
  ASSERT_TRUE(app_->ready()) << app_->why();
  EXPECT_EQ(app_->log_count("typer=remote_desktop_portal"), 1u);

  // Asked for at start-up, and refused.
  ASSERT_TRUE(kde::eventually([&] { return gnome.dialogs() > dialogs; }, 90s));
  const char* refused = "the remote-desktop portal did not type";
  ASSERT_TRUE(kde::eventually(
      [&] { return app_->log_count(refused) > 0 || !gnome::mutter_keys({"Escape"}); }, 60s));
  const e2e::Json problem = app_->ipc().ok("cmd_typing_problem");
  ASSERT_TRUE(problem.is_string()) << problem.dump();
  EXPECT_NE(problem.get<std::string>().find("Allow typing"), std::string::npos) << problem;

  const auto other_out = gnome.file("other.txt");
  const auto out = gnome.file("target.txt");
  auto other = kde::open_window("gtk", "other", other_out);
  ASSERT_TRUE(other) << "the other window did not start";
  auto target = kde::open_window("gtk", "target", out);
  ASSERT_TRUE(target) << "the target window did not start";
  ASSERT_TRUE(gnome::focus_with_probes(out)) << "no key reached the window";

  // Without the permission the dictation is kept in History, and the pages are told why.
  (*g_world_slot)->fakes->add_rule(e2e::transcribe_rule(kText));
  const std::size_t from = app_->ipc().events().size();
  dictate(*app_);
  ASSERT_FALSE(HasFatalFailure());
  const e2e::Json entries = app_->history();
  ASSERT_EQ(entries.size(), 1u) << entries.dump();
  EXPECT_EQ(entries[0]["text"], kText);
  app_->drain_events();
  const auto asked = app_->events_named("permission-needed", from);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["payload"]["permission"], "typing") << asked[0].dump();
  EXPECT_EQ(asked[0]["payload"]["reason"], problem) << asked[0].dump();
  EXPECT_TRUE(kde::only_probes(kde::read_file(out))) << kde::read_file(out);

  // Settings asks again: the second dialog of the app's life, allowed.
  app_->ipc().ok("cmd_allow_typing");
  const char* allowed = "the remote-desktop portal's keyboard is allowed";
  ASSERT_TRUE(gnome::accept_consent(gnome, dialogs + 1, [&] {
    return app_->log_count(allowed) > 0;
  })) << gnome.report();
  EXPECT_TRUE(app_->ipc().ok("cmd_typing_problem").is_null());
  ASSERT_TRUE(gnome::focus_with_probes(out));
  const std::string probes = kde::read_file(out);

  dictate(*app_);
  ASSERT_FALSE(HasFatalFailure());
  expect_exactly_and_still_focused(out);
  EXPECT_TRUE(kde::only_probes(kde::read_file(other_out))) << kde::read_file(other_out);
  EXPECT_EQ((*user)->clipboard_text(), "the user's own clipboard");

  // A terminal (foot) gets the same text: the pieces pasted with its own keys.
  const auto terminal_out = gnome.file("terminal.txt");
  auto terminal = kde::open_window("foot", "terminal", terminal_out);
  ASSERT_TRUE(terminal) << "the terminal window did not start";
  ASSERT_TRUE(gnome::focus_with_probes(terminal_out)) << "no key reached the terminal";
  dictate(*app_);
  ASSERT_FALSE(HasFatalFailure());
  expect_exactly_and_still_focused(terminal_out);
  EXPECT_TRUE(kde::read_file(out).ends_with(kText + "q")) << kde::read_file(out);
  EXPECT_EQ((*user)->clipboard_text(), "the user's own clipboard");
  EXPECT_EQ(gnome.dialogs(), dialogs + 2);
}

}  // namespace
