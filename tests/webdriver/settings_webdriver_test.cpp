// The Settings view and the shortcut dialog of the real test build, driven by WebKitWebDriver on
// a headless desktop of its own: sign-in (password and Google through the fake browser) and
// sign-out against the fake authentication service, the sign-in card holding the keyboard, a save
// that keeps what another writer changed, shortcuts recorded from real key presses (xdotool) with
// the global hotkeys paused meanwhile and taught on Home, and the Logs view.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "fakes/fake_services.h"
#include "support/app_harness.h"
#include "support/desktop_tools.h"
#include "support/webdriver.h"
#include "webdriver/scenario.h"

namespace {

using testsupport::IpcClient;
using testsupport::Json;
using testsupport::sh;
using testsupport::TempHome;
using testsupport::WebDriver;
using namespace std::chrono_literals;

// Counts the application's log lines that contain every one of `words`.
std::size_t log_count(const TempHome& home, std::initializer_list<std::string> words) {
  std::size_t n = 0;
  for (const auto& line : testsupport::log_lines(home)) {
    bool all = true;
    for (const auto& w : words) all = all && line.find(w) != std::string::npos;
    n += all ? 1 : 0;
  }
  return n;
}

const Json kRecord = scenario::settings_record();
constexpr const char* kEmail = "ada@example.org";
constexpr const char* kPassword = "correct horse";

class SettingsWebDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the headless desktop (DISPLAY)";
    if (!std::filesystem::exists(testsupport::webdriver_binary()))
      GTEST_SKIP() << "needs WebKitWebDriver (webkit2gtk-driver)";
    if (sh("command -v xdotool").empty()) GTEST_SKIP() << "needs xdotool";
    fakes_ = std::make_unique<fakes::FakeServices>();
    home_ = std::make_unique<TempHome>();
    write_settings(kRecord);
  }

  // Starts the application on the prepared HOME.
  void start() {
    driver_ = WebDriver::start(*home_);
    ASSERT_NE(driver_, nullptr);
    ASSERT_TRUE(
        driver_->wait_true("document.getElementById('appVersion').textContent === 'v0.2.4'"));
    ipc_ = IpcClient::connect(home_->socket_path());
    ASSERT_NE(ipc_, nullptr);
  }

  std::filesystem::path settings_file() const { return home_->data_dir() / "settings.json"; }

  Json read_settings() const {
    return Json::parse(testsupport::read_file(settings_file()), nullptr, false);
  }

  void write_settings(const Json& record) const {
    std::filesystem::create_directories(settings_file().parent_path());
    std::ofstream(settings_file()) << record.dump(2);
  }

  void open_settings() {
    driver_->click(driver_->find(".nav-item[data-view='settings']"));
    ASSERT_TRUE(
        driver_->wait_true("!document.querySelector('section.view-settings').hidden && "
                           "(!document.getElementById('accountSignedOut').hidden || "
                           "!document.getElementById('accountSignedIn').hidden)"));
  }

  void type_into(const std::string& id, const std::string& text) {
    driver_->execute(
        "const e = document.getElementById(arguments[0]); e.value = arguments[1]; "
        "return true;",
        Json::array({id, text}));
  }

  // Presses keys as the user does, into the focused window (the main window).
  void keys(const std::string& what) {
    const std::string window = sh("xdotool search --onlyvisible --name '^Dictora$' | head -n1");
    sh("xdotool windowactivate --sync " + window + " 2>/dev/null; xdotool " + what);
  }

  // In the open shortcut dialog: records Ctrl+Alt+J as the hands-free chord, written to the file.
  void record_hands_free_ctrl_alt_j() {
    driver_->click(driver_->find(".sc-field[data-field='hf']"));
    ASSERT_TRUE(driver_->wait_true("document.querySelector('.sc-live') !== null"));
    keys("key ctrl+alt+j");
    ASSERT_TRUE(testsupport::eventually([&] {
      return read_settings().value("hotkey_toggle", "") == "Ctrl+Alt+KeyJ";
    })) << read_settings().dump();
  }

  // Light and dark through the view's own theme picker. The form that entering the view
  // refills may apply the stored theme after a first click, so the click is repeated until the
  // theme holds. `shown`, when given, is scrolled into view first.
  void screenshots(const std::string& name, const std::string& shown = "") {
    for (const std::string theme : {"light", "dark"}) {
      const std::string option = ".theme-option[data-theme='" + theme + "']";
      ASSERT_TRUE(testsupport::eventually([&] {
        driver_->click(driver_->find(option));
        return driver_->wait_true("document.documentElement.dataset.theme === '" + theme + "'", 2s);
      }));
      if (!shown.empty()) {
        driver_->execute("document.querySelector(arguments[0]).scrollIntoView({block: 'center'});",
                         Json::array({shown}));
      }
      std::this_thread::sleep_for(300ms);  // the theme's transitions settle
      driver_->save_screenshot(name + "-" + theme);
    }
  }

  std::unique_ptr<fakes::FakeServices> fakes_;
  std::unique_ptr<TempHome> home_;
  std::unique_ptr<WebDriver> driver_;
  std::unique_ptr<IpcClient> ipc_;
};

