// axe-core (ui/node_modules, pinned in ui/package.json) in the real test build's main window,
// over every view of a signed-in account with data in each, light and dark: any WCAG 2.1 A or AA
// violation fails, except the colour contrast of the few design colours listed below. The engine
// goes in through the driver's script execution, so the shipped pages keep their policy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "account/folders.h"
#include "fakes/fake_services.h"
#include "support/app_harness.h"
#include "support/webdriver.h"
#include "webdriver/scenario.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Json;
using testsupport::TempHome;
using testsupport::WebDriver;

constexpr const char* kEmail = "reach.user@example.org";

fs::path axe_source() {
  const char* source = std::getenv("DICTORA_SOURCE_DIR");
  return fs::path(source ? source : DICTORA_SOURCE_DIR_DEFAULT) /
         "ui/node_modules/axe-core/axe.min.js";
}

// The design's colour pairs that stay below AA on purpose, as axe measures them (foreground on
// background, after opacity), each kept only inside `within` when it names an element. Any other
// contrast below AA fails.
struct Kept {
  const char* fg;
  const char* bg;
  const char* within;  // a selector the node must lie in; "" for anywhere
};
constexpr Kept kKeptContrasts[] = {
    // --text-subtle on --bg-elevated, --bg and --bg-sidebar: light, then dark.
    {"#9c9c98", "#ffffff", ""},
    {"#9c9c98", "#fbfbfa", ""},
    {"#9c9c98", "#f5f5f3", ""},
    {"#71717a", "#18181b", ""},
    {"#71717a", "#0f0f10", ""},
    {"#71717a", "#131316", ""},
    // Locked achievements at 45 % opacity: --text and --text-muted on their card, light and dark.
    {"#999998", "#fdfdfd", ".achievement-locked"},
    {"#bebebd", "#fdfdfd", ".achievement-locked"},
    {"#7b7b7d", "#141416", ".achievement-locked"},
    {"#56565b", "#141416", ".achievement-locked"},
    // The theme buttons: --text-muted (#6f6f6c) on --accent-soft.
    {"#6f6f6c", "#f0f0ee", ".theme-option"},
    // The delete red, --danger: as text on white, and white on it in both themes.
    {"#d04a3a", "#ffffff", ""},
    {"#ffffff", "#d04a3a", ""},
    {"#ffffff", "#ef4444", ""},
    // The wiki reader's links (#8b5cf6) on the reader, light and dark.
    {"#8b5cf6", "#ffffff", ".mind-link"},
    {"#8b5cf6", "#18181b", ".mind-link"},
    // The meeting transcript's speaker colours (you, others and the four slots) on white.
    {"#3b82f6", "#ffffff", ".mseg-speaker"},
    {"#10b981", "#ffffff", ".mseg-speaker"},
    {"#f59e0b", "#ffffff", ".mseg-speaker"},
    {"#ec4899", "#ffffff", ".mseg-speaker"},
    {"#8b5cf6", "#ffffff", ".mseg-speaker"},
};

bool kept_contrast(const Json& node) {
  const std::string fg = node.value("fg", "");
  const std::string bg = node.value("bg", "");
  for (const auto& k : kKeptContrasts) {
    if (fg != k.fg || bg != k.bg) continue;
    if (*k.within == '\0') return true;
    for (const auto& inside : node["within"])
      if (inside == k.within) return true;
  }
  return false;
}

Json kept_selectors() {
  std::set<std::string> names;
  for (const auto& k : kKeptContrasts)
    if (*k.within != '\0') names.insert(k.within);
  return Json(names);
}

