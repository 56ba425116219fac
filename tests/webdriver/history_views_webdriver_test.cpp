// Home, Insights and Coach on the real test build, driven by WebKitWebDriver: history.json,
// language.json and coach_history.json written into the account folder before launch, read back
// through the real commands; for a signed-in account a real dictation (the chord pressed with
// xdotool, speech in the virtual microphone, the fake backend), one the backend failed and that
// Resend recovers, Copy onto the X clipboard, search and a day summary.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "account/folders.h"
#include "core/timeutil.h"
#include "fakes/fake_services.h"
#include "history/history.h"
#include "settings/settings.h"
#include "support/app_harness.h"
#include "support/desktop_tools.h"
#include "support/webdriver.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Json;
using testsupport::TempHome;
using testsupport::WebDriver;
using namespace std::chrono_literals;

constexpr std::uint64_t kHourMs = 3'600'000;
constexpr const char* kEmail = "history.user@example.org";
constexpr const char* kInvoice = "Send the <b>invoice</b> to Dana before lunch.";
constexpr const char* kLeeds = "Book the train to Leeds for Friday.";
constexpr const char* kPolished = "Hello world, this is a dictation test.";

// Instants that stay on their local day at any hour of the run: one of today that has passed,
// and `hours` before today's midnight.
std::uint64_t earlier_today() {
  const auto now = timeutil::now_unix_ms();
  const auto start = timeutil::local_day_window(timeutil::local_date(now))->start_ms;
  return static_cast<std::uint64_t>(start + (now - start) / 2);
}
std::uint64_t yesterday(int hours) {
  const auto now = timeutil::now_unix_ms();
  const auto start = timeutil::local_day_window(timeutil::local_date(now))->start_ms;
  return static_cast<std::uint64_t>(start) - hours * kHourMs;
}

history::Entry success(std::uint64_t ts, const std::string& text) {
  history::Entry e;
  e.timestamp_unix_ms = ts;
  e.duration_ms = 30'000;
  e.word_count = history::word_count(text);
  e.text = text;
  return e;
}

std::string filler_speech(int words) {
  std::string s;
  for (int i = 0; i < words; ++i) s += (i % 25 == 0) ? "um " : (i % 40 == 0 ? "like " : "plan ");
  return s + "done";
}

// Writes history.json with these entries, the newest first, numbered downwards.
void write_history(const fs::path& dir, std::vector<history::Entry> entries) {
  history::Persisted p;
  p.entries = std::move(entries);
  std::uint64_t id = p.entries.size();
  for (auto& e : p.entries) e.id = id--;
  p.next_id = p.entries.size() + 1;
  fs::create_directories(dir);
  std::ofstream(dir / "history.json") << history::to_file_text(p);
}

// The main window on Home over the files of one account folder.
class HistoryPage : public ::testing::Test {
 protected:
  // Why the views cannot be driven here (empty when they can); prepares the data folder.
  std::string missing_desktop() {
    if (!std::getenv("DISPLAY")) return "needs the headless desktop (DISPLAY)";
    if (!fs::exists(testsupport::webdriver_binary()))
      return "needs WebKitWebDriver (webkit2gtk-driver)";
    fs::create_directories(home_.data_dir());
    std::ofstream(home_.data_dir() / ".autostart_initialized") << "1";
    return "";
  }

  // What the application is started with beyond the harness's own.
  virtual testsupport::Launch launch_options() { return {}; }

  // Starts the application and waits for Home to list `entries` entries.
  void launch(int entries) {
    driver_ = WebDriver::start(home_, launch_options());
    ASSERT_NE(driver_, nullptr);
    ASSERT_TRUE(driver_->wait_true("document.querySelectorAll('#list .entry').length === " +
                                   std::to_string(entries)))
        << driver_->execute("return document.getElementById('list').outerHTML;").dump();
  }

  Json text(const std::string& selector) {
    return driver_->execute(
        "const e = document.querySelector(arguments[0]); return e && e.textContent;",
        Json::array({selector}));
  }

  Json texts(const std::string& selector) {
    return driver_->execute(
        "return Array.from(document.querySelectorAll(arguments[0])).map((e) => e.textContent);",
        Json::array({selector}));
  }

  void show(const std::string& view) {
    driver_->execute(
        "document.querySelector(`.nav-item[data-view='${arguments[0]}']`).click(); return 1;",
        Json::array({view}));
  }

  TempHome home_;
  std::unique_ptr<WebDriver> driver_;
};

