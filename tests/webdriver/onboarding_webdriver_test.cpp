// The first run of the real test build in a fresh HOME, driven by WebKitWebDriver on a headless
// desktop of its own: the onboarding overlay from the account step (a sign-up at the fake
// authentication service) through the tour to a first real dictation (the hands-free chord
// pressed with xdotool, espeak-ng speech in the virtual microphone, the fake backend's transcript
// typed into a test X client and shown by the overlay), then the closing step; screenshots of
// every step in light and dark.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "dictation/e2e_road.h"
#include "fakes/fake_services.h"
#include "support/app_harness.h"
#include "support/webdriver.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Json;
using testsupport::TempHome;
using testsupport::WebDriver;
using namespace std::chrono_literals;

constexpr const char* kEmail = "new.user@example.org";
constexpr const char* kRaw = "hello world this is a dictation test";
constexpr const char* kPolished = "Hello world, this is a dictation test.";

class OnboardingWebDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the headless desktop (DISPLAY)";
    if (!fs::exists(testsupport::webdriver_binary()))
      GTEST_SKIP() << "needs WebKitWebDriver (webkit2gtk-driver)";
    for (const char* tool : {"xdotool", "espeak-ng", "paplay"}) {
      if (e2e::sh(std::string("command -v ") + tool).empty()) GTEST_SKIP() << "needs " << tool;
    }
    fakes_ = std::make_unique<fakes::FakeServices>();
    fakes_->add_rule(e2e::transcribe_rule(kRaw));
    fakes_->add_rule(e2e::polish_rule(kPolished));
    ASSERT_TRUE(speech_.make(scratch_.path() / "speech.wav", kPolished));
    // A fresh HOME: no settings, no session, no first-run marker.
    driver_ = WebDriver::start(home_);
    ASSERT_NE(driver_, nullptr);
  }

  // Waits for the overlay's count to read `count`.
  bool at(const std::string& count) {
    return driver_->wait_true("document.querySelector('.onb-count')?.textContent === '" + count +
                              "'");
  }

  std::string text_of(const std::string& css) {
    const Json got = driver_->execute(
        "const e = document.querySelector(arguments[0]); return e ? e.textContent : null;",
        Json::array({css}));
    return got.is_string() ? got.get<std::string>() : std::string("<none>");
  }

  void type_into(const std::string& id, const std::string& text) {
    driver_->execute("document.getElementById(arguments[0]).value = arguments[1]; return true;",
                     Json::array({id, text}));
  }

  // The step as a user sees it, in both themes, once `ready` holds. The driver's screenshot of
  // this build does not answer over some views (see views_webdriver_test.cpp); a picture it does
  // not give is left out here, and the page suite's screenshots show every step in both themes.
  void screenshots(const std::string& name, const std::string& ready = "true") {
    for (const std::string theme : {"light", "dark"}) {
      driver_->execute("document.documentElement.dataset.theme = arguments[0]; return true;",
                       Json::array({theme}));
      ASSERT_TRUE(driver_->wait_true(ready));
      std::this_thread::sleep_for(300ms);  // the theme's transitions settle
      const auto path = driver_->save_screenshot("onboarding-" + name + "-" + theme);
      if (!testsupport::read_file(path).starts_with("\x89PNG")) fs::remove(path);
    }
    driver_->execute("delete document.documentElement.dataset.theme; return true;");
  }

  fs::path settings_file() const { return home_.data_dir() / "settings.json"; }

  std::unique_ptr<fakes::FakeServices> fakes_;
  fakes::TempDir scratch_;
  e2e::Speech speech_;
  TempHome home_;
  std::unique_ptr<WebDriver> driver_;
};

