// The Mind Map and Meeting views of the real test build, driven by WebKitWebDriver on the headless
// desktop: fixture files in the account folder, the real page commands (rename, notes written
// again by the fake backend, delete), the confirmations pressed in the GTK dialogs with xdotool,
// and screenshots of both views in light and dark.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "account/folders.h"
#include "fakes/fake_services.h"
#include "support/app_harness.h"
#include "support/desktop_tools.h"
#include "support/speech.h"
#include "support/temp_dir.h"
#include "support/webdriver.h"
#include "webdriver/scenario.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Json;
using testsupport::TempHome;
using testsupport::WebDriver;
using namespace std::chrono_literals;

// Both the sign-in in SetUp() and account_dir() use this address, so the fixture files land in the
// folder of the account the app opens with.
constexpr const char* kEmail = "views.user@example.org";

// Confirms the visible question titled `title`: its default button is the cancel (a delete is
// never confirmed by Return alone), so Tab moves to the OK button first.
void confirm_dialog(const std::string& title) {
  const std::string id = testsupport::window_titled(title);
  // A fatal assertion returns only from this helper: with no window the keys are not sent, and the
  // calling test goes on with its next line.
  ASSERT_FALSE(id.empty()) << "no dialog titled " << title;
  testsupport::press(id, "Tab Return");
}

// The temporary stream is closed at the end of its statement, so the file is whole on disk when
// this returns. Binary mode keeps the bytes as given.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// SetUp() prepares the fake services and a signed-in home but does not launch the app. Each test
// first writes its files, rules or configuration, then calls start(), so the app finds them from
// its first moment.
class ViewsWebDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp() returns at once and the test body is not run, so no test meets the null
    // pointers left behind.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the headless desktop (DISPLAY)";
    if (!fs::exists(testsupport::webdriver_binary()))
      GTEST_SKIP() << "needs WebKitWebDriver (webkit2gtk-driver)";
    fakes_ = std::make_unique<fakes::FakeServices>();
    home_ = std::make_unique<TempHome>();
    // A later run of a signed-in account whose first run is done: no overlay over the views.
    scenario::sign_in(*home_, *fakes_, kEmail, "correct horse battery");
    scenario::write_settings(*home_, scenario::settings_record());
  }

  // Kept out of SetUp() so that a test can put its fixtures in place first and pass its own
  // environment. The wait on the version label holds the test back until the page's script has
  // filled it in; the literal has to follow the app's version, or every test here stops at this
  // wait.
  void start(testsupport::Launch launch = {}) {
    driver_ = WebDriver::start(*home_, std::move(launch));
    ASSERT_NE(driver_, nullptr);
    ASSERT_TRUE(
        driver_->wait_true("document.getElementById('appVersion').textContent === 'v0.2.4'"));
  }

  // Asks the app's own account::folders for the path instead of spelling it out, so the fixtures
  // follow any change in how account folders are named.
  fs::path account_dir() const {
    return account::folders::dir_for(home_->data_dir(), std::string(kEmail));
  }

  // Clicks the navigation item from script, which works even where a driver click would find the
  // item covered. The view name travels as a script argument, so it needs no quoting. It does not
  // wait for the view: callers wait for an element of it.
  void show(const std::string& view) {
    driver_->execute(
        "document.querySelector('.nav-item[data-view=\"' + arguments[0] +"
        " '\"]').click(); return true;",
        Json::array({view}));
  }

  // Screenshots of the window in both themes, taken once `ready` holds in each.
  void screenshots(const std::string& name, const std::string& ready) {
    // Each name gives two pictures, for example "mind-map-light" and "mind-map-dark". The page is
    // left in the dark theme afterwards.
    for (const std::string theme : {"light", "dark"}) {
      driver_->execute("document.documentElement.dataset.theme = arguments[0]; return true;",
                       Json::array({theme}));
      ASSERT_TRUE(driver_->wait_true(ready));
      const auto path = driver_->save_screenshot(name + "-" + theme);
      // Checks only the first four bytes of the PNG signature, not what the picture shows. The hex
      // escape ends at 'P', which is no hex digit.
      EXPECT_TRUE(testsupport::read_file(path).starts_with("\x89PNG")) << path;
    }
  }

  // Static, so the spoken sentence is made once for the whole suite. The folder must stay declared
  // before speech_, which is built from its path and has to be destroyed before it.
  static inline support::TempDir speech_dir_;
  static inline testsupport::Speech speech_{speech_dir_.path(),
                                            "We ship the budget review on Friday."};
  // Members are destroyed in reverse order: the driver goes first, while the home folder and the
  // fake services it was started with still exist. Keep this order.
  std::unique_ptr<fakes::FakeServices> fakes_;
  std::unique_ptr<TempHome> home_;
  std::unique_ptr<WebDriver> driver_;
};

