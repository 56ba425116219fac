// Settings' "Allow typing" on GNOME's Wayland session, pressed as a keyboard-only user does:
// the real binary's window in a headless gnome-shell (gnome_session.sh) driven by
// WebKitWebDriver, every key and dialog answer through Mutter's own input (mutter_keys.py). The
// consent dialog of the start-up is refused with Escape (Alt+Tab first when Dictora's window took
// the keyboard from it), Settings shows why with the button, Tab and Return press it, the new
// dialog is allowed, the row goes, and a hands-free dictation arrives exactly in a native Wayland
// GTK window.
#include <gtest/gtest.h>

#include "dictation/e2e_road.h"
#include "support/webdriver.h"
#include "wayland/gnome_session.h"
#include "webdriver/scenario.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testsupport::Json;
using testsupport::WebDriver;

// Keys without a modifier, Z and Y placed differently under de: what the typing after the button
// needs to show. The characters outside the layout and the modifiers are the road case's.
const std::string kText = "zwei yaks tippen jetzt";
constexpr const char* kEmail = "ada@example.org";
constexpr const char* kRefused = "the remote-desktop portal did not type";

e2e::World* const* const g_world_slot =
    e2e::register_world({"gnome-shell", "espeak-ng"}, "Two yaks type now.");

class GnomeWebDriver : public testing::Test {
 protected:
  void SetUp() override {
    if (!(*g_world_slot)->skip.empty()) GTEST_SKIP() << (*g_world_slot)->skip;
    if (!fs::exists(testsupport::webdriver_binary()))
      GTEST_SKIP() << "needs WebKitWebDriver (webkit2gtk-driver)";
    (*g_world_slot)->fakes->reset();
  }
  void TearDown() override {
    if (HasFailure())
      std::cerr << "---- application log ----\n"
                << testsupport::read_file(home_.path() / "stderr.txt") << "\n";
  }

  std::size_t log_count(const std::string& text) const {
    const std::string all = testsupport::read_file(home_.path() / "stderr.txt");
    std::size_t n = 0;
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }

  std::string text_of(const std::string& css) {
    const Json got = driver_->execute(
        "const e = document.querySelector(arguments[0]); return e ? e.textContent : null;",
        Json::array({css}));
    return got.is_string() ? got.get<std::string>() : std::string("<none>");
  }

  std::string focused() {
    return driver_->execute("return document.activeElement?.id ?? '';").dump();
  }

  // The keys that reached the page since the last call (a listener on the document, put back
  // after a reload).
  Json keys_on_the_page() {
    return driver_->execute(
        "if (!window.__keys) { window.__keys = [];"
        "  document.addEventListener('keydown', (e) => window.__keys.push(e.key), true); }"
        "return window.__keys.splice(0);");
  }

  // Refuses the start-up dialog with Escape. Dictora's window may map after the dialog and take
  // the keyboard: an Escape that reaches the page says so, and Alt+Tab goes to the dialog, as a
  // keyboard user does.
  bool refuse_the_dialog() {
    keys_on_the_page();
    return kde::eventually(
               [&] {
                 if (log_count(kRefused) > 0) return true;
                 if (keys_on_the_page().dump().find("Escape") != std::string::npos &&
                     !gnome::mutter_keys({"Alt_L+Tab"}))
                   return true;
                 return !gnome::mutter_keys({"Escape"});
               },
               60s) &&
           log_count(kRefused) > 0;
  }

  // Until a Shift press reaches the page: then Dictora's window has the keyboard. The window
  // gnome-shell focuses once a dialog has gone may be another: Alt+Tab then, as a keyboard user
  // does.
  bool keyboard_to_the_page() {
    keys_on_the_page();
    return kde::eventually(
        [&] {
          if (!gnome::mutter_keys({"Shift_L"})) return false;
          if (!keys_on_the_page().empty()) return true;
          gnome::mutter_keys({"Alt_L+Tab"});
          return false;
        },
        60s);
  }

  // One dictation, hands-free: started and stopped as GNOME's custom shortcut does it.
  void dictate() {
    const auto finished = [&] {
      return log_count("event=TranscriptionFinished") + log_count("event=TranscriptionFailed");
    };
    const std::size_t jobs = finished();
    const std::size_t starts = log_count("capture started");
    ASSERT_TRUE(e2e::gesture::desktop_chord(home_, "toggle"));
    ASSERT_TRUE(kde::eventually([&] { return log_count("capture started") > starts; }))
        << "the chord started no capture";
    {
      e2e::Child voice = (*g_world_slot)->speech.play();
      voice.wait(30s);
    }
    ASSERT_TRUE(e2e::gesture::desktop_chord(home_, "toggle"));
    ASSERT_TRUE(kde::eventually([&] { return finished() > jobs; }));
  }

