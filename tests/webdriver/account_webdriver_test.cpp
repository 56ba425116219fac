// A signed-in account in the real test build, driven by WebKitWebDriver on a headless desktop of
// its own, against the fake backend: feedback from Settings and the Dev view's report reaching
// /v1/feedback, account deletion through its two GTK dialogs, Upload through the GTK file chooser,
// and a chord saved in the shortcut recorder starting a real dictation (the desktop's PulseAudio
// source); the dialogs and chords are pressed with xdotool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "account/folders.h"
#include "fakes/fake_services.h"
#include "support/app_harness.h"
#include "support/desktop_tools.h"
#include "support/faulty_folder.h"
#include "support/webdriver.h"
#include "webdriver/scenario.h"

namespace {

namespace fs = std::filesystem;
using testsupport::IpcClient;
using testsupport::Json;
using testsupport::press;
using testsupport::sh;
using testsupport::TempHome;
using testsupport::WebDriver;
using testsupport::window_titled;
using namespace std::chrono_literals;
constexpr const char* kEmail = "ada@example.org";
constexpr const char* kPassword = "correct horse battery";
using scenario::write_file;

constexpr const char* kHeard = "hello world this is a dictation test";
constexpr const char* kPolished = "Hello world, this is a dictation test.";

// A 16 kHz mono 16-bit WAV of `samples` samples of a square wave.
std::string wav(std::uint32_t samples) {
  auto le = [](std::uint32_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
  };
  std::string data;
  for (std::uint32_t i = 0; i < samples; ++i) data += le((i / 20) % 2 ? 0x2000 : 0xe000, 2);
  return "RIFF" + le(36 + data.size(), 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) +
         le(16000, 4) + le(32000, 4) + le(2, 2) + le(16, 2) + "data" + le(data.size(), 4) + data;
}

// A later run of a signed-in account whose first run is done: the window opens on its views.
// Hands-free without the double tap, so that one press of its chord is one toggle; nothing typed.
Json record(bool dev_panel) {
  Json r = scenario::settings_record();
  r["beep_on_start"] = false;
  r["beep_on_stop"] = false;
  r["type_into_focused_app"] = false;
  r["dev_panel"] = dev_panel;
  return r;
}

class AccountWebDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the headless desktop (DISPLAY)";
    if (!fs::exists(testsupport::webdriver_binary()))
      GTEST_SKIP() << "needs WebKitWebDriver (webkit2gtk-driver)";
    if (sh("command -v xdotool").empty()) GTEST_SKIP() << "needs xdotool";
    fakes_ = std::make_unique<fakes::FakeServices>();
    home_ = std::make_unique<TempHome>();
    scenario::sign_in(*home_, *fakes_, kEmail, kPassword);
    for (const auto& [path, body] :
         {std::pair{"/v1/transcribe", Json{{"text", kHeard}}},
          std::pair{"/v1/polish",
                    Json{{"choices", Json::array({{{"message", {{"content", kPolished}}}}})}}}}) {
      fakes_->add_rule({{"listener", "backend"},
                        {"method", "POST"},
                        {"path", path},
                        {"require_bearer", true},
                        {"body", body}});
    }
  }

  void start(bool dev_panel = false, testsupport::Launch launch = {}) {
    write_file(home_->data_dir() / "settings.json", record(dev_panel).dump(2));
    driver_ = WebDriver::start(*home_, std::move(launch));
    ASSERT_NE(driver_, nullptr);
    ASSERT_TRUE(
        driver_->wait_true("document.getElementById('appVersion').textContent === 'v0.2.4'"));
    ipc_ = IpcClient::connect(home_->socket_path());
    ASSERT_NE(ipc_, nullptr);
  }

  void show(const std::string& view, const std::string& ready) {
    driver_->click(driver_->find(".nav-item[data-view='" + view + "']"));
    ASSERT_TRUE(driver_->wait_true(ready)) << view;
  }

  void open_settings_signed_in() {
    show("settings",
         "!document.querySelector('section.view-settings').hidden && "
         "!document.getElementById('accountSignedIn').hidden");
  }

  void type_into(const std::string& id, const std::string& text) {
    driver_->execute(
        "const e = document.getElementById(arguments[0]); e.value = arguments[1]; return true;",
        Json::array({id, text}));
  }

  std::string text_of(const std::string& id) {
    const Json got = driver_->execute(
        "return document.getElementById(arguments[0])?.textContent ?? null;", Json::array({id}));
    return got.is_string() ? got.get<std::string>() : std::string();
  }

  bool wait_text(const std::string& id, const std::string& wanted) {
    return driver_->wait_true("document.getElementById('" + id +
                              "')?.textContent === " + Json(wanted).dump());
  }

  nlohmann::json feedback_requests() const { return fakes_->requests("backend", "/v1/feedback"); }

  // Presses keys in the main window, as the user does.
  void keys(const std::string& what) {
    sh("xdotool windowactivate --sync " + window_titled("Dictora") + " 2>/dev/null; xdotool " +
       what);
  }

  // Picks a file through the GTK file chooser the page opened: its path typed into the
  // location entry. The entry's completion can still be settling and take the first Return for
  // itself, and a busy chooser can miss the first keys; a user would type and press again, so
  // does this, while the chooser is open, until the page shows the file's name.
  void choose_file(const fs::path& file) {
    driver_->click(driver_->find("#uploadChoose"));
    ASSERT_FALSE(window_titled("Open").empty()) << "no file chooser";
    const std::string shown = "document.getElementById('uploadFilename').textContent === " +
                              Json(file.filename().string()).dump();
    ASSERT_TRUE(testsupport::eventually([&] {
      // Looked up without waiting: once the file is picked, the chooser is gone.
      const std::string chooser = testsupport::window_titled_now("Open");
      if (!chooser.empty()) {
        testsupport::type_into_file_chooser(chooser, file.string());
      } else if (!driver_->wait_true(shown, 2s) && testsupport::window_titled_now("Open").empty()) {
        // Closed without the file (keys lost to a busy chooser picked something else): the
        // user opens it again.
        driver_->click(driver_->find("#uploadChoose"));
        return false;
      }
      return driver_->wait_true(shown, 2s);
    }));
  }

  fs::path account_dir() const {
    return account::folders::dir_for(home_->data_dir(), std::string(kEmail));
  }

  std::unique_ptr<fakes::FakeServices> fakes_;
  std::unique_ptr<TempHome> home_;
  std::unique_ptr<WebDriver> driver_;
  std::unique_ptr<IpcClient> ipc_;
};