TEST_F(ViewsWebDriver, MindMapDrawsTheFixturePagesAndDeletingOneRemovesItsFile) {
  const fs::path pages = account_dir() / "wiki" / "pages";
  // The file name without ".md" is the slug that links use: [[sleep]] names a page directly,
  // [[garden-plan|the garden]] gives it another text.
  write(pages / "morning-routine.md",
        "---\ntitle: Morning routine\ntype: habit\ntags: [health]\nsummary: Up early.\n"
        "updated: 2025-03-02\nsources: [2025-03-01]\n---\n\n# Mornings\n\nWake at six, then "
        "[[sleep]]. See [[garden-plan|the garden]].\n\n- **coffee**\n- a `walk`\n");
  write(pages / "sleep.md",
        "---\ntitle: Sleep\ntype: concept\ntags: []\nupdated: 2025-03-03\nsources: [2025-03-01, "
        "2025-03-02]\n---\n\nBack to [[morning-routine|mornings]].\n");
  write(pages / "garden-plan.md",
        "---\ntitle: Garden plan\ntype: project\ntags: [home]\nupdated: 2025-03-04\nsources: "
        "[2025-03-04]\n---\n\nRaised beds. <b>not bold</b> and [[morning-routine]].\n");
  start();
  show("mind");
  ASSERT_TRUE(driver_->wait_true("document.getElementById('mindEmpty').hidden === true"));

  // The page opens in the reader as the canvas click would: through the body's link handler.
  driver_->execute(
      "const a = document.createElement('a'); a.dataset.slug = 'morning-routine';"
      "document.getElementById('mindPageBody').append(a); a.click(); return true;");
  ASSERT_TRUE(driver_->wait_true(
      "document.getElementById('mindPageTitle').textContent === 'Morning routine' && "
      "!document.getElementById('mindReader').hidden"));
  // textContent joins the parts without spaces: the type "habit", the tag "#health", then the line
  // built from the single date in `sources` (1 day) and from `updated`.
  EXPECT_EQ(driver_->execute("return document.getElementById('mindPageMeta').textContent;"),
            Json("habit#healthbuilt from 1 day · updated 2025-03-02"));
  // This link comes from the page itself: [[garden-plan|the garden]] in the body of
  // morning-routine.md.
  driver_->click(driver_->find("#mindPageBody a[data-slug='garden-plan']"));
  ASSERT_TRUE(
      driver_->wait_true("document.getElementById('mindPageTitle').textContent === 'Garden plan'"));
  // The garden page's source holds "<b>not bold</b>". No b element may come of it: HTML in a page
  // is shown as text, not interpreted.
  EXPECT_EQ(driver_->execute("return document.querySelectorAll('#mindPageBody b').length;"),
            Json(0));
  screenshots("mind-map", "document.getElementById('mindPageTitle').textContent !== ''");

  driver_->click(driver_->find("#mindPageDelete"));
  confirm_dialog("Delete page");
  ASSERT_TRUE(driver_->wait_true("document.getElementById('mindReader').hidden === true"));
  // The file is polled because the reader may close before it is gone. Only after that are the
  // other two pages checked, so the deletion is over when they are found still there.
  EXPECT_TRUE(testsupport::eventually([&] { return !fs::exists(pages / "garden-plan.md"); }));
  EXPECT_TRUE(fs::exists(pages / "sleep.md"));
  EXPECT_TRUE(fs::exists(pages / "morning-routine.md"));
}