  testsupport::TempHome home_;
  std::unique_ptr<WebDriver> driver_;
};

TEST_F(GnomeWebDriver, RefusedAtStartUp_AllowTypingByKeyboard_TheDictationIsTypedExactly) {
  // The test desktop's X server stands in for GNOME's XWayland, as in a GNOME session where both
  // displays are set and GTK picks Wayland.
  const std::string x_display = kde::env("DISPLAY");
  gnome::GnomeSession gnome("de");
  ASSERT_TRUE(gnome.up()) << gnome.report();

  auto record = scenario::settings_record();
  record["ai_cleanup"] = false;  // the transcript is typed as the backend gave it
  record["beep_on_start"] = false;
  record["beep_on_stop"] = false;
  scenario::write_settings(home_, record);
  scenario::sign_in(home_, *(*g_world_slot)->fakes, kEmail, "correct horse battery");

  const std::size_t dialogs = gnome.dialogs();
  driver_ = WebDriver::start(home_, {.env = {{"DISPLAY", x_display},
                                             {"XDG_SESSION_TYPE", "wayland"},
                                             {"XDG_CURRENT_DESKTOP", "GNOME"},
                                             {"GDK_BACKEND", std::nullopt}}});
  ASSERT_NE(driver_, nullptr);
  ASSERT_TRUE(driver_->wait_true("document.getElementById('appVersion').textContent === 'v0.2.4'"));
  auto ipc = testsupport::IpcClient::connect(home_.socket_path());
  ASSERT_NE(ipc, nullptr);

  // Asked for at start-up, and refused.
  ASSERT_TRUE(kde::eventually([&] { return gnome.dialogs() > dialogs; }, 90s));
  ASSERT_TRUE(refuse_the_dialog());

  // The reason once the refusal is taken in (the log line comes first), and Settings shows it
  // beside the button.
  Json problem;
  ASSERT_TRUE(kde::eventually([&] {
    problem = ipc->ok("cmd_typing_problem");
    return problem.is_string() &&
           problem.get<std::string>().find("Allow typing") != std::string::npos;
  })) << problem.dump();
  driver_->click(driver_->find(".nav-item[data-view='settings']"));
  EXPECT_TRUE(
      driver_->wait_true("!document.getElementById('typingProblemRow').hidden && "
                         "document.getElementById('typingProblem').textContent === " +
                         problem.dump()))
      << text_of("#typingProblem");
  driver_->execute(
      "document.getElementById('typingProblemRow').scrollIntoView({block: 'center'}); "
      "return true;");
  driver_->save_screenshot("gnome-typing-refused");

  // From the control before it, Tab reaches the button and Return presses it.
  ASSERT_TRUE(keyboard_to_the_page()) << "no key reached Dictora's window";
  driver_->execute("document.getElementById('beepStop').focus(); return true;");
  ASSERT_TRUE(gnome::mutter_keys({"Tab"}));
  ASSERT_TRUE(driver_->wait_true("document.activeElement?.id === 'allowTyping'")) << focused();
  ASSERT_TRUE(gnome::mutter_keys({"Return"}));
  const char* allowed = "the remote-desktop portal's keyboard is allowed";
  ASSERT_TRUE(gnome::accept_consent(gnome, dialogs + 1, [&] { return log_count(allowed) > 0; }))
      << gnome.report();
  EXPECT_TRUE(driver_->wait_true("document.getElementById('typingProblemRow').hidden"))
      << text_of("#typingProblem");
  EXPECT_TRUE(ipc->ok("cmd_typing_problem").is_null());

  // The dictation, into a native GTK window that took the focus from Dictora's.
  const auto other_out = gnome.file("other.txt");
  const auto out = gnome.file("target.txt");
  auto other = kde::open_window("gtk", "other", other_out);
  ASSERT_TRUE(other) << "the other window did not start";
  auto target = kde::open_window("gtk", "target", out);
  ASSERT_TRUE(target) << "the target window did not start";
  ASSERT_TRUE(gnome::focus_with_probes(out)) << "no key reached the window";
  (*g_world_slot)->fakes->add_rule(e2e::transcribe_rule(kText));
  ASSERT_NO_FATAL_FAILURE(dictate());
  auto exact = [&] { return kde::probes_then(kde::read_file(out), kText); };
  EXPECT_TRUE(kde::eventually(exact, 30s))
      << "got \"" << kde::read_file(out) << "\", want q..q\"" << kText << "\"";
  EXPECT_TRUE(kde::only_probes(kde::read_file(other_out))) << kde::read_file(other_out);
  EXPECT_EQ(gnome.dialogs(), dialogs + 2);
}

}  // namespace
