// The real test build's main window, driven by WebKitWebDriver on the headless desktop: the pages
// come from the application's scheme under its policy, commands and events cross the real bridge,
// the GTK dialogs answer the page (pressed with xdotool), the window moves where the page asks,
// and screenshots of what a user sees are saved in light and dark.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "support/app_harness.h"
#include "support/desktop_tools.h"
#include "support/webdriver.h"
#include "webdriver/scenario.h"

namespace {

using testsupport::IpcClient;
using testsupport::Json;
using testsupport::press;
using testsupport::sh;
using testsupport::TempHome;
using testsupport::WebDriver;
using testsupport::window_titled;
using namespace std::chrono_literals;

using testsupport::window_titled_now;

class PagesWebDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the headless desktop (DISPLAY)";
    if (!std::filesystem::exists(testsupport::webdriver_binary()))
      GTEST_SKIP() << "needs WebKitWebDriver (webkit2gtk-driver)";
    home_ = std::make_unique<TempHome>();
    start();
  }

  void start() {
    driver_ = WebDriver::start(*home_);
    ASSERT_NE(driver_, nullptr);
    ASSERT_TRUE(
        driver_->wait_true("document.getElementById('appVersion').textContent === 'v0.2.4'"))
        << driver_->execute("return document.documentElement.outerHTML.slice(0, 400);").dump();
    ipc_ = IpcClient::connect(home_->socket_path());
    ASSERT_NE(ipc_, nullptr);
  }

  // Ends the application as the tray's Quit does, then the driver.
  void quit() {
    ipc_->tray("quit");
    testsupport::eventually([&] { return !driver_->app_running(); });
    ipc_.reset();
    driver_.reset();
  }

  // The theme as the Settings view's picker keeps it: in browser storage, which paints the next
  // load at once, and in the settings, which the page applies again once they are read.
  void choose_theme(const std::string& theme) {
    driver_->execute_async(
        "localStorage.setItem('theme', arguments[0]);"
        "const record = await window.__dictora.invoke('cmd_get_settings', {});"
        "await window.__dictora.invoke('cmd_save_settings', {settings: {...record, theme: "
        "arguments[0]}});"
        "return true;",
        Json::array({theme}));
  }

  // Starts a page call that waits for the user; its outcome lands in window.__outcome.
  void start_call(const std::string& op, const Json& args) {
    driver_->execute(
        "window.__outcome = undefined;"
        "window.__dictora.invoke(arguments[0], arguments[1])"
        ".then((v) => { window.__outcome = ['ok', v]; }, (e) => { window.__outcome = ['err', e]; "
        "});"
        "return true;",
        Json::array({op, args}));
  }
  Json outcome(std::chrono::milliseconds limit = testsupport::kPatience) {
    Json got;
    testsupport::eventually(
        [&] {
          got =
              driver_->execute("return window.__outcome === undefined ? null : window.__outcome;");
          return !got.is_null();
        },
        limit);
    return got;
  }

  std::unique_ptr<TempHome> home_;
  std::unique_ptr<WebDriver> driver_;
  std::unique_ptr<IpcClient> ipc_;
};

TEST_F(PagesWebDriver, PagesComeFromTheSchemeWithTheirTypesUnderThePolicy) {
  EXPECT_EQ(driver_->url(), "dictora://localhost/history.html");
  Json served = driver_->execute_async(R"JS(
    const head = async (url) => {
      const r = await fetch(url);
      return [r.status, r.headers.get('content-type'), r.headers.get('content-security-policy') !== null];
    };
    return [
      await head('/history.html'),
      await head('/indicator.html'),
      await head(document.querySelector('script[src]').src),
      await head(document.querySelector('link[rel=stylesheet]').href),
      (await fetch('/nope.js')).status,
      [document.scripts.length, document.scripts[0].defer],
    ];
  )JS");
  EXPECT_EQ(served, Json::parse(R"([[200, "text/html", true], [200, "text/html", true],
                                    [200, "text/javascript", false], [200, "text/css", false], 404,
                                    [1, true]])"));
  // Script injected into the page does not run: neither a script element nor a handler.
  EXPECT_EQ(driver_->execute(R"JS(
    const s = document.createElement('script');
    s.textContent = 'window.__inline = 1';
    document.body.append(s);
    const d = document.createElement('div');
    d.innerHTML = '<img src="x" onerror="window.__inline = 2">';
    document.body.append(d);
    return window.__inline === undefined;
  )JS"),
            Json(true));
}

