// Home, Insights and Coach on the real test build, driven by WebKitWebDriver: history.json,
// language.json and coach_history.json written into the account folder before launch (nobody
// signed in), read back through the real commands; screenshots of each view in light and dark.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "account/folders.h"
#include "core/timeutil.h"
#include "history/history.h"
#include "support/app_harness.h"
#include "support/webdriver.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Json;
using testsupport::TempHome;
using testsupport::WebDriver;

constexpr std::uint64_t kHourMs = 3'600'000;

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

class HistoryViews : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the headless desktop (DISPLAY)";
    if (!fs::exists(testsupport::webdriver_binary()))
      GTEST_SKIP() << "needs WebKitWebDriver (webkit2gtk-driver)";
    fs::create_directories(home_.data_dir());
    std::ofstream(home_.data_dir() / ".autostart_initialized") << "1";
    dir_ = account_folders::dir_for(home_.data_dir(), std::nullopt);
    fs::create_directories(dir_);
    write_fixtures();
    driver_ = WebDriver::start(home_);
    ASSERT_NE(driver_, nullptr);
    ASSERT_TRUE(driver_->wait_true("document.querySelectorAll('#list .entry').length === 3"))
        << driver_->execute("return document.getElementById('list').outerHTML;").dump();
  }

  void write_fixtures() {
    const auto now = static_cast<std::uint64_t>(timeutil::now_unix_ms());
    history::Persisted p;
    p.entries = {success(now - kHourMs / 6, "Send the <b>invoice</b> to Dana before lunch."),
                 success(now - 25 * kHourMs, filler_speech(2400)),
                 success(now - 26 * kHourMs, filler_speech(2100))};
    std::uint64_t id = p.entries.size();
    for (auto& e : p.entries) e.id = id--;
    p.next_id = p.entries.size() + 1;
    std::ofstream(dir_ / "history.json") << history::to_file_text(p);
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

  Json text(const std::string& selector) {
    return driver_->execute(
        "const e = document.querySelector(arguments[0]); return e && e.textContent;",
        Json::array({selector}));
  }

  void show(const std::string& view) {
    driver_->execute(
        "document.querySelector(`.nav-item[data-view='${arguments[0]}']`).click(); return 1;",
        Json::array({view}));
  }

  TempHome home_;
  fs::path dir_;
  std::unique_ptr<WebDriver> driver_;
};

TEST_F(HistoryViews, HomeListsTheFixtureUnderTodayAndYesterday) {
  EXPECT_EQ(driver_->execute("return Array.from(document.querySelectorAll('#list .day-label'))"
                             ".map((e) => e.textContent);"),
            Json::array({"TODAY", "YESTERDAY"}));
  EXPECT_EQ(text("#list .entry .entry-text"),
            Json("Send the <b>invoice</b> to Dana before lunch."));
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

TEST_F(HistoryViews, ScreenshotsOfEachViewInLightAndDark) {
  for (const std::string theme : {"light", "dark"}) {
    driver_->execute("localStorage.setItem('theme', arguments[0]); return true;",
                     Json::array({theme}));
    driver_->refresh();
    ASSERT_TRUE(driver_->wait_true("document.documentElement.dataset.theme === '" + theme +
                                   "' && document.querySelectorAll('#list .entry').length === 3"));
    for (const std::string view : {"insights", "coach"}) {
      show(view);
      ASSERT_TRUE(driver_->wait_true(
          view == "home"       ? "document.querySelectorAll('.home-filler-item').length > 0"
          : view == "insights" ? "document.querySelectorAll('.achievement').length === 27"
                               : "!document.getElementById('vocabCard').hidden"));
      const auto path = driver_->save_screenshot(view + "-" + theme);
      EXPECT_TRUE(testsupport::read_file(path).starts_with("\x89PNG")) << path;
    }
  }
}

}  // namespace