TEST_F(AccountWebDriver, Feedback_FromSettingsReachesTheBackendWithItsKind) {
  ASSERT_NO_FATAL_FAILURE(start());
  open_settings_signed_in();
  // Four characters are too few, also when each takes two UTF-16 units.
  for (const std::string too_short : {" abcd ", " \U0001F600\U0001F600\U0001F600\U0001F600 "}) {
    type_into("feedbackText", too_short);
    driver_->click(driver_->find("#sendFeedbackBtn"));
    ASSERT_TRUE(wait_text("feedbackStatus", "Write a sentence or two first."))
        << text_of("feedbackStatus");
    driver_->execute("document.getElementById('feedbackStatus').textContent = ''; return 1;");
  }
  EXPECT_EQ(feedback_requests().size(), 0u);
  driver_->click(driver_->find(".seg-option[data-kind='bug']"));
  type_into("feedbackText", "  The hands-free chord stops after sleep.  ");
  driver_->click(driver_->find("#sendFeedbackBtn"));
  ASSERT_TRUE(wait_text("feedbackStatus", "Thank you — got it.")) << text_of("feedbackStatus");
  const auto sent = feedback_requests();
  ASSERT_EQ(sent.size(), 1u) << sent.dump();
  EXPECT_EQ(sent[0]["json"]["kind"], "bug");
  EXPECT_EQ(sent[0]["json"]["message"], "The hands-free chord stops after sleep.");
  EXPECT_EQ(driver_->execute("return document.getElementById('feedbackText').value;"), Json(""));

  // The backend's daily limit: its text, and the words stay for another try.
  fakes_->configure({{"feedback_daily_limit", 1}});
  type_into("feedbackText", "And the tray icon is blurry.");
  driver_->click(driver_->find("#sendFeedbackBtn"));
  ASSERT_TRUE(
      wait_text("feedbackStatus", "That's a lot of feedback for one day — try again tomorrow."))
      << text_of("feedbackStatus");
  EXPECT_EQ(driver_->execute("return document.getElementById('feedbackText').value;"),
            Json("And the tray icon is blurry."));
}