// Runs axe over the document as it stands; each violation's rule, and per node its target, its
// markup, the colours axe measured for contrast and which of the selectors in arguments[0] hold
// it.
constexpr const char* kRunAxe = R"JS(
  const within = arguments[0];
  const result = await axe.run(document, {
    runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] },
    resultTypes: ['violations'],
    elementRef: true,
  });
  return result.violations.map((v) => ({
    id: v.id,
    nodes: v.nodes.map((n) => {
      const data = (n.any.find((c) => c.data && c.data.fgColor) || {}).data || {};
      return { target: n.target.join(' '), html: n.html.slice(0, 160),
               fg: data.fgColor || '', bg: data.bgColor || '', ratio: data.contrastRatio || 0,
               within: within.filter((s) => n.element && n.element.closest(s)) };
    }),
  }));
)JS";

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class Accessibility : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the headless desktop (DISPLAY)";
    if (!fs::exists(testsupport::webdriver_binary()))
      GTEST_SKIP() << "needs WebKitWebDriver (webkit2gtk-driver)";
    ASSERT_TRUE(fs::exists(axe_source())) << axe_source() << ": run npm ci in ui/";
    fakes_ = std::make_unique<fakes::FakeServices>();
    scenario::sign_in(home_, *fakes_, kEmail, "correct horse battery");
    auto record = scenario::settings_record();
    record["dev_panel"] = true;
    scenario::write_settings(home_, record);
    write_fixtures(account::folders::dir_for(home_.data_dir(), std::string(kEmail)));
    write_earlier_log();
    driver_ = WebDriver::start(home_);
    ASSERT_NE(driver_, nullptr);
    ASSERT_TRUE(driver_->wait_true("document.querySelectorAll('#list .entry').length === 3"));
    const Json loaded =
        driver_->execute(testsupport::read_file(axe_source()) + "\n;return typeof window.axe.run;");
    ASSERT_EQ(loaded, Json("function")) << loaded.dump();
  }

  static void write_fixtures(const fs::path& dir) {
    const Json entries =
        Json::array({{{"id", 3},
                      {"timestamp_unix_ms", 1767225600000},
                      {"duration_ms", 30000},
                      {"word_count", 9},
                      {"text", "Send the invoice to Dana before lunch, um, today."},
                      {"error", nullptr}},
                     {{"id", 2},
                      {"timestamp_unix_ms", 1767139200000},
                      {"duration_ms", 20000},
                      {"word_count", 0},
                      {"text", ""},
                      {"error", "Transcription failed: backend 503"}},
                     {{"id", 1},
                      {"timestamp_unix_ms", 1767052800000},
                      {"duration_ms", 12000},
                      {"word_count", 7},
                      {"text", "Book the train to Leeds for Friday."},
                      {"error", nullptr}}});
    write(dir / "history.json", Json{{"next_id", 4},
                                     {"entries", entries},
                                     {"total_success_count", 2},
                                     {"total_words", 16},
                                     {"total_duration_ms", 42000},
                                     {"daily", Json::object()}}
                                    .dump(2));
    const Json analysis = {
        {"score", 71},
        {"breakdown",
         {{"vocabulary", 70}, {"grammar", 82}, {"fluency", 64}, {"fillers", 30}, {"variety", 58}}},
        {"summary", "Clear, but heavy on fillers."},
        {"top_filler_words",
         Json::array({{{"word", "um"}, {"count", 19}, {"alternative", "pause"}}})},
        {"weak_phrases", Json::array({{{"phrase", "kind of"}, {"better", "decide"}}})},
        {"actionable_advice", Json::array({"Cut 'um' from your openers.", "Vary verbs."})},
        {"encouragement", "Keep going."},
        {"transcript_count", 2},
        {"generated_at_unix", 1767225600},
        {"vocabulary_suggestions", Json::array({{{"word", "concise"},
                                                 {"part_of_speech", "adjective"},
                                                 {"definition", "brief"},
                                                 {"example", "a concise note"},
                                                 {"why", "fewer words"}}})},
        {"corpus_word_count", 16}};
    write(dir / "language.json", analysis.dump());
    write(dir / "coach_history.json",
          Json::array(
              {{{"score", 64}, {"date_str", "2025-12-30"}, {"generated_at_unix", 1767139200}},
               {{"score", 71}, {"date_str", "2025-12-31"}, {"generated_at_unix", 1767225600}}})
              .dump());
    const Json notes = {{"title", "Weekly budget sync"},
                        {"tldr", "Budget is 5% over; the review moves to Thursday."},
                        {"summary", "The team went through the quarter's numbers."},
                        {"key_topics", {{{"heading", "Budget"}, {"points", {"5% over plan"}}}}},
                        {"action_items", {"Bea sends the revised sheet"}}};
    const Json segments = Json::array(
        {{{"t_ms", 0}, {"speaker", "you"}, {"text", "Shall we start with the budget?"}},
         {{"t_ms", 7000}, {"speaker", "s1"}, {"text", "We are about five percent over."}},
         {{"t_ms", 14000}, {"speaker", "others"}, {"text", "Thursday works."}}});
    write(dir / "meetings" / "m1.json", Json{{"id", "m1"},
                                             {"started_at_ms", 1741532640000},
                                             {"duration_ms", 1925000},
                                             {"language", "en"},
                                             {"segments", segments},
                                             {"speaker_names", Json::object()},
                                             {"notes", notes},
                                             {"notes_error", nullptr}}
                                            .dump(2));
    write(dir / "wiki" / "pages" / "morning-routine.md",
          "---\ntitle: Morning routine\ntype: habit\ntags: [health]\nsummary: Up early.\n"
          "updated: 2025-03-02\nsources: [2025-03-01]\n---\n\n# Mornings\n\nWake at six, then "
          "[[sleep]].\n");
    write(dir / "wiki" / "pages" / "sleep.md",
          "---\ntitle: Sleep\ntype: concept\ntags: []\nupdated: 2025-03-03\nsources: "
          "[2025-03-01]\n---\n\nBack to [[morning-routine|mornings]].\n");
  }

  // Today's log file (UTC) with more lines than the Logs view shows at once, so that it scrolls;
  // the application appends to it.
  void write_earlier_log() const {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char name[32];
    std::strftime(name, sizeof name, "dictora.log.%Y-%m-%d", &utc);
    std::string text;
    for (int i = 0; i < 120; ++i)
      text += "2026-01-01T09:00:00.000000Z  INFO quorbin::app: an earlier line " +
              std::to_string(i) + "\n";
    write(home_.log_dir() / name, text);
  }

  // The violations axe finds now, less the kept contrasts; one line per node.
  std::vector<std::string> violations() {
    const Json found = driver_->execute_async(kRunAxe, Json::array({kept_selectors()}));
    if (!found.is_array()) return {"axe did not run: " + found.dump()};
    std::vector<std::string> lines;
    for (const auto& v : found) {
      for (const auto& node : v["nodes"]) {
        if (v["id"] == "color-contrast" && kept_contrast(node)) continue;
        std::string line = v["id"].get<std::string>() + " at " + node.value("target", "") + ": " +
                           node.value("html", "");
        if (!node.value("fg", "").empty())
          line += " (" + node.value("fg", "") + " on " + node.value("bg", "") + ", " +
                  Json(node["ratio"]).dump() + ":1)";
        lines.push_back(line);
      }
    }
    return lines;
  }

  // One key pressed and let go through the driver's input, as the keyboard sends it to the
  // focused element (WebDriver's key values: "\uE004" is Tab).
  void press(const std::string& key) {
    const Json down = {{"type", "keyDown"}, {"value", key}};
    const Json up = {{"type", "keyUp"}, {"value", key}};
    const Json keys = {{"type", "key"}, {"id", "keyboard"}, {"actions", Json::array({down, up})}};
    const Json done = driver_->request("POST", driver_->session_path() + "/actions",
                                       {{"actions", Json::array({keys})}});
    ASSERT_FALSE(done.is_object() && done.contains("error")) << done.dump();
  }

  // True once the page has drawn two frames since the call: what it shows is on the screen.
  bool drawn() {
    return driver_->execute_async(
               "return await new Promise((done) => requestAnimationFrame(() "
               "=> requestAnimationFrame(() => done(true))));") == Json(true);
  }

  Json focused() {
    return driver_->execute(
        "const e = document.activeElement;"
        "return e ? e.id || e.getAttribute('aria-label') || e.className : null;");
  }

  void screenshots(const std::string& name) {
    for (const std::string theme : {"light", "dark"}) {
      driver_->execute("document.documentElement.dataset.theme = arguments[0]; return true;",
                       Json::array({theme}));
      const auto path = driver_->save_screenshot(name + "-" + theme);
      EXPECT_TRUE(testsupport::read_file(path).starts_with("\x89PNG")) << path;
    }
  }

  TempHome home_;
  std::unique_ptr<fakes::FakeServices> fakes_;
  std::unique_ptr<WebDriver> driver_;
};