TEST_F(SettingsWebDriver, SignIn_WrongPasswordShowsTheServiceText_ThenSignedInAfterTheReload) {
  // Signed out after a finished first run: the overlay's account step stands before the window.
  fakes_->add_user(kEmail, kPassword);
  scenario::write_history(*home_, kEmail, "Earlier words");
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(driver_->wait_true("document.querySelector('.onb-count')?.textContent === '1 of 1'"));
  driver_->click(driver_->find("#onbSignIn"));
  type_into("onbEmail", kEmail);
  type_into("onbPassword", "nope");
  driver_->click(driver_->find("#onbCreate"));
  ASSERT_TRUE(driver_->wait_true(
      "document.getElementById('onbError').textContent === 'invalid email or password'"))
      << driver_->execute("return document.getElementById('onbError').textContent;").dump();
  EXPECT_EQ(driver_->execute("return document.getElementById('onbError').className;"),
            Json("onb-error"));
  driver_->save_screenshot("sign-in-refused");

  type_into("onbPassword", kPassword);
  driver_->click(driver_->find("#onbCreate"));
  // The account has dictated before: the overlay closes, and "account-changed" reloads the page,
  // which comes back signed in.
  ASSERT_TRUE(driver_->wait_true("document.querySelector('.onb-root') === null"));
  ASSERT_TRUE(
      driver_->wait_true("document.getElementById('accountEmailLabel').textContent === "
                         "'ada@example.org'"));
  open_settings();
  EXPECT_TRUE(
      driver_->wait_true("!document.getElementById('accountSignedIn').hidden && "
                         "document.getElementById('accountSignedOut').hidden && "
                         "!document.getElementById('deleteAccountCard').hidden"));
  EXPECT_EQ(driver_->execute("return document.getElementById('acctAvatar').textContent;"),
            Json("A"));
  EXPECT_EQ(read_settings()["onboarding_done"], true);
  screenshots("settings-signed-in");
  // How this desktop types and hears the chord, at the foot of the dictation card.
  EXPECT_TRUE(driver_->wait_true(
      "document.getElementById('sessionBackends').textContent.startsWith('Typing: ')"));
  screenshots("settings-session", "#sessionBackends");
}

TEST_F(SettingsWebDriver, Save_WritesTheFormAndKeepsAKeyAnotherWriterChanged) {
  scenario::sign_in(*home_, *fakes_, kEmail, kPassword);
  ASSERT_NO_FATAL_FAILURE(start());
  open_settings();
  ASSERT_TRUE(driver_->wait_true("document.getElementById('saveHist').checked"));
  // Another writer changes the meeting language after the form was filled.
  Json record = read_settings();
  ASSERT_TRUE(record.is_object());
  record["meeting_language"] = "de";
  write_settings(record);

  type_into("vocabulary", "Vilnius, Kubernetes");
  driver_->click(driver_->find("#saveHist"));
  driver_->click(driver_->find("#saveSettings"));
  ASSERT_TRUE(
      driver_->wait_true("document.getElementById('saveStatus').textContent === "
                         "'Saved. Hotkey changes apply immediately.'"));
  const Json saved = read_settings();
  EXPECT_EQ(saved["vocabulary"], "Vilnius, Kubernetes");
  EXPECT_EQ(saved["save_to_history"], false);
  EXPECT_EQ(saved["meeting_language"], "de");
  EXPECT_EQ(saved["onboarding_done"], true) << saved.dump();
}