// No page is written before the start, so the account folder has no wiki pages to draw.
TEST_F(ViewsWebDriver, MindMapWithoutPagesShowsItsEmptyState) {
  start();
  show("mind");
  ASSERT_TRUE(driver_->wait_true("document.getElementById('mindEmpty').hidden === false"));
  screenshots("mind-map-empty", "document.getElementById('mindEmpty').hidden === false");
}

TEST_F(ViewsWebDriver, MeetingListOpensAStoredMeetingAndARenameIsWrittenToItsFile) {
  const fs::path file = account_dir() / "meetings" / "m1.json";
  // Braces decide the shape in nlohmann::json: a list of pairs that each begin with a string
  // becomes an object. The extra braces around the topic therefore make a list of one topic, and
  // those around the action item a list of one string.
  const Json notes = {{"title", "Weekly budget sync"},
                      {"tldr", "Budget is 5% over; the review moves to Thursday."},
                      {"summary", "The team went through the quarter's numbers."},
                      {"key_topics", {{{"heading", "Budget"}, {"points", {"5% over plan"}}}}},
                      {"action_items", {"Bea sends the revised sheet"}}};
  const Json segments =
      Json::array({{{"t_ms", 0}, {"speaker", "you"}, {"text", "Shall we start with the budget?"}},
                   {{"t_ms", 7000}, {"speaker", "s1"}, {"text", "We are about five percent over."}},
                   {{"t_ms", 14000}, {"speaker", "others"}, {"text", "<b>Thursday</b> works."}}});
  // Times are in milliseconds: the duration of 1925000 is 32 minutes 5 seconds, and each segment's
  // t_ms is far below it.
  write(file, Json{{"id", "m1"},
                   {"started_at_ms", 1741532640000},
                   {"duration_ms", 1925000},
                   {"language", "en"},
                   {"segments", segments},
                   {"speaker_names", Json::object()},
                   {"notes", notes},
                   {"notes_error", nullptr}}
                  .dump(2));
  start();
  show("meeting");
  ASSERT_TRUE(driver_->wait_true("document.querySelectorAll('#meetingList .mrow').length === 1"));
  driver_->click(driver_->find("#meetingList .mrow"));
  ASSERT_TRUE(driver_->wait_true(
      "document.getElementById('mdTitle').textContent === 'Weekly budget sync' && "
      "!document.getElementById('meetingDetail').hidden"));
  EXPECT_EQ(driver_->execute("return document.getElementById('mdNotes').textContent.includes("
                             "'Bea sends the revised sheet');"),
            Json(true));
  driver_->click(driver_->find(".mtab[data-tab='transcript']"));
  // The third segment's text is "<b>Thursday</b> works."; a b element here would mean that
  // transcript text had been parsed as HTML.
  EXPECT_EQ(driver_->execute("return document.querySelectorAll('#mdTranscript b').length;"),
            Json(0));

  // The name prompt: answered through the driver, as the user types into it. Blocks out of sight
  // skip their layout until a frame has judged them on screen: click once one has been drawn.
  driver_->execute_async(
      "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;");
  driver_->click(driver_->find("#mdTranscript .mseg-rename"));
  // The prompt is a browser dialog outside the page, so scripts cannot reach it; it is handled
  // through WebDriver's alert endpoints of this session.
  const std::string alert = driver_->session_path() + "/alert";
  Json text;
  // Until the prompt is open the driver answers with something other than a string, so the request
  // is repeated. `text` keeps the last answer for the failure message.
  ASSERT_TRUE(testsupport::eventually([&] {
    text = driver_->request("GET", alert + "/text");
    return text.is_string();
  })) << text.dump();
  EXPECT_EQ(text, Json("Who is Speaker 1? (leave empty to reset)"));
  // The text has to be sent before the accept, which closes the prompt and hands the typed value
  // to the page.
  driver_->request("POST", alert + "/text", {{"text", "Bea"}});
  driver_->request("POST", alert + "/accept", Json::object());
  ASSERT_TRUE(driver_->wait_true(
      "document.querySelector('#mdTranscript .mseg-rename').textContent === 'Bea'"));
  // Read once, without a retry: the rename must already be in the file when the page shows the new
  // name. With exceptions off, broken JSON gives a discarded value instead of throwing.
  const Json saved = Json::parse(testsupport::read_file(file), nullptr, false);
  // The name is stored under the speaker's key "s1", beside the segments. The outer parentheses
  // keep the macro from splitting its argument at the comma inside the braces.
  EXPECT_EQ(saved["speaker_names"], (Json{{"s1", "Bea"}})) << saved.dump();

  driver_->click(driver_->find("#mdDelete"));
  confirm_dialog("Delete meeting");
  ASSERT_TRUE(driver_->wait_true("!document.getElementById('meetingIdle').hidden"));
  EXPECT_TRUE(testsupport::eventually([&] { return !fs::exists(file); }));
}