struct ViewCase {
  const char* name;
  const char* open;   // what brings the view up, as an async page script
  const char* ready;  // a page expression that holds once the view has drawn its data
};

#define NAV(view) "document.querySelector(\".nav-item[data-view='" view "']\").click();"

// Every view, and the open states of the two views that have them (a meeting, a wiki page).
const ViewCase kViews[] = {
    {"home", NAV("home"), "document.querySelectorAll('#list .entry').length === 3"},
    {"insights", NAV("insights"),
     "document.querySelectorAll('#achievementsGrid .achievement').length === 27"},
    {"mind", NAV("mind"), "document.getElementById('mindEmpty').hidden"},
    {"mind page",
     // Tried until the graph has come: before it, the keys have no page to choose.
     "const canvas = document.getElementById('mindCanvas'); canvas.focus();"
     "for (let i = 0; i < 50 && document.getElementById('mindReader').hidden; i++) {"
     "  for (const key of ['ArrowRight', 'Enter'])"
     "    canvas.dispatchEvent(new KeyboardEvent('keydown', {key}));"
     "  await new Promise((done) => setTimeout(done, 100));"
     "}",
     "!document.getElementById('mindReader').hidden && "
     "document.querySelectorAll('#mindPageBody .mind-link').length > 0"},
    {"coach", NAV("coach"), "!document.getElementById('coachContent').hidden"},
    {"upload", NAV("upload"), "true"},
    {"meeting", NAV("meeting"), "document.querySelectorAll('#meetingList .mrow').length === 1"},
    {"meeting notes", "document.querySelector('#meetingList .mrow').click();",
     "!document.getElementById('meetingDetail').hidden && "
     "document.getElementById('mdNotes').textContent.includes('Bea')"},
    {"meeting transcript", "document.querySelector(\".mtab[data-tab='transcript']\").click();",
     "document.querySelectorAll('#mdTranscript .mseg').length === 3"},
    {"dev", NAV("dev"), "!document.getElementById('devDiag').textContent.startsWith('Loading')"},
    {"logs", "document.getElementById('devLogs').click();",
     "document.getElementById('logsContent').scrollHeight > "
     "document.getElementById('logsContent').clientHeight"},
    {"settings", NAV("settings"), "!document.getElementById('deleteAccountCard').hidden"},
};