TEST_F(SettingsWebDriver, ShortcutRecorder_PausesTheHotkeys_AndTheSavedChordIsHeard) {
  scenario::sign_in(*home_, *fakes_, kEmail, kPassword);
  ASSERT_NO_FATAL_FAILURE(start());
  open_settings();
  driver_->click(driver_->find("#openShortcuts"));
  ASSERT_TRUE(driver_->wait_true("document.querySelector('.sc-dialog') !== null"));
  driver_->save_screenshot("shortcut-dialog");

  // Recording push-to-talk: the current chord (Ctrl+Win) pressed now is recorded by the page and
  // never reaches the global hotkeys.
  const auto presses_before = log_count(*home_, {"hotkey chord", "Press"});
  driver_->click(driver_->find(".sc-field[data-field='ptt']"));
  ASSERT_TRUE(driver_->wait_true("document.querySelector('.sc-live') !== null"));
  driver_->save_screenshot("shortcut-dialog-recording");
  keys("keydown ctrl keydown super keyup super keyup ctrl");
  ASSERT_TRUE(driver_->wait_true("document.querySelector('.sc-live') === null"));
  EXPECT_EQ(log_count(*home_, {"hotkey chord", "Press"}), presses_before);

  // Recording hands-free with Ctrl+Alt+J: saved, and the shell rebinds at once.
  ASSERT_NO_FATAL_FAILURE(record_hands_free_ctrl_alt_j());
  EXPECT_EQ(read_settings()["hotkey_push_to_talk"], "Ctrl+Win");
  EXPECT_TRUE(testsupport::eventually([&] {
    return log_count(*home_, {"rebound hotkeys", "Ctrl+Alt+KeyJ"}) >= 1;
  }));
  EXPECT_TRUE(driver_->wait_true(
      "document.getElementById('sidebarToggle').textContent === 'Ctrl + Alt + J'"));
  driver_->click(driver_->find(".sc-done"));
  ASSERT_TRUE(driver_->wait_true("document.querySelector('.sc-root') === null"));

  // The new chord now reaches the hotkeys (they are no longer paused).
  const auto chords_before = log_count(*home_, {"hotkey chord"});
  EXPECT_TRUE(testsupport::eventually([&] {
    keys("key ctrl+alt+j");
    return testsupport::eventually(
        [&] { return log_count(*home_, {"hotkey chord"}) > chords_before; }, 1s);
  }));
}

// Nobody signed in: the overlay's card holds the keyboard; Tab never reaches the window behind.
TEST_F(SettingsWebDriver, SignInOverlay_TheKeyboardStaysInTheCard) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(driver_->wait_true("document.querySelector('.onb-count')?.textContent === '1 of 1'"));
  ASSERT_TRUE(driver_->wait_true("document.activeElement?.id === 'onbEmail'"))
      << driver_->execute("return document.activeElement?.outerHTML ?? null;").dump();
  for (int i = 0; i < 10; ++i) {
    keys("key Tab");
    EXPECT_EQ(driver_->execute("return document.activeElement?.closest('.app') ? "
                               "document.activeElement.outerHTML : null;"),
              Json(nullptr))
        << "after " << i + 1 << " Tab presses";
  }
  // Return on whatever has the focus now does not open a view behind the card.
  keys("key Return");
  EXPECT_EQ(driver_->execute("return document.querySelector('.onb-root') !== null && "
                             "!document.querySelector('section.view-home').hidden;"),
            Json(true));
}

TEST_F(SettingsWebDriver, SignOut_FromSettingsReloadsIntoTheSignInStep) {
  scenario::sign_in(*home_, *fakes_, kEmail, kPassword);
  ASSERT_NO_FATAL_FAILURE(start());
  open_settings();
  ASSERT_TRUE(driver_->wait_true("!document.getElementById('accountSignedIn').hidden"));
  driver_->click(driver_->find("#signOutBtn"));
  ASSERT_TRUE(driver_->wait_true("document.querySelector('.onb-count')?.textContent === '1 of 1'"));
  EXPECT_EQ(ipc_->ok("cmd_auth_status"), Json(nullptr));
}

// "Continue with Google" on the sign-in step: the fake browser signs in at the fake service and
// comes back to the loopback callback; a new account goes on into the tour.
TEST_F(SettingsWebDriver, GoogleSignIn_ThroughTheBrowserSignsInAndStartsTheTour) {
  fakes::FakeBrowser browser;
  driver_ = WebDriver::start(*home_, {{}, {{"DICTORA_TEST_GOOGLE_TIMEOUT_MS", "40000"}}});
  ASSERT_NE(driver_, nullptr);
  ASSERT_TRUE(driver_->wait_true("document.querySelector('.onb-count')?.textContent === '1 of 1'"));
  driver_->click(driver_->find("#onbGoogle"));
  ASSERT_TRUE(
      driver_->wait_true("document.querySelector('.onb-count')?.textContent === '3 of 7'", 60s))
      << driver_->execute("return document.getElementById('onbError')?.textContent ?? null;")
             .dump();
  ASSERT_TRUE(browser.wait_for_links(1));
  EXPECT_NE(browser.links()[0].find("/auth/v1/authorize"), std::string::npos);
  EXPECT_EQ(driver_->execute("return document.getElementById('accountEmailLabel').textContent;"),
            Json("google.user@example.com"));
}