// A token refresh whose new sign-in the data folder refuses: Settings says why under the account,
// in plain text naming the folder, and the line goes once session.json holds the session again.
TEST_F(AccountWebDriver, SessionNotSaved_SettingsSaysWhyUnderTheAccount) {
  std::string why;
  if (!testsupport::FaultyFolder::isolate(&why)) GTEST_SKIP() << why;
  fakes_->configure({{"expires_in", 62}});  // due for a refresh two seconds after each one
  testsupport::Launch launch;
  launch.env = {{"DICTORA_TEST_HISTORY_RETRY_MS", "300"}};
  ASSERT_NO_FATAL_FAILURE(start(false, std::move(launch)));
  auto folder = testsupport::FaultyFolder::mount(home_->data_dir(), 512 * 1024, &why);
  ASSERT_NE(folder, nullptr) << why;
  const auto shown = [&](bool wanted) {
    return driver_->wait_true(std::string(wanted ? "!" : "") +
                              "document.getElementById('accountNotSaved').hidden");
  };
  for (const auto fault : {testsupport::Fault::ReadOnly, testsupport::Fault::Full}) {
    SCOPED_TRACE(testsupport::case_name(fault));
    ASSERT_TRUE(folder->refuse(fault));
    std::this_thread::sleep_for(2500ms);
    // Feedback needs a token: the refresh rotates it, and the folder refuses the new one.
    EXPECT_TRUE(ipc_->ok("cmd_send_feedback", {{"kind", "idea"}, {"message", "More."}}).is_null());
    const std::string said = "Cannot save your sign-in: " + home_->data_dir().string() +
                             (fault == testsupport::Fault::Full ? " is full" : " is read-only");
    EXPECT_EQ(ipc_->ok("cmd_auth_save_status"), said);
    show("home", "!document.querySelector('section.view-home').hidden");
    open_settings_signed_in();
    EXPECT_TRUE(wait_text("accountNotSaved", said));
    EXPECT_TRUE(shown(true)) << "the reason is not shown";
    driver_->save_screenshot("settings-sign-in-not-saved-" + testsupport::case_name(fault));

    ASSERT_TRUE(folder->mend(fault));
    EXPECT_TRUE(testsupport::eventually([&] { return ipc_->ok("cmd_auth_save_status").is_null(); }))
        << "the retry never saved the session";
    show("home", "!document.querySelector('section.view-home').hidden");
    open_settings_signed_in();
    EXPECT_TRUE(shown(false)) << "the line outlived the save";
  }
}

TEST_F(AccountWebDriver, DevReport_CarriesTheInstallDetails) {
  ASSERT_NO_FATAL_FAILURE(start(true));
  show("dev", "document.getElementById('devDiag')?.textContent.startsWith('version')");
  const std::string diagnostics = text_of("devDiag");
  EXPECT_NE(diagnostics.find(std::string("signed in as   ") + kEmail), std::string::npos)
      << diagnostics;
  EXPECT_NE(diagnostics.find("platform       linux x86_64"), std::string::npos) << diagnostics;
  EXPECT_NE(diagnostics.find("onboarding     done"), std::string::npos) << diagnostics;
  EXPECT_TRUE(driver_->wait_true("!document.getElementById('devLogTail').hidden"));
  for (const std::string theme : {"light", "dark"}) {
    driver_->execute("document.documentElement.dataset.theme = arguments[0]; return true;",
                     Json::array({theme}));
    driver_->save_screenshot("dev-" + theme);
  }

  type_into("devFeedback", "\U0001F600\U0001F600\U0001F600\U0001F600");
  driver_->click(driver_->find("#devSend"));
  ASSERT_TRUE(wait_text("devSendStatus", "Write a sentence first.")) << text_of("devSendStatus");
  EXPECT_EQ(feedback_requests().size(), 0u);

  type_into("devFeedback", "The coach card stayed empty.");
  driver_->click(driver_->find("#devSend"));
  ASSERT_TRUE(wait_text("devSendStatus", "Sent, with the install details attached."))
      << text_of("devSendStatus");
  const auto sent = feedback_requests();
  ASSERT_EQ(sent.size(), 1u) << sent.dump();
  EXPECT_EQ(sent[0]["json"]["kind"], "bug");
  EXPECT_EQ(sent[0]["json"]["message"],
            "The coach card stayed empty.\n\n--- install ---\n" + diagnostics);
}