// Nobody signed in: the views over fixture files of the signed-out folder.
class HistoryViews : public HistoryPage {
 protected:
  void SetUp() override {
    if (const auto why = missing_desktop(); !why.empty()) GTEST_SKIP() << why;
    dir_ = account::folders::dir_for(home_.data_dir(), std::nullopt);
    write_fixtures();
    prepare();
    launch(3);
  }

  // What a fixture adds to the account folder before the start.
  virtual void prepare() {}

  void write_fixtures() {
    write_history(dir_,
                  {success(earlier_today(), kInvoice), success(yesterday(2), filler_speech(2400)),
                   success(yesterday(3), filler_speech(2100))});
    const auto at = timeutil::now_unix_ms() / 1000 - 3600;
    const Json analysis = {
        {"score", 71},
        {"breakdown",
         {{"vocabulary", 70}, {"grammar", 82}, {"fluency", 64}, {"fillers", 30}, {"variety", 58}}},
        {"summary", "Clear, but <i>heavy</i> on fillers."},
        {"top_filler_words",
         Json::array({{{"word", "um"}, {"count", 190}, {"alternative", "pause"}}})},
        {"weak_phrases", Json::array({{{"phrase", "kind of"}, {"better", "decide"}}})},
        {"actionable_advice",
         Json::array({"Cut 'um' from your openers. Pause instead.", "Vary verbs."})},
        {"encouragement", "Keep going."},
        {"transcript_count", 3},
        {"generated_at_unix", at},
        {"vocabulary_suggestions", Json::array({{{"word", "concise"},
                                                 {"part_of_speech", "adjective"},
                                                 {"definition", "brief"},
                                                 {"example", "a concise note"},
                                                 {"why", "fewer words"}}})},
        {"corpus_word_count", 4510}};
    std::ofstream(dir_ / "language.json") << analysis.dump();
    const Json history = Json::array({{{"score", 64},
                                       {"date_str", timeutil::local_date((at - 86'400) * 1000)},
                                       {"generated_at_unix", at - 86'400}},
                                      {{"score", 71},
                                       {"date_str", timeutil::local_date(at * 1000)},
                                       {"generated_at_unix", at}}});
    std::ofstream(dir_ / "coach_history.json") << history.dump();
  }

  fs::path dir_;
};

TEST_F(HistoryViews, HomeListsTheFixtureUnderTodayAndYesterday) {
  EXPECT_EQ(texts("#list .day-label"), Json::array({"TODAY", "YESTERDAY"}));
  EXPECT_EQ(text("#list .entry .entry-text"), Json(kInvoice));
  EXPECT_EQ(text("#statWords"), Json("4.5K"));
  EXPECT_TRUE(driver_->wait_true("document.querySelectorAll('.home-filler-item').length > 0"));
  EXPECT_EQ(text(".home-filler-item .home-filler-word"), Json("um"));
}

TEST_F(HistoryViews, InsightsAndCoachAreDrawnFromTheRealCommands) {
  show("insights");
  ASSERT_TRUE(driver_->wait_true(
      "document.querySelectorAll('#achievementsGrid .achievement').length === 27"));
  EXPECT_EQ(text("#iTranscripts"), Json("3"));
  EXPECT_EQ(text("#achievementsProgress"), Json("2 / 27 unlocked"));
  show("coach");
  ASSERT_TRUE(driver_->wait_true("!document.getElementById('coachContent').hidden"));
  EXPECT_EQ(text("#coachScoreNum"), Json("71"));
  EXPECT_EQ(text("#coachSummary"), Json("Clear, but <i>heavy</i> on fillers."));
  EXPECT_EQ(text("#coachHistoryHint"), Json("2 days"));
  ASSERT_TRUE(
      driver_->wait_true("!document.getElementById('fillerHistoryCard').hidden && "
                         "!document.getElementById('vocabCard').hidden"));
  EXPECT_EQ(
      driver_->execute("return document.querySelectorAll('#fillerHistoryChart circle').length;"),
      Json(2));
  EXPECT_EQ(text("#vocabDistinct"), Json("3"));  // um, like, plan
}

TEST_F(HistoryViews, ScreenshotOfInsightsInLightAndDark) {
  // Home's and Coach's screenshots are taken by the Chromium harness: the driver's snapshot of
  // those views does not answer on this build.
  show("insights");
  for (const std::string theme : {"light", "dark"}) {
    driver_->execute("document.documentElement.dataset.theme = arguments[0]; return true;",
                     Json::array({theme}));
    ASSERT_TRUE(driver_->wait_true("document.querySelectorAll('.achievement').length === 27"));
    const auto path = driver_->save_screenshot("insights-" + theme);
    EXPECT_TRUE(testsupport::read_file(path).starts_with("\x89PNG")) << path;
  }
}

// A record of the seen achievements that cannot be read: what the history has reached is not
// announced as new, neither by Home nor by the Insights grid.
class UnreadableSeenSet : public HistoryViews {
 protected:
  void prepare() override { std::ofstream(dir_ / "achievements.json") << "[\"t1\", 7"; }
};

TEST_F(UnreadableSeenSet, NeitherHomeNorInsightsAnnouncesWhatTheHistoryHadReached) {
  show("insights");
  ASSERT_TRUE(driver_->wait_true(
      "document.querySelectorAll('#achievementsGrid .achievement').length === 27"));
  EXPECT_EQ(text("#achievementsProgress"), Json("2 / 27 unlocked"));
  // Announcements start at once and follow 600 ms apart: two would have shown by now.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(driver_->execute("return document.querySelectorAll('#toastStack .toast').length + "
                             "document.querySelectorAll('.achievement-celebrate').length;"),
            Json(0));
}

// A signed-in account against the fake services: what the backend answers reaches Home.
class SignedInHome : public HistoryPage {
 protected:
  void SetUp() override {
    if (const auto why = missing_desktop(); !why.empty()) GTEST_SKIP() << why;
    for (const char* tool : {"xdotool", "espeak-ng", "paplay"}) {
      if (testsupport::sh(std::string("command -v ") + tool).empty())
        GTEST_SKIP() << "needs " << tool;
    }
    fakes_ = std::make_unique<fakes::FakeServices>();
    fakes_->add_user(kEmail, "correct horse battery");
    const auto tokens = fakes_->control("POST", "tokens", {{"email", kEmail}});
    std::ofstream(home_.data_dir() / "session.json")
        << nlohmann::json{{"refresh_token", tokens["refresh_token"]}, {"email", kEmail}}.dump();
    settings::Settings record;
    record.onboarding_done = true;
    record.hotkeys_migrated = true;
    ASSERT_TRUE(settings::save_to(home_.data_dir() / "settings.json", record));
    write_history(account::folders::dir_for(home_.data_dir(), std::string(kEmail)),
                  {success(earlier_today(), kInvoice), success(yesterday(2), kLeeds)});
    launch(2);
  }

  void TearDown() override {
    if (driver_ && HasFailure()) {
      for (const auto& line : testsupport::log_lines(home_)) std::cerr << line << "\n";
    }
  }

  // The fake backend hears the dictation and polishes it.
  void answer_dictations() const {
    fakes_->add_rule({{"listener", "backend"},
                      {"method", "POST"},
                      {"path", "/v1/transcribe"},
                      {"require_bearer", true},
                      {"body", {{"text", "hello world this is a dictation test"}}}});
    fakes_->add_rule(
        {{"listener", "backend"},
         {"method", "POST"},
         {"path", "/v1/polish"},
         {"require_bearer", true},
         {"body", {{"choices", Json::array({{{"message", {{"content", kPolished}}}}})}}}});
  }

  // Push-to-talk held while the speech plays into the virtual microphone.
  void dictate() {
    const fs::path speech = home_.path() / "speech.wav";
    ASSERT_EQ(testsupport::sh("espeak-ng -w '" + speech.string() + "' '" + kPolished +
                              "' >/dev/null 2>&1; echo $?"),
              "0");
    const auto logged = [&](const std::string& text) {
      std::size_t n = 0;
      for (const auto& line : testsupport::log_lines(home_))
        if (line.find(text) != std::string::npos) ++n;
      return n;
    };
    ASSERT_TRUE(
        testsupport::eventually([&] { return logged("keyboard event tap installed") > 0; }));
    // Held for 2.5 s from the capture's start in the application's log (a busy machine must not
    // shorten the recording).
    const std::size_t starts = logged("capture started");
    testsupport::sh("paplay --device=mic_feed '" + speech.string() +
                    "' >/dev/null 2>&1 & xdotool keydown ctrl keydown super");
    const bool started =
        testsupport::eventually([&] { return logged("capture started") > starts; });
    if (started) std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    testsupport::sh("xdotool keyup super keyup ctrl");
    ASSERT_TRUE(started) << "no capture started";
  }

  // Clicks a button of the entry whose text is `entry_text` (the action row shows on hover).
  Json click_entry_button(const std::string& entry_text, const std::string& action) {
    return driver_->execute(
        "const row = [...document.querySelectorAll('#list .entry')].find("
        "  (e) => e.querySelector('.entry-text').textContent === arguments[0]);"
        "const b = row && row.querySelector(`[data-action='${arguments[1]}']`);"
        "if (!b) return false; b.click(); return true;",
        Json::array({entry_text, action}));
  }

  void search(const std::string& query) {
    driver_->execute(
        "const s = document.getElementById('search'); s.value = arguments[0];"
        "s.dispatchEvent(new Event('input')); return 1;",
        Json::array({query}));
  }

  std::unique_ptr<fakes::FakeServices> fakes_;
};

TEST_F(SignedInHome, ARealDictationRefreshesTheListWithTheNewEntry) {
  answer_dictations();
  // A mark that a reload of the page would wipe: the list must change in place.
  driver_->execute("window.__stayed = true; return 1;");
  ASSERT_NO_FATAL_FAILURE(dictate());

  ASSERT_TRUE(driver_->wait_true("document.querySelectorAll('#list .entry').length === 3"))
      << driver_->execute("return document.getElementById('list').outerHTML;").dump();
  EXPECT_EQ(text("#list .entry .entry-text"), Json(kPolished));
  EXPECT_EQ(texts("#list .day-label"), Json::array({"TODAY", "YESTERDAY"}));
  EXPECT_EQ(driver_->execute("return window.__stayed === true;"), Json(true));
  EXPECT_EQ(fakes_->requests("backend", "/v1/transcribe").size(), 1u);
}

TEST_F(SignedInHome, SummarizeShowsTheDaySummaryOfTheFakeBackend) {
  const std::string today = timeutil::local_date(static_cast<std::int64_t>(earlier_today()));
  const std::string button = "#list .summarize-btn[data-date='" + today + "']";
  ASSERT_EQ(driver_->execute("document.querySelector(arguments[0]).click(); return 1;",
                             Json::array({button})),
            Json(1));
  const std::string box = "#summary-" + today;
  ASSERT_TRUE(
      driver_->wait_true("document.querySelector('" + box + " .day-summary-narrative') !== null"))
      << text(box).dump();
  EXPECT_EQ(text(box + " .day-summary-narrative"), Json("You planned the week."));
  EXPECT_EQ(texts(box + " .day-summary-list li"), Json::array({"Wrote the plan", "Sent it"}));
  // Only that day's transcript went to the backend.
  const auto sent = fakes_->requests("backend", "/v1/summarize");
  ASSERT_EQ(sent.size(), 1u);
  const std::string body = sent[0].value("body", "");
  EXPECT_NE(body.find("invoice"), std::string::npos) << body;
  EXPECT_EQ(body.find("Leeds"), std::string::npos) << body;

  // A second press hides the summary without asking again.
  driver_->execute("document.querySelector(arguments[0]).click(); return 1;",
                   Json::array({button}));
  EXPECT_TRUE(driver_->wait_true("document.querySelector('" + box + "').hidden"));
  EXPECT_EQ(fakes_->requests("backend", "/v1/summarize").size(), 1u);
}

// A dictation the backend failed keeps its audio; Resend on Home sends it again, and the entry
// becomes the transcript.
TEST_F(SignedInHome, ResendTurnsADictationTheBackendFailedIntoItsTranscript) {
  fakes_->add_rule({{"listener", "backend"},
                    {"method", "POST"},
                    {"path", "/v1/transcribe"},
                    {"status", 503},
                    {"body", {{"message", "transcription is down"}}}});
  ASSERT_NO_FATAL_FAILURE(dictate());
  ASSERT_TRUE(driver_->wait_true("document.querySelectorAll('#list .entry.error').length === 1"))
      << driver_->execute("return document.getElementById('list').outerHTML;").dump();
  EXPECT_EQ(text("#list .entry.error .err-badge"), Json("Error"));
  const Json failed = text("#list .entry.error .entry-text");
  ASSERT_TRUE(failed.is_string());
  const auto tries = fakes_->requests("backend", "/v1/transcribe").size();

  fakes_->clear_rules();
  answer_dictations();
  ASSERT_EQ(click_entry_button(failed.get<std::string>(), "resend"), Json(true));
  ASSERT_TRUE(
      driver_->wait_true("document.querySelectorAll('#list .entry.error').length === 0 && "
                         "document.querySelectorAll('#list .entry').length === 3"))
      << driver_->execute("return document.getElementById('list').outerHTML;").dump();
  EXPECT_EQ(text("#list .entry .entry-text"), Json(kPolished));
  EXPECT_EQ(fakes_->requests("backend", "/v1/transcribe").size(), tries + 1);
  EXPECT_TRUE(
      driver_->wait_true("[...document.querySelectorAll('#toastStack .toast-text')].some("
                         "(t) => t.textContent === 'Transcript recovered')"));
}

TEST_F(SignedInHome, CopyPutsTheTranscriptOnTheClipboard) {
  if (testsupport::sh("command -v xclip").empty()) GTEST_SKIP() << "needs xclip";
  ASSERT_EQ(click_entry_button(kLeeds, "copy"), Json(true));
  std::string clipboard;
  EXPECT_TRUE(testsupport::eventually([&] {
    clipboard = testsupport::sh("timeout 5 xclip -o -selection clipboard 2>/dev/null");
    return clipboard == kLeeds;
  })) << clipboard;
  // The click did not open the entry.
  EXPECT_EQ(driver_->execute("return document.querySelectorAll('#list .entry.expanded').length;"),
            Json(0));
}

TEST_F(SignedInHome, SearchFindsThroughTheHistoryAndAnEmptyResultShowsTheEmptyState) {
  const std::vector<std::pair<std::string, Json>> cases = {
      {"LEEDS", Json::array({kLeeds})},
      {"invoice", Json::array({kInvoice})},
      {"no such words", Json::array()},
      {"", Json::array({kInvoice, kLeeds})},
  };
  for (const auto& [query, shown] : cases) {
    search(query);
    Json listed;
    EXPECT_TRUE(testsupport::eventually([&] {
      listed = texts("#list .entry .entry-text");
      return listed == shown;
    })) << query
        << ": " << listed.dump();
    if (shown.empty()) {
      EXPECT_EQ(text("#list .empty-title"), Json("No transcripts yet"));
    }
  }
}

// The same account on an X server without the XTEST extension (as in a Wayland-only session):
// the key tap cannot run there, so the chord's modifiers reach the hotkeys through the test
// socket, and the finished dictation cannot be typed.
class SignedInWithoutXtest : public SignedInHome {
 protected:
  testsupport::Launch launch_options() override {
    server_.emplace(std::vector<std::string>{"-extension", "XTEST", "-screen", "0", "1280x800x24"});
    testsupport::Launch launch;
    launch.env["DISPLAY"] = server_->display();
    return launch;
  }

  // Push-to-talk (Ctrl+Win) held for 2 s from the capture's start.
  void dictate_through_the_socket() {
    auto ipc = testsupport::IpcClient::connect(home_.socket_path());
    ASSERT_NE(ipc, nullptr);
    const auto captures = [&] {
      std::size_t n = 0;
      for (const auto& line : testsupport::log_lines(home_))
        if (line.find("capture started") != std::string::npos) ++n;
      return n;
    };
    const Json held = ipc->request({{"modifiers", native_ctrl_win}});
    ASSERT_TRUE(held.contains("ok")) << held.dump();
    const bool started = testsupport::eventually([&] { return captures() > 0; });
    if (started) std::this_thread::sleep_for(2s);
    ipc->request({{"modifiers", 0}});
    ASSERT_TRUE(started) << "no capture started";
  }

  static constexpr int native_ctrl_win = 1 | 8;  // native/key_tap.h: kControl | kSuper
  std::optional<testsupport::XServer> server_;
};

TEST_F(SignedInWithoutXtest, TheToastNamesTheLinuxCauseAndTheTextIsInHistory) {
  answer_dictations();
  ASSERT_NO_FATAL_FAILURE(dictate_through_the_socket());
  const std::string linux_words =
      "Dictora cannot type here: typing into other apps needs an X11 session whose X server "
      "offers XTEST. Your text is saved in History.";
  ASSERT_TRUE(driver_->wait_true("document.querySelectorAll('#toastStack .toast-text').length > 0"))
      << driver_->execute("return document.getElementById('toastStack').outerHTML;").dump();
  EXPECT_EQ(texts("#toastStack .toast-text"), Json::array({linux_words}));
  // Taken while the toast stands (4 s).
  for (const std::string theme : {"light", "dark"}) {
    driver_->execute("document.documentElement.dataset.theme = arguments[0]; return true;",
                     Json::array({theme}));
    const auto path = driver_->save_screenshot("typing-blocked-toast-" + theme);
    EXPECT_TRUE(testsupport::read_file(path).starts_with("\x89PNG")) << path;
  }
  EXPECT_TRUE(driver_->wait_true("document.querySelectorAll('#list .entry').length === 3"));
  EXPECT_EQ(text("#list .entry .entry-text"), Json(kPolished));
}

}  // namespace