// The Logs view, opened from the Dev view: the log's tail, and "Copy all" onto the clipboard.
TEST_F(SettingsWebDriver, LogsView_ShowsTheLogAndCopiesIt) {
  scenario::sign_in(*home_, *fakes_, kEmail, kPassword);
  Json record = kRecord;
  record["dev_panel"] = true;
  write_settings(record);
  ASSERT_NO_FATAL_FAILURE(start());
  ipc_->ok("cmd_log", {{"message", "a line for the logs view"}});
  ASSERT_TRUE(driver_->wait_true("!document.querySelector(\".nav-item[data-view='dev']\").hidden"));
  driver_->click(driver_->find(".nav-item[data-view='dev']"));
  ASSERT_TRUE(driver_->wait_true("!document.querySelector('section.view-dev').hidden"));
  driver_->click(driver_->find("#devLogs"));
  ASSERT_TRUE(driver_->wait_true("!document.querySelector('section.view-logs').hidden"));
  driver_->click(driver_->find("#logsRefresh"));
  ASSERT_TRUE(driver_->wait_true(
      "document.getElementById('logsContent').textContent.includes('a line for the logs view')"))
      << driver_->execute("return document.getElementById('logsContent').textContent.slice(-600);")
             .dump();
  if (sh("command -v xclip").empty()) return;
  // Auto-refresh off, so that what is copied is what shows; the shell drops final line breaks.
  const Json shown = driver_->execute(
      "document.getElementById('logsAutoRefresh').click();"
      "return document.getElementById('logsContent').textContent.replace(/\\n+$/, '');");
  driver_->click(driver_->find("#logsCopy"));
  std::string clipboard;
  EXPECT_TRUE(testsupport::eventually([&] {
    clipboard = sh("timeout 5 xclip -o -selection clipboard 2>/dev/null");
    return Json(clipboard) == shown;
  })) << clipboard.substr(0, 400);
}

// The chords in settings.json are the ones Home teaches: at start, and after a change in the
// shortcut dialog.
TEST_F(SettingsWebDriver, HomeTeachesTheChordsOfTheSettingsFile) {
  scenario::sign_in(*home_, *fakes_, kEmail, kPassword);
  Json record = kRecord;
  record["hotkey_push_to_talk"] = "Ctrl+Alt+KeyP";
  record["hotkey_toggle"] = "Ctrl+Alt+KeyH";
  write_settings(record);
  ASSERT_NO_FATAL_FAILURE(start());
  const auto hint = [](const std::string& ptt, const std::string& hands_free) {
    return "document.querySelector('#list .empty-hint')?.textContent === " +
           Json("Hold " + ptt + " and start talking, or press " + hands_free +
                " to talk hands-free.")
               .dump();
  };
  ASSERT_TRUE(driver_->wait_true(hint("Ctrl + Alt + P", "Ctrl + Alt + H")))
      << driver_->execute("return document.getElementById('list').textContent;").dump();
  EXPECT_TRUE(driver_->wait_true(
      "document.getElementById('greeting').textContent.endsWith('Ctrl+Alt+P and start talking') && "
      "document.getElementById('greetingSub').textContent.includes('press CtrlAltH to start')"))
      << driver_->execute("return document.getElementById('greeting').textContent;").dump();
  for (const std::string theme : {"light", "dark"}) {
    driver_->execute("document.documentElement.dataset.theme = arguments[0]; return true;",
                     Json::array({theme}));
    std::this_thread::sleep_for(300ms);  // the theme's transitions settle
    driver_->save_screenshot("home-empty-own-chords-" + theme);
  }

  open_settings();
  driver_->click(driver_->find("#openShortcuts"));
  ASSERT_TRUE(driver_->wait_true("document.querySelector('.sc-dialog') !== null"));
  ASSERT_NO_FATAL_FAILURE(record_hands_free_ctrl_alt_j());
  driver_->click(driver_->find(".sc-done"));
  driver_->click(driver_->find(".nav-item[data-view='home']"));
  EXPECT_TRUE(driver_->wait_true(hint("Ctrl + Alt + P", "Ctrl + Alt + J")))
      << driver_->execute("return document.getElementById('list').textContent;").dump();
  EXPECT_TRUE(driver_->wait_true(
      "document.getElementById('greetingSub').textContent.includes('press CtrlAltJ to start')"));
}

}  // namespace