// A stored meeting whose notes failed: "Generate notes" has the backend's language model write
// them, and the detail and the file then hold them.
TEST_F(ViewsWebDriver, GenerateNotesWritesTheNotesOfAMeetingWhoseNotesFailed) {
  const fs::path file = account_dir() / "meetings" / "m2.json";
  const Json segments = Json::array(
      {{{"t_ms", 0}, {"speaker", "you"}, {"text", "Let us plan the garden beds."}},
       {{"t_ms", 6000}, {"speaker", "others"}, {"text", "Tomatoes go by the south wall."}}});
  write(file, Json{{"id", "m2"},
                   {"started_at_ms", 1741532640000},
                   {"duration_ms", 64000},
                   {"language", "en"},
                   {"segments", segments},
                   {"speaker_names", Json::object()},
                   {"notes", nullptr},
                   {"notes_error", "the model was busy"}}
                  .dump(2));
  // Sets the title the fake backend gives the notes. It differs from the "Meeting notes" that the
  // recording test gets without this setting, so the title seen below must come from this call.
  fakes_->configure({{"notes_title", "Garden beds plan"}});
  start();
  show("meeting");
  ASSERT_TRUE(driver_->wait_true("document.querySelectorAll('#meetingList .mrow').length === 1"));
  driver_->click(driver_->find("#meetingList .mrow"));
  // The hint may not exist yet: `?.` then gives undefined, the comparison is false and the wait
  // goes on instead of failing in the script. The text after the colon is the stored notes_error.
  ASSERT_TRUE(
      driver_->wait_true("document.querySelector('#mdNotes .mhint')?.textContent === "
                         "\"Notes couldn't be generated: the model was busy\""));
  driver_->click(driver_->find("#mdNotes .mbtn-primary"));
  ASSERT_TRUE(
      driver_->wait_true("document.getElementById('mdTitle').textContent === 'Garden beds plan' && "
                         "document.getElementById('mdNotes').textContent.includes('TL;DR')"))
      << driver_->execute("return document.getElementById('mdNotes').textContent;").dump();
  const Json saved = Json::parse(testsupport::read_file(file), nullptr, false);
  EXPECT_EQ(saved["notes"]["title"], "Garden beds plan") << saved.dump();
  // Success must also clear the old error, or the file would hold notes and a failure together.
  EXPECT_EQ(saved["notes_error"], nullptr);
  // Exactly one request: opening the meeting asked for no notes by itself, and the click asked
  // once.
  EXPECT_EQ(fakes_->requests("backend", "/v1/notes").size(), 1u);
}