TEST_F(AccountWebDriver, AccountDeletion_AsksTwiceThroughGtkDialogs) {
  ASSERT_NO_FATAL_FAILURE(start());
  open_settings_signed_in();
  const auto deletions = [&] { return fakes_->requests("backend", "/v1/account").size(); };
  const auto dialogs_answered = [&](const std::string& first, const std::string& second) {
    driver_->click(driver_->find("#deleteAccountBtn"));
    const std::string ask = window_titled("Delete account");
    ASSERT_FALSE(ask.empty()) << "no first dialog";
    press(ask, first);
    if (second.empty()) return;
    const std::string sure = window_titled("Are you sure\\?");  // a pattern: the mark escaped
    ASSERT_FALSE(sure.empty()) << "no second dialog";
    press(sure, second);
  };

  const auto no_dialog = [] {
    return sh("xdotool search --onlyvisible --name '^(Delete account|Are you sure\\?)$' | wc -l") ==
           "0";
  };
  // "Keep my account"; "Continue" and "Cancel"; Return alone on either question (its default is
  // the cancel button): nothing is deleted, no status changes.
  for (const auto& [first, second] : {std::pair<std::string, std::string>{"Escape", ""},
                                      {"Return", ""},
                                      {"Tab Return", "Escape"},
                                      {"Tab Return", "Return"}}) {
    ASSERT_NO_FATAL_FAILURE(dialogs_answered(first, second)) << first << " / " << second;
    ASSERT_TRUE(testsupport::eventually(no_dialog)) << first << " / " << second;
  }
  ASSERT_TRUE(driver_->wait_true("!document.getElementById('deleteAccountBtn').disabled"));
  EXPECT_EQ(deletions(), 0u);
  EXPECT_EQ(text_of("deleteStatus"), "");

  // "Continue", then "Delete for good" (each reached with Tab): the backend forgets the account
  // and the page reloads signed out.
  ASSERT_NO_FATAL_FAILURE(dialogs_answered("Tab Return", "Tab Return"));
  ASSERT_TRUE(testsupport::eventually([&] { return deletions() == 1; }));
  EXPECT_EQ(fakes_->requests("backend", "/v1/account")[0]["method"], "DELETE");
  ASSERT_TRUE(testsupport::eventually([&] { return ipc_->ok("cmd_auth_status").is_null(); }));
  EXPECT_FALSE(fs::exists(home_->data_dir() / "session.json"));
  show("settings",
       "!document.getElementById('accountSignedOut').hidden && "
       "document.getElementById('deleteAccountCard').hidden");
}

// A second press of the delete button while its dialog is open opens no second dialog.
TEST_F(AccountWebDriver, AccountDeletion_ASecondPressWhileTheDialogIsOpenIsIgnored) {
  ASSERT_NO_FATAL_FAILURE(start());
  open_settings_signed_in();
  driver_->click(driver_->find("#deleteAccountBtn"));
  const std::string ask = window_titled("Delete account");
  ASSERT_FALSE(ask.empty()) << "no dialog";
  // The press reaches the page however the dialog stands towards the window.
  driver_->execute("document.getElementById('deleteAccountBtn').click(); return 1;");
  std::this_thread::sleep_for(1s);
  const auto open_dialogs = [] {
    return sh("xdotool search --onlyvisible --name '^Delete account$' 2>/dev/null | wc -l");
  };
  EXPECT_EQ(open_dialogs(), "1");
  press(ask, "Escape");
  ASSERT_TRUE(testsupport::eventually([&] { return open_dialogs() == "0"; }));
  EXPECT_EQ(fakes_->requests("backend", "/v1/account").size(), 0u);
  EXPECT_EQ(text_of("deleteStatus"), "");
}