TEST_F(PagesWebDriver, CommandsRoundTripAndNavToFollowsTheSettingsWindowCommand) {
  EXPECT_EQ(driver_->execute_async("return await window.__dictora.invoke('cmd_app_version');"),
            Json("0.2.4"));
  EXPECT_EQ(driver_->execute_async("return await window.__dictora.invoke('cmd_nope')"
                                   ".catch((e) => 'rejected: ' + e);"),
            Json("rejected: Command cmd_nope not found"));
  ASSERT_TRUE(driver_->wait_true("document.querySelector('section.view-settings').hidden"));
  const auto from = ipc_->events().size();
  EXPECT_TRUE(ipc_->ok("cmd_open_settings_window").is_null());
  EXPECT_EQ(ipc_->wait_event("nav-to", from)["payload"], "settings");
  EXPECT_TRUE(driver_->wait_true("!document.querySelector('section.view-settings').hidden"));
  EXPECT_TRUE(
      driver_->wait_true("document.querySelector('.nav-item.active').dataset.view === 'settings'"));
}

TEST_F(PagesWebDriver, TheThemeInBrowserStorageSurvivesARestart) {
  choose_theme("dark");
  quit();
  start();
  EXPECT_TRUE(driver_->wait_true("document.documentElement.dataset.theme === 'dark'"))
      << driver_->execute("return localStorage.getItem('theme');").dump();
  EXPECT_EQ(driver_->execute("return getComputedStyle(document.documentElement)"
                             ".getPropertyValue('--bg').trim();"),
            Json("#0f0f10"));
}

TEST_F(PagesWebDriver, TheMessageDialogAnswersThePressedLabel) {
  // A warning's question has its cancel button as the default, so Return keeps; Tab moves to the
  // OK button. A question of kind info defaults to OK. Escape and the window manager's close
  // answer the cancel.
  struct Case {
    const char* kind;
    const char* keys;
    const char* label;
  };
  const Case cases[] = {
      {"warning", "Return", "Keep"}, {"warning", "Tab Return", "Delete"},
      {"warning", "Escape", "Keep"}, {"warning", "alt+F4", "Keep"},
      {"info", "Return", "Delete"},  {"info", "Escape", "Keep"},
  };
  for (const auto& c : cases) {
    start_call("plugin:dialog|message", {{"message", "Delete this meeting?"},
                                         {"title", "Delete meeting"},
                                         {"kind", c.kind},
                                         {"okLabel", "Delete"},
                                         {"cancelLabel", "Keep"}});
    const std::string dialog = window_titled("Delete meeting");
    ASSERT_FALSE(dialog.empty()) << c.kind << " " << c.keys;
    press(dialog, c.keys);
    EXPECT_EQ(outcome(), Json::array({"ok", c.label})) << c.kind << " " << c.keys;
    ASSERT_TRUE(
        testsupport::eventually([] { return window_titled_now("Delete meeting").empty(); }));
  }
}

TEST_F(PagesWebDriver, TheMessageDialogIsModalToItsWindow_AndASecondRequestGetsNoSecondDialog) {
  const Json ask = {{"message", "Delete this page?"},
                    {"title", "Delete page"},
                    {"kind", "warning"},
                    {"okLabel", "Delete"},
                    {"cancelLabel", "Cancel"}};
  start_call("plugin:dialog|message", ask);
  const std::string dialog = window_titled("Delete page");
  ASSERT_FALSE(dialog.empty());
  const std::string main_window = sh("xdotool search --onlyvisible --name '^Dictora$' | head -n1");
  ASSERT_FALSE(main_window.empty());
  const std::string transient = sh("xprop -id " + dialog + " WM_TRANSIENT_FOR");
  EXPECT_NE(transient.find(sh("printf '0x%x' " + main_window)), std::string::npos) << transient;
  EXPECT_NE(sh("xprop -id " + dialog + " _NET_WM_STATE").find("_NET_WM_STATE_MODAL"),
            std::string::npos);

  // The second click's request answers its cancel at once; the first dialog stays the only one.
  EXPECT_EQ(driver_->execute_async("return await window.__dictora.invoke('plugin:dialog|message', "
                                   "arguments[0]);",
                                   Json::array({ask})),
            Json("Cancel"));
  EXPECT_EQ(sh("xdotool search --onlyvisible --name '^Delete page$' | wc -l"), "1");
  EXPECT_EQ(driver_->execute("return window.__outcome === undefined;"), Json(true));
  press(dialog, "Tab Return");
  EXPECT_EQ(outcome(), Json::array({"ok", "Delete"}));

  // Once it is answered, the next request opens a dialog again.
  start_call("plugin:dialog|message", ask);
  const std::string again = window_titled("Delete page");
  ASSERT_FALSE(again.empty());
  press(again, "Return");
  EXPECT_EQ(outcome(), Json::array({"ok", "Cancel"}));
}