TEST_F(OnboardingWebDriver, AFreshHomeIsLedFromSignUpToAFirstDictationTypedIntoAnotherWindow) {
  // The welcome of the whole first run.
  ASSERT_TRUE(at("1 of 7")) << driver_->execute("return document.body.className;").dump();
  EXPECT_EQ(text_of(".onb-title"), "Dictora types what you say");
  ASSERT_NO_FATAL_FAILURE(screenshots("1-welcome"));
  driver_->click(driver_->find("#onbNext"));

  // The account step: a short password is refused before anything is sent, then a sign-up.
  ASSERT_TRUE(at("2 of 7"));
  type_into("onbEmail", kEmail);
  type_into("onbPassword", "short");
  driver_->click(driver_->find("#onbCreate"));
  EXPECT_EQ(text_of("#onbError"), "Pick a password with at least 8 characters.");
  ASSERT_NO_FATAL_FAILURE(screenshots("2-account"));
  EXPECT_TRUE(fakes_->requests("auth", "/auth/v1/signup").empty());
  type_into("onbPassword", "correct horse battery");
  driver_->click(driver_->find("#onbCreate"));

  // The tour: each view behind the card, the card pointing at its sidebar item.
  const std::pair<const char*, const char*> tour[] = {
      {"3 of 7", "home"}, {"4 of 7", "insights"}, {"5 of 7", "coach"}};
  for (const auto& [count, view] : tour) {
    ASSERT_TRUE(at(count)) << text_of("#onbError");
    const std::string shown = std::string("!document.querySelector('section.view-") + view +
                              "').hidden && document.querySelector('.onb-pointer')?.dataset"
                              ".anchor === '" + view + "'";
    EXPECT_TRUE(driver_->wait_true(shown)) << view;
    ASSERT_NO_FATAL_FAILURE(screenshots(std::string(count).substr(0, 1) + "-" + view));
    driver_->click(driver_->find("#onbNext"));
  }
  EXPECT_EQ(fakes_->requests("auth", "/auth/v1/signup").size(), 1u);

  // Try it: the hands-free chord from the fresh settings, then a real dictation.
  ASSERT_TRUE(at("6 of 7"));
  ASSERT_TRUE(driver_->wait_true("document.getElementById('onbKey') !== null"));
  EXPECT_EQ(text_of(".onb-title"), "Press Ctrl+Win+Space to start, then press it again to stop");
  ASSERT_NO_FATAL_FAILURE(screenshots("6-tryit-waiting"));

  e2e::TypingTarget target;
  ASSERT_TRUE(target.open(scratch_.path(), "onboarding-target"));
  {
    e2e::gesture::hands_free_chord();
    e2e::Child voice = speech_.play();
    ASSERT_TRUE(voice.wait(30s));
    e2e::gesture::hands_free_chord();
  }
  EXPECT_TRUE(testsupport::eventually([&] { return target.text() == kPolished; }))
      << "typed: " << target.text();
  ASSERT_TRUE(driver_->wait_true("document.querySelector('.onb-heard') !== null"))
      << text_of(".onb-title");
  EXPECT_EQ(text_of(".onb-heard-text"), kPolished);
  ASSERT_NO_FATAL_FAILURE(screenshots("6-tryit-heard"));
  driver_->click(driver_->find("#onbNext"));

  // The closing step with the user's keys; its button ends the first run for good.
  ASSERT_TRUE(at("7 of 7"));
  ASSERT_TRUE(driver_->wait_true("document.querySelector('.onb-body .key-hot') !== null"));
  EXPECT_EQ(text_of(".onb-body"),
            "Hold Ctrl+Win to talk in any app, or press Ctrl+Win+Space for hands-free. Your "
            "transcripts collect on Home.");
  ASSERT_NO_FATAL_FAILURE(screenshots("7-done"));
  driver_->execute("window.__beforeReload = true; return true;");
  driver_->click(driver_->find("#onbNext"));
  EXPECT_TRUE(testsupport::eventually([&] {
    const Json s = Json::parse(testsupport::read_file(settings_file()), nullptr, false);
    return s.is_object() && s.value("onboarding_done", false);
  }));
  // Once the overlay is gone the page reloads for the new account and opens on Home with the
  // first transcript, without the overlay.
  EXPECT_TRUE(driver_->wait_true(
      std::string("window.__beforeReload === undefined && "
                  "document.querySelector('section.view-home').textContent.includes('") +
      kPolished + "')"));
  EXPECT_TRUE(driver_->wait_true("document.querySelector('.onb-root') === null && "
                                 "!document.body.classList.contains('onb-open')"));
}

}  // namespace