#undef NAV

TEST_F(Accessibility, EveryViewMeetsWcag21AaInBothThemes) {
  for (const auto& [name, open, ready] : kViews) {
    driver_->execute_async(std::string(open) + " return true;");
    for (const std::string theme : {"light", "dark"}) {
      driver_->execute("document.documentElement.dataset.theme = arguments[0]; return true;",
                       Json::array({theme}));
      ASSERT_TRUE(driver_->wait_true(ready)) << name;
      for (const auto& line : violations()) ADD_FAILURE() << name << ", " << theme << ": " << line;
    }
  }
}

constexpr const char* kTab = "\uE004";
constexpr const char* kPageUp = "\uE00E";
constexpr const char* kPageDown = "\uE00F";
constexpr const char* kArrowRight = "\uE014";
constexpr const char* kEnter = "\uE007";

// The scrolling regions without controls of their own take the focus from the key before them
// and scroll with the keys; the map's pages and a meeting's speakers are reached by Tab too.
TEST_F(Accessibility, TheKeyboardReachesAndScrollsEveryRegion) {
  const auto nav = [&](const std::string& view) {
    driver_->execute(
        "document.querySelector(`.nav-item[data-view='${arguments[0]}']`).click();"
        "return true;",
        Json::array({view}));
  };
  // Insights: from the last sidebar item, Tab reaches the main column, and Page Down scrolls it.
  nav("insights");
  ASSERT_TRUE(driver_->wait_true("document.querySelectorAll('.achievement').length === 27"));
  driver_->execute("document.querySelector(\".nav-item[data-view='dev']\").focus(); return 1;");
  ASSERT_NO_FATAL_FAILURE(press(kTab));
  EXPECT_EQ(focused(), Json("Insights"));
  ASSERT_NO_FATAL_FAILURE(press(kPageDown));
  EXPECT_TRUE(driver_->wait_true("document.querySelector('main.main').scrollTop > 0"));
  screenshots("keyboard-insights");

  // Logs: after "Copy all" comes the log itself; it shows its end, and Page Up scrolls back.
  nav("dev");
  driver_->execute("document.getElementById('devLogs').click(); return 1;");
  const std::string log = "document.getElementById('logsContent')";
  ASSERT_TRUE(driver_->wait_true(log + ".scrollHeight > " + log + ".clientHeight && " + log +
                                 ".scrollTop > 0"));
  driver_->execute(
      "document.getElementById('logsAutoRefresh').click();"
      "document.getElementById('logsCopy').focus(); return 1;");
  ASSERT_NO_FATAL_FAILURE(press(kTab));
  EXPECT_EQ(focused(), Json("logsContent"));
  // A refresh already on its way when the auto-refresh went off still lands and shows the end
  // again; a user presses Page Up once more, and so does this. Each press waits, as a user's
  // eyes do, for the page to have drawn what it shows: in WebKit a key press that comes between a
  // refresh and its drawing is lost, and leaves the drawn position and the script's apart.
  bool scrolled_up = false;
  Json bottom;
  for (int attempt = 0; attempt < 3 && !scrolled_up; ++attempt) {
    ASSERT_TRUE(drawn());
    bottom = driver_->execute("return " + log + ".scrollTop;");
    ASSERT_NO_FATAL_FAILURE(press(kPageUp));
    scrolled_up =
        driver_->wait_true(log + ".scrollTop < " + bottom.dump(), std::chrono::seconds(5));
  }
  EXPECT_TRUE(scrolled_up) << bottom.dump();
  screenshots("keyboard-logs");

  // Mind Map: after the main column, the map; the arrows choose a page and Enter opens it.
  nav("mind");
  driver_->execute("document.querySelector('main.main').focus(); return 1;");
  ASSERT_NO_FATAL_FAILURE(press(kTab));
  EXPECT_EQ(focused(), Json("mindCanvas"));
  ASSERT_TRUE(testsupport::eventually([&] {
    press(kArrowRight);
    return driver_->execute("return document.activeElement.getAttribute('aria-label');")
               .get<std::string>()
               .find(", page 1 of 2") != std::string::npos;
  }));
  ASSERT_NO_FATAL_FAILURE(press(kEnter));
  EXPECT_TRUE(driver_->wait_true("!document.getElementById('mindReader').hidden"));
  screenshots("keyboard-mind");

  // A meeting's transcript: from its tab, Tab reaches the first speaker that can be named.
  nav("meeting");
  ASSERT_TRUE(driver_->wait_true("document.querySelectorAll('#meetingList .mrow').length === 1"));
  driver_->execute("document.querySelector('#meetingList .mrow').click(); return 1;");
  ASSERT_TRUE(driver_->wait_true("!document.getElementById('meetingDetail').hidden"));
  driver_->execute(
      "const tab = document.querySelector(\".mtab[data-tab='transcript']\");"
      "tab.click(); tab.focus(); return 1;");
  ASSERT_TRUE(driver_->wait_true("document.querySelectorAll('#mdTranscript .mseg').length === 3"));
  ASSERT_NO_FATAL_FAILURE(press(kTab));
  EXPECT_EQ(driver_->execute("return document.activeElement.textContent;"), Json("Speaker 1"));
  screenshots("keyboard-meeting");
}

}  // namespace