TEST_F(AccountWebDriver, Upload_AWavThroughTheFileChooser_AndAnOversizeFile) {
  ASSERT_NO_FATAL_FAILURE(start());
  show("upload", "!document.querySelector('section.view-upload').hidden");
  const fs::path talk = home_->path() / "Talk one.wav";
  const std::string bytes = wav(16000);
  write_file(talk, bytes);
  ASSERT_NO_FATAL_FAILURE(choose_file(talk));
  driver_->click(driver_->find("#uploadSaveHistory"));
  driver_->click(driver_->find("#uploadTranscribe"));
  ASSERT_TRUE(wait_text("uploadStatus", "Done.")) << text_of("uploadStatus");
  EXPECT_EQ(text_of("uploadResultText"), kPolished);
  const auto sent = fakes_->requests("backend", "/v1/transcribe");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0]["body"].get<std::string>().find("filename=\"Talk one.wav\""),
            std::string::npos);
  EXPECT_TRUE(testsupport::eventually([&] {
    return testsupport::read_file(account_dir() / "history.json").find(kPolished) !=
           std::string::npos;
  }));

  // One byte over 25 MiB, sparse: refused before anything is sent.
  const fs::path huge = home_->path() / "huge.wav";
  { std::ofstream(huge, std::ios::binary) << "RIFF"; }
  fs::resize_file(huge, 26214401);
  ASSERT_NO_FATAL_FAILURE(choose_file(huge));
  driver_->click(driver_->find("#uploadTranscribe"));
  ASSERT_TRUE(
      driver_->wait_true("document.getElementById('uploadStatus').classList.contains('error')"));
  EXPECT_EQ(text_of("uploadStatus"),
            "file is 25.0 MB — Groq's limit is 25 MB. Trim or compress it first.");
  EXPECT_EQ(fakes_->requests("backend", "/v1/transcribe").size(), 1u);
  EXPECT_TRUE(driver_->wait_true("!document.getElementById('uploadTranscribe').disabled"));
}

TEST_F(AccountWebDriver, ShortcutRecorder_TheSavedChordStartsARealDictation) {
  ASSERT_NO_FATAL_FAILURE(start());
  show("settings", "!document.querySelector('section.view-settings').hidden");
  driver_->click(driver_->find("#openShortcuts"));
  ASSERT_TRUE(driver_->wait_true("document.querySelector('.sc-dialog') !== null"));
  driver_->click(driver_->find(".sc-field[data-field='hf']"));
  ASSERT_TRUE(driver_->wait_true("document.querySelector('.sc-live') !== null"));
  keys("key ctrl+alt+j");
  ASSERT_TRUE(driver_->wait_true(
      "document.getElementById('sidebarToggle').textContent === 'Ctrl + Alt + J'"));
  EXPECT_TRUE(testsupport::eventually([&] {
    const auto saved = nlohmann::json::parse(
        testsupport::read_file(home_->data_dir() / "settings.json"), nullptr, false);
    return saved.is_object() && saved.value("hotkey_toggle", "") == "Ctrl+Alt+KeyJ";
  }));
  driver_->click(driver_->find(".sc-done"));
  ASSERT_TRUE(driver_->wait_true("document.querySelector('.sc-root') === null"));

  // The first press after the dialog may still meet the pause's last moments; a user presses
  // again, so does this, once the key tap has logged that it judged the press during the pause,
  // until a recording runs.
  const auto logged = [&](const std::string& text) {
    std::size_t n = 0;
    for (const auto& line : testsupport::log_lines(*home_))
      if (line.find(text) != std::string::npos) ++n;
    return n;
  };
  ASSERT_TRUE(testsupport::eventually([&] { return logged("toggle=\"Ctrl+Alt+KeyJ\"") > 0; }))
      << "the hotkeys were never rebound to the new chord";
  const std::size_t before = ipc_->events().size();
  bool acted_on = false;
  ASSERT_TRUE(testsupport::eventually([&] {
    if (!acted_on) {
      const std::size_t paused = logged("paused; chord not acted on");
      const std::size_t acted = logged("hotkey chord");
      keys("key ctrl+alt+j");
      testsupport::eventually([&] {
        return logged("paused; chord not acted on") > paused || logged("hotkey chord") > acted;
      });
      if (logged("hotkey chord") == acted) return false;  // judged during the pause: again
      // Acted on: another press would stop the recording it started, so only wait from here.
      acted_on = true;
    }
    return ipc_->wait_event("recording-tick", before).is_object();
  }));
  // A recording long enough to be sent, then the same chord stops it.
  ASSERT_TRUE(testsupport::eventually([&] {
    const auto& events = ipc_->events();
    for (std::size_t i = before; i < events.size(); ++i) {
      if (events[i].value("event", "") == "recording-tick" &&
          events[i]["payload"].value("elapsed_ms", 0u) >= 1000u)
        return true;
    }
    ipc_->wait_event("recording-tick", events.size(), 1s);
    return false;
  }));
  keys("key ctrl+alt+j");
  ASSERT_TRUE(ipc_->wait_event("history-changed", before).is_object());
  const auto sent = fakes_->requests("backend", "/v1/transcribe");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(testsupport::eventually([&] {
    return testsupport::read_file(account_dir() / "history.json").find(kPolished) !=
           std::string::npos;
  }));
}

}  // namespace