// A top-level window with a title, made by the detector tests' X client; gone when dropped.
class TitledWindow {
 public:
  explicit TitledWindow(const std::string& title) {
    // The client is found from the app's binary, two levels up: a binary at out/bin/app would give
    // out/tests/meetings/meetings_x_windows.
    const fs::path client =
        testsupport::app_binary().parent_path().parent_path() / "tests/meetings/meetings_x_windows";
    // The pipe is the client's standard input, and its output is dropped.
    pipe_ = ::popen((client.string() + " >/dev/null").c_str(), "w");
    if (!pipe_) return;
    std::string hex;
    // The title goes as two hex digits a byte, "We" as 5765, so its spaces cannot split the
    // command line. The unsigned type matters: a negative char would be widened and print more
    // than two digits.
    for (unsigned char c : title) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", c);
      hex += two;
    }
    std::fprintf(pipe_, "net 1 %s\n", hex.c_str());
    // A pipe is buffered: without the flush the command would stay in this process until the
    // window is dropped.
    std::fflush(pipe_);
  }
  // pclose() closes the client's input and then waits for it to exit.
  ~TitledWindow() {
    if (pipe_) ::pclose(pipe_);
  }
  // A copy would close the same pipe twice.
  TitledWindow(const TitledWindow&) = delete;
  TitledWindow& operator=(const TitledWindow&) = delete;
  // Says only that the pipe was opened, not that the window is on screen; the test learns that
  // from the banner.
  bool ok() const { return pipe_ != nullptr; }

 private:
  FILE* pipe_ = nullptr;
};

// The detector leaves calls whose title holds "meet" to the browser extension while auto-record
// is on; the box switched off in the view lets a Zoom meeting be suggested.
TEST_F(ViewsWebDriver, AMeetingWindowOnScreenShowsTheSuggestionBannerAlsoAfterAReload) {
  start({{}, {{"DICTORA_TEST_DETECTOR_PERIOD_MS", "50"}}});
  show("meeting");
  ASSERT_TRUE(driver_->wait_true("document.getElementById('meetingAutoRecord').checked === true"));
  driver_->click(driver_->find("#meetingAutoRecord"));
  const fs::path settings = home_->data_dir() / "settings.json";
  // The file may be caught in the middle of a write, so it is parsed without exceptions and
  // checked to be an object, since value() throws on anything else. A missing key counts as true,
  // still on, and keeps the poll going.
  ASSERT_TRUE(testsupport::eventually([&] {
    const Json s = Json::parse(testsupport::read_file(settings), nullptr, false);
    return s.is_object() && s.value("auto_record_meetings", true) == false;
  })) << testsupport::read_file(settings);
  // Leaving the Meeting view first gives the banner check its meaning: that view can only be
  // visible again because the suggestion brought it up.
  show("home");
  EXPECT_EQ(driver_->execute("return document.getElementById('meetingSuggest').hidden;"),
            Json(true));

  // Created after the setting is saved, and kept open to the end of the test, so the dismissal
  // below is checked with the meeting window still there.
  TitledWindow window("Weekly sync - Zoom Meeting");
  ASSERT_TRUE(window.ok());
  const std::string banner =
      "!document.getElementById('meetingSuggest').hidden && "
      "!document.querySelector('section.view-meeting').hidden && "
      "document.getElementById('meetingSuggestTitle').textContent === 'Weekly sync - Zoom Meeting'";
  ASSERT_TRUE(driver_->wait_true(banner));

  // A fresh page load finds the pending suggestion by asking for it.
  driver_->refresh();
  // The same condition as before the reload, now also waiting for the version label that the new
  // page has to fill in again.
  ASSERT_TRUE(driver_->wait_true(
      "document.getElementById('appVersion').textContent === 'v0.2.4' && " + banner));

  driver_->click(driver_->find("#meetingSuggestDismiss"));
  EXPECT_TRUE(driver_->wait_true("document.getElementById('meetingSuggest').hidden === true"));
  EXPECT_TRUE(testsupport::eventually([&] {
    return driver_->execute_async(
               "return await window.__dictora.invoke('cmd_get_meeting_suggestion');") ==
           Json(nullptr);
  }));
}