TEST_F(PagesWebDriver, TheFileChooserAnswersAPathOrNothing) {
  const auto file = home_->path() / "Talk.MP3";
  std::ofstream(file) << "ID3";
  const Json audio = {
      {"name", "Audio"},
      {"extensions",
       {"mp3", "m4a", "wav", "webm", "ogg", "oga", "opus", "flac", "mp4", "mpeg", "mpga"}}};
  const Json args = {{"multiple", false}, {"directory", false}, {"filters", {audio}}};

  start_call("plugin:dialog|open", args);
  std::string chooser = window_titled("Open");
  ASSERT_FALSE(chooser.empty());
  press(chooser, "Escape");
  EXPECT_EQ(outcome(), Json::array({"ok", nullptr}));

  start_call("plugin:dialog|open", args);
  chooser = window_titled("Open");
  ASSERT_FALSE(chooser.empty());
  // The location entry's completion can still be settling and take the first Return for
  // itself, and a busy chooser can miss the first keys; a user would type the path and press
  // again, so does this.
  Json got;
  for (int attempt = 0; attempt < 5 && got.is_null(); ++attempt) {
    if (attempt % 2 == 0) {
      testsupport::type_into_file_chooser(chooser, file.string());
    } else {
      press(chooser, "Return");
    }
    got = outcome(2s);
  }
  EXPECT_EQ(got, Json::array({"ok", file.string()}));
}

TEST_F(PagesWebDriver, TheWindowMovesWhereThePageAsksInPhysicalPixels) {
  for (const auto& [x, y] : {std::pair{200, 150}, std::pair{40, 60}}) {
    EXPECT_EQ(
        driver_->execute_async("return await window.__dictora.invoke('plugin:window|set_position', "
                               "{x: arguments[0], y: arguments[1]});",
                               Json::array({x, y})),
        Json(nullptr));
    const Json want = {{"x", x}, {"y", y}};
    Json got;
    EXPECT_TRUE(testsupport::eventually([&] {
      got = driver_->execute_async(
          "return await window.__dictora.invoke('plugin:window|outer_position');");
      return got == want;
    })) << got.dump();
  }
}

TEST_F(PagesWebDriver, ScreenshotsOfTheMainWindowInLightAndDark) {
  // A signed-in account after its first run: the window without the onboarding overlay.
  fakes::FakeServices fakes;
  quit();
  scenario::sign_in(*home_, fakes, "pat@example.org", "correct horse");
  scenario::write_settings(*home_, scenario::settings_record());
  ASSERT_NO_FATAL_FAILURE(start());
  std::string pictures[2];
  int n = 0;
  for (const std::string theme : {"light", "dark"}) {
    choose_theme(theme);
    driver_->refresh();
    // The reloaded page has read its settings and drawn Home, as the window opens, before the
    // picture.
    ASSERT_TRUE(
        driver_->wait_true("document.querySelectorAll('.theme-option.active').length === 1 && "
                           "document.documentElement.dataset.theme === '" +
                           theme +
                           "' && document.getElementById('appVersion').textContent === 'v0.2.4' && "
                           "!document.querySelector('section.view-home').hidden && "
                           "document.querySelector('#list .empty-title') !== null"));
    const auto path = driver_->save_screenshot("main-window-" + theme);
    pictures[n] = testsupport::read_file(path);
    EXPECT_TRUE(pictures[n].starts_with("\x89PNG")) << path;
    ++n;
  }
  EXPECT_NE(pictures[0], pictures[1]) << "light and dark give the same picture";
}

}  // namespace