// A whole meeting: started from the view, speech on the microphone transcribed live by the fake
// backend, ended from the view, then its notes and transcript opened from the saved file.
TEST_F(ViewsWebDriver, AMeetingRecordedFromTheViewOpensWithItsNotesAndTranscript) {
  ASSERT_TRUE(speech_.made());
  // The answer is fixed, whatever audio arrives: the test covers the way from microphone to
  // transcript, not the recognition.
  fakes_->add_rule({{"path", "/v1/transcribe"},
                    {"require_bearer", true},
                    {"body", {{"text", "We ship the budget review on Friday."}}}});
  start({{}, {{"DICTORA_TEST_MEETING_CHUNK_MS", "2000"}}});
  show("meeting");
  ASSERT_TRUE(driver_->wait_true("!document.getElementById('meetingIdle').hidden"));
  driver_->click(driver_->find("#meetingToggle"));
  ASSERT_TRUE(driver_->wait_true(
      "!document.getElementById('meetingSession').hidden && "
      "!document.getElementById('meetingNavDot').hidden && "
      "document.getElementById('msessionState').textContent.toLowerCase() === 'recording'"));

  // Speech until a chunk has come back as the live transcript.
  const std::string live =
      "[...document.querySelectorAll('#meetingTranscript .mseg-you .mseg-text')].some("
      "(e) => e.textContent === 'We ship the budget review on Friday.')";
  // Each try plays the whole sentence and waits for its end before looking at the page, so the
  // sentence may be spoken several times before its text appears.
  ASSERT_TRUE(testsupport::eventually(
      [&] {
        speech_.play("mic_feed").join();
        return driver_->execute("return " + live + ";") == Json(true);
      },
      60s));
  EXPECT_EQ(driver_->execute(
                "return document.querySelector('#meetingTranscript .mseg-speaker').textContent;"),
            Json("You"));

  driver_->click(driver_->find("#msessionStop"));
  // The detail opens with the notes' title only once the notes have been written, hence the longer
  // limit of 60 seconds.
  ASSERT_TRUE(
      driver_->wait_true("!document.getElementById('meetingDetail').hidden && "
                         "document.getElementById('mdTitle').textContent === 'Meeting notes'",
                         60s));
  EXPECT_TRUE(driver_->wait_true("document.getElementById('meetingNavDot').hidden"));
  EXPECT_EQ(driver_->execute("return document.getElementById('mdNotes').textContent.includes("
                             "'TL;DR');"),
            Json(true));
  driver_->click(driver_->find(".mtab[data-tab='transcript']"));
  EXPECT_EQ(driver_->execute("return document.querySelector('#mdTranscript .mseg-you .mseg-text')"
                             ".textContent;"),
            Json("We ship the budget review on Friday."));

  // The file behind the detail: the meeting that was drawn, with its notes.
  std::vector<fs::path> files;
  // The test does not know the new meeting's file name, so it looks for JSON files and expects
  // exactly one.
  for (const auto& e : fs::directory_iterator(account_dir() / "meetings")) {
    if (e.path().extension() == ".json") files.push_back(e.path());
  }
  ASSERT_EQ(files.size(), 1u);
  const Json saved = Json::parse(testsupport::read_file(files[0]), nullptr, false);
  EXPECT_EQ(saved["notes"]["title"], "Meeting notes") << saved.dump();
  // Compared with the rows on the page rather than a fixed number, because the sentence may have
  // been played more than once.
  EXPECT_EQ(saved["segments"].size(),
            driver_->execute("return document.querySelectorAll('#mdTranscript .mseg').length;"));
  driver_->click(driver_->find("#mdBack"));
  EXPECT_TRUE(driver_->wait_true(
      "document.querySelector('#meetingList .mrow-title')?.textContent === 'Meeting notes'"));
}

}  // namespace
