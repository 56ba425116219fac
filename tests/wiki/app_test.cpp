// The wiki through the real binary and its test socket, with fixture files in a temporary HOME
// (history.json with its daily statistics, meeting files, wiki folders) and the fake backend's
// /v1/notes scripted separately for the plan (max_tokens 900) and the write (max_tokens 4000).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "account/folders.h"
#include "core/timeutil.h"
#include "fakes/fake_services.h"
#include "history/history.h"
#include "support/app_harness.h"
#include "support/faulty_folder.h"

namespace {

namespace fs = std::filesystem;
using testsupport::AppProcess;
using testsupport::eventually;
using testsupport::IpcClient;
using testsupport::Json;
using testsupport::Launch;
using Strings = std::vector<std::string>;

using namespace std::chrono_literals;

// sign_in() and account_dir() both build on this address, so the session the app loads and the
// folder the tests inspect belong to the same account.
constexpr const char* kEmail = "wiki.user@example.org";

// A file that is missing or cannot be opened reads as an empty string, so an exact comparison
// fails on it without an exception. Binary mode keeps line endings as they are on disk.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces whatever the file held. The temporary stream closes at the end of its statement, so the
// bytes are in the file before the next line of a test runs.
void write(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Exactly `n` copies with single spaces between them and none at the end: words(3) is "word word
// word". The exact count matters, because the tests below sit on both sides of the 40 words that
// make a day pending.
std::string words(std::size_t n, const std::string& word = "word") {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += (i ? " " : "") + word;
  return out;
}

// An instant `hour` hours after the local midnight that starts `date`.
std::uint64_t at(const std::string& date, int hour) {
  // The window is dereferenced unchecked, so `date` must be one that local_day_window accepts; the
  // tests pass only strings from day_before_today. Hour 9 adds 32,400,000 ms to the start of the
  // day.
  const auto day = timeutil::local_day_window(date);
  return static_cast<std::uint64_t>(day->start_ms + hour * 3'600'000LL);
}

// Steps back in whole 24-hour spans and then takes the local date: 0 is today, 2 goes back
// 172,800,000 ms. Each call reads the clock anew, so tests that compare one date many times keep
// the string.
std::string day_before_today(int days) {
  return timeutil::local_date(timeutil::now_unix_ms() - days * 86'400'000LL);
}

// `content` is itself JSON text carried as a string, so the app has to parse twice: this envelope
// first, then the plan or the pages inside it. The innermost braces make an object and the next
// level out makes `choices` an array of one.
nlohmann::json chat_reply(const std::string& content) {
  return {{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}};
}

// Input of write_history. `hour` counts from local midnight, as in at(). For a failed dictation
// the text is dropped and an error is stored in its place.
struct Dictation {
  std::string date;
  int hour;
  std::string text;
  bool failed = false;
};

// Shared setup for every test here. The usual order is sign_in(), then the history and wiki files,
// then the scripted answers, then launch(); history.json is only rewritten after the running app
// has been terminated. Assertions look at three sides: the IPC answers and events, the files under
// the temporary HOME, and the requests the fake backend recorded.
class WikiApp : public ::testing::Test {
 protected:
  void SetUp() override {
    fakes_ = std::make_unique<fakes::FakeServices>();
    fs::create_directories(home_.data_dir());
    std::ofstream(home_.data_dir() / ".autostart_initialized") << "1";
  }

  // Call this before any file of the account is written: it sets the flag that account_dir()
  // reads, and a history written earlier would land in the signed-out folder. It also has to come
  // before launch(), so that the session file is there when the app starts.
  void sign_in() {
    fakes_->add_user(kEmail, "correct horse battery");
    const auto tokens = fakes_->control("POST", "tokens", {{"email", kEmail}});
    std::ofstream(home_.data_dir() / "session.json")
        << nlohmann::json{{"refresh_token", tokens["refresh_token"]}, {"email", kEmail}}.dump();
    signed_in_ = true;
  }

  // Follows what sign_in() did in the test, not what the app does later. After a cmd_logout it
  // still names the signed-in account, which is how a test can check where an interrupted run left
  // its files.
  fs::path account_dir() const {
    return account::folders::dir_for(
        home_.data_dir(), signed_in_ ? std::optional<std::string>(kEmail) : std::nullopt);
  }
  fs::path wiki_dir() const { return account_dir() / "wiki"; }

  // history.json of the account: the entries newest first and their daily statistics.
  void write_history(std::vector<Dictation> dictations) {
    // The list was taken by value because it is sorted here, which lets tests pass dictations in
    // any order.
    history::Persisted p;
    std::sort(dictations.begin(), dictations.end(), [](const Dictation& a, const Dictation& b) {
      return at(a.date, a.hour) > at(b.date, b.hour);
    });
    // Ids fall as the entries get older: three dictations get 3, 2, 1 from newest to oldest, and
    // next_id becomes 4. The loop counts `id` down to 0, so next_id is worked out from the size
    // instead.
    std::uint64_t id = dictations.size();
    for (const auto& d : dictations) {
      history::Entry e;
      e.id = id--;
      e.timestamp_unix_ms = at(d.date, d.hour);
      e.duration_ms = 1000;
      // A failed dictation keeps its entry and its id but adds nothing to the day or to the
      // totals, so a day with only failures gets no daily record at all.
      if (d.failed) {
        e.error = "transcription failed";
      } else {
        e.text = d.text;
        e.word_count = history::word_count(d.text);
        // The first success of a date creates its record with zero counts and later ones add to
        // it, so two dictations of 26 and 24 words make a day of 50.
        auto& day = p.daily[d.date];
        day.words += e.word_count;
        day.count += 1;
        day.duration_ms += 1000;
        p.total_success_count += 1;
        p.total_words += e.word_count;
      }
      p.entries.push_back(e);
    }
    p.next_id = dictations.size() + 1;
    write(account_dir() / "history.json", history::to_file_text(p));
  }

  // Null `notes` stand for a meeting whose notes do not exist yet. The file is named after the id.
  void write_meeting(const std::string& id, std::uint64_t started_at_ms, const Json& notes) {
    Json m = {
        {"id", id},         {"started_at_ms", started_at_ms}, {"duration_ms", 60000},
        {"language", "en"}, {"segments", Json::array()},      {"speaker_names", Json::object()},
        {"notes", notes},   {"notes_error", nullptr}};
    write(account_dir() / "meetings" / (id + ".json"), m.dump(2));
  }

  // Returns null after recording a failure when the app opens no socket, so callers assert the
  // result before using it. For a second launch in one test, drop the old client and terminate the
  // app first: the new process is constructed before the old AppProcess object is replaced.
  std::unique_ptr<IpcClient> launch(std::map<std::string, std::optional<std::string>> env = {}) {
    // emplace leaves an existing key alone, so 1 ms is only the default and a test can pass its
    // own back-off, as the one with 60000 does.
    env.emplace("DICTORA_TEST_WIKI_BACKOFF_MS", "1");
    app_ = std::make_unique<AppProcess>(home_, Launch{{"--autostart"}, env});
    if (!app_->wait_socket()) {
      ADD_FAILURE() << "no test socket; stderr:\n" << app_->stderr_text();
      return nullptr;
    }
    return IpcClient::connect(home_.socket_path());
  }

  // `hold`: the answer waits until the test releases that name (tests/fakes/README.md).
  void script(std::uint32_t max_tokens, const std::string& content, int times = -1,
              int delay_ms = 0, const std::string& hold = "") {
    // The token limit is what tells the two kinds of request apart, since both go to the same
    // path: 900 matches a plan and 4000 a write.
    nlohmann::json rule = {{"path", "/v1/notes"},
                           {"json", {{"max_tokens", max_tokens}}},
                           {"body", chat_reply(content)}};
    // Fields left at their defaults are not sent, so a rule without `times` has no limit. Tests
    // that need a special first answer add a rule with times = 1 ahead of the unlimited one.
    if (times > 0) rule["times"] = times;
    if (delay_ms > 0) rule["delay_ms"] = delay_ms;
    if (!hold.empty()) rule["hold"] = hold;
    fakes_->add_rule(rule);
  }
  // Here `body` goes out as plain text with no chat envelope. The app repeats it after the status
  // in its error, so tests use distinct bodies to tell which reply was reported.
  void script_status(std::uint32_t max_tokens, int status, const std::string& body,
                     int times = -1) {
    nlohmann::json rule = {{"path", "/v1/notes"},
                           {"json", {{"max_tokens", max_tokens}}},
                           {"status", status},
                           {"body", body}};
    if (times > 0) rule["times"] = times;
    fakes_->add_rule(rule);
  }
  // The recorded requests of one kind, used both to count them and to read the prompt that was
  // sent.
  nlohmann::json notes(std::uint32_t max_tokens) const {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& r : fakes_->requests("backend", "/v1/notes")) {
      // The type check comes first so that a request whose body was not a JSON object is passed
      // over before its limit is looked up.
      if (r["json"].is_object() && r["json"]["max_tokens"] == max_tokens) out.push_back(r);
    }
    return out;
  }
  // Counts what this one client has received. An event sent before the client connected is not
  // among them.
  std::size_t events_named(const IpcClient& ipc, const std::string& name) const {
    std::size_t n = 0;
    for (const auto& e : ipc.events()) n += e.value("event", "") == name ? 1 : 0;
    return n;
  }
  // Counts matching lines, not matches within a line. The log outlives a restart in the same HOME,
  // so after a second launch the count includes lines of the first. Callers poll it with
  // eventually() because a line may show up later than the answer it belongs to.
  std::size_t log_count(const std::string& text) const {
    std::size_t n = 0;
    for (const auto& line : testsupport::log_lines(home_))
      n += line.find(text) != std::string::npos;
    return n;
  }

  // Members are destroyed in reverse order, so the app goes first, then the fake services it talks
  // to, and the temporary HOME last.
  testsupport::TempHome home_;
  std::unique_ptr<fakes::FakeServices> fakes_;
  std::unique_ptr<AppProcess> app_;
  bool signed_in_ = false;
};

// The slug and tags are deliberately not in stored form: "Garden Plan" must become garden-plan and
// "#Garden" must become garden. The body links to a page that no test creates, and the link must
// survive as written.
const std::string kWritePages =
    R"({"pages": [{"slug": "Garden Plan", "title": "Garden plan", "type": "project", "tags": ["#Garden", "Home"], "summary": "Raised beds for the spring.", "body": "Beds by the fence. See [[budget-review]]."}], "log_entry": "Added the garden plan."})";

// Covers the commands that need no backend: graph, page, status and delete, on hand-written files
// that are partly irregular. The replies are compared as dumped text, so the order of the keys is
// checked along with the values.
TEST_F(WikiApp, Commands_OnAFixtureWiki) {
  const std::string old_day = day_before_today(3);
  // Today has 100 words and the old day 45, yet only the old day is pending: the current day is
  // left out however much was said.
  write_history({{old_day, 9, words(45)}, {day_before_today(0), 9, words(100)}});
  // The link is written with a capital S and must still resolve to sleep.md.
  write(wiki_dir() / "pages" / "morning-routine.md",
        "---\ntitle: Morning routine\ntype: habit\ntags: [health]\nsummary: Up early.\n"
        "updated: 2025-03-02\nsources: [2025-03-01]\n---\n\nWake at six, then [[Sleep]].\n");
  // Without front matter the title falls back to the file name and the kind to concept. The link
  // has a label after the bar, and the part before the bar is the target.
  write(wiki_dir() / "pages" / "sleep.md",
        "No front matter; back to [[morning-routine|mornings]].");
  // A file name that is not in slug form is listed in the graph but cannot be opened or deleted by
  // name, as the page and delete calls below show.
  write(wiki_dir() / "pages" / "My Notes.md", "notes");
  std::string log;
  for (int i = 1; i <= 8; ++i)
    log += "## [2025-03-0" + std::to_string(i) + "] ingest | e" + std::to_string(i) + "\n";
  write(wiki_dir() / "log.md", log);
  auto ipc = launch();
  ASSERT_TRUE(ipc);

  const Json graph = ipc->ok("cmd_wiki_graph");
  EXPECT_EQ(
      graph["nodes"].dump(),
      R"([{"slug":"My Notes","title":"My Notes","kind":"concept","tags":[],"words":1,"degree":0},)"
      R"({"slug":"morning-routine","title":"Morning routine","kind":"habit","tags":["health"],"words":5,"degree":1},)"
      R"({"slug":"sleep","title":"sleep","kind":"concept","tags":[],"words":6,"degree":1}])");
  // The numbers are positions in `nodes`: 1 is morning-routine and 2 is sleep. The two pages link
  // to each other, but that makes one edge, and each has degree 1.
  EXPECT_EQ(graph["edges"].dump(), R"([{"a":1,"b":2}])");

  EXPECT_EQ(
      ipc->ok("cmd_wiki_page", {{"slug", "Morning Routine"}}).dump(),
      R"({"slug":"morning-routine","title":"Morning routine","kind":"habit","tags":["health"],)"
      R"("summary":"Up early.","sources":["2025-03-01"],"updated":"2025-03-02",)"
      R"("body":"Wake at six, then [[Sleep]]."})");
  EXPECT_EQ(ipc->err("cmd_wiki_page", {{"slug", "My Notes"}}), "page not found");
  EXPECT_EQ(ipc->err("cmd_wiki_page", {{"slug", ""}}), "page not found");
  EXPECT_EQ(ipc->err("cmd_wiki_page", Json::object()),
            "invalid args `slug` for command `cmd_wiki_page`: command cmd_wiki_page missing "
            "required key slug");

  // Of the eight log lines the last five come back, newest first: e8 down to e4.
  EXPECT_EQ(
      ipc->ok("cmd_wiki_status").dump(),
      R"({"pages":3,"pending":[")" + old_day +
          R"("],"log_tail":["## [2025-03-08] ingest | e8","## [2025-03-07] ingest | e7",)"
          R"("## [2025-03-06] ingest | e6","## [2025-03-05] ingest | e5","## [2025-03-04] ingest | e4"]})");

  // Deleting answers null whether or not anything was removed. This call leaves the file in place,
  // and the repeated delete of Sleep further down succeeds as well.
  EXPECT_TRUE(ipc->ok("cmd_wiki_delete_page", {{"slug", "My Notes"}}).is_null());
  EXPECT_TRUE(fs::exists(wiki_dir() / "pages" / "My Notes.md"));
  EXPECT_TRUE(ipc->ok("cmd_wiki_delete_page", {{"slug", "Sleep"}}).is_null());
  EXPECT_FALSE(fs::exists(wiki_dir() / "pages" / "sleep.md"));
  EXPECT_TRUE(ipc->ok("cmd_wiki_delete_page", {{"slug", "Sleep"}}).is_null());
  EXPECT_EQ(ipc->ok("cmd_wiki_graph")["edges"].dump(), "[]");

  // A log with a byte that is not UTF-8 anywhere in it, even far before its last lines, has no
  // tail.
  write(wiki_dir() / "log.md", "## [2025-02-28] ingest | caf\xC3\n" + log);
  EXPECT_EQ(ipc->ok("cmd_wiki_status")["log_tail"].dump(), "[]");

  // A missing wiki folder is no error.
  fs::remove_all(wiki_dir());
  // The pending day comes from the history and not from the wiki, so it is still reported with the
  // whole folder gone.
  EXPECT_EQ(ipc->ok("cmd_wiki_status").dump(),
            R"({"pages":0,"pending":[")" + old_day + R"("],"log_tail":[]})");
  EXPECT_EQ(ipc->ok("cmd_wiki_graph").dump(), R"({"nodes":[],"edges":[]})");
  EXPECT_EQ(ipc->err("cmd_wiki_page", {{"slug", "sleep"}}), "page not found");
  EXPECT_TRUE(ipc->ok("cmd_wiki_delete_page", {{"slug", "sleep"}}).is_null());
  EXPECT_TRUE(fakes_->requests("backend", "/v1/notes").empty());
}

// One pending day through plan and write, with the page, log and state files and both prompts
// compared in full. A changed space or line break in any of them fails here.
TEST_F(WikiApp, OneDayEndToEnd_ExactFiles) {
  sign_in();
  const std::string day = day_before_today(2);
  // The two good dictations have 26 and 24 words, so neither reaches 40 alone but the day has 50.
  // The failed one and today's must not appear in the material.
  write_history({{day, 10, "Call the bank about the loan. " + words(20, "bank")},
                 {day, 9, "Sketch the garden plan. " + words(20, "garden")},
                 {day, 11, "lost words", true},
                 {day_before_today(0), 9, words(60, "today")}});
  script(
      900,
      R"({"read_slugs": [], "new_pages": [{"slug": "Garden Plan", "title": "Garden plan", "type": "project"}]})");
  script(4000, kWritePages);
  auto ipc = launch();
  ASSERT_TRUE(ipc);

  EXPECT_EQ(ipc->ok("cmd_wiki_ingest_now"), "processed 1 day");
  const Json updated = ipc->wait_event("wiki-updated");
  ASSERT_FALSE(updated.is_null());
  EXPECT_EQ(updated["payload"], "");

  // `updated` and `sources` carry the day that was ingested, not the day the ingest ran.
  EXPECT_EQ(slurp(wiki_dir() / "pages" / "garden-plan.md"),
            "---\ntitle: Garden plan\ntype: project\ntags: [garden, home]\n"
            "summary: Raised beds for the spring.\nupdated: " +
                day + "\nsources: [" + day +
                "]\n---\n\nBeds by the fence. See [[budget-review]].\n");
  EXPECT_EQ(slurp(wiki_dir() / "log.md"), "## [" + day + "] ingest | Added the garden plan.\n");
  EXPECT_EQ(slurp(wiki_dir() / "state.json"),
            "{\n  \"processed_dates\": [\n    \"" + day + "\"\n  ]\n}");

  // Newest first: the dictation of hour 10 comes before that of hour 9, and each is followed by a
  // blank line, the last one included.
  const std::string material = "Call the bank about the loan. " + words(20, "bank") + "\n\n" +
                               "Sketch the garden plan. " + words(20, "garden") + "\n\n";
  const auto plan = notes(900);
  const auto written = notes(4000);
  ASSERT_EQ(plan.size(), 1u);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(plan[0]["json"]["messages"][1]["content"],
            "WIKI CATALOG:\n(the wiki is empty \u2014 this is the first ingest)\n\nDAY " + day +
                " MATERIAL:\n" + material);
  // The write prompt repeats the catalog and the material and adds the outcome of the plan. The
  // planned slug already appears in stored form, as garden-plan.
  EXPECT_EQ(written[0]["json"]["messages"][1]["content"],
            "WIKI CATALOG:\n(the wiki is empty \u2014 this is the first ingest)\n\n"
            "PAGES TO UPDATE (current content):\n(no existing pages selected)\n"
            "NEW PAGES PLANNED: [[garden-plan]]\n\nDAY " +
                day + " MATERIAL:\n" + material);
  EXPECT_TRUE(plan[0]["headers"]["authorization"].get<std::string>().starts_with("Bearer "));
  EXPECT_TRUE(eventually([&] { return log_count("INFO quorbin::ipc: wiki ingest") == 1; }));

  // Processed: nothing more to do, no further request, no event.
  EXPECT_EQ(ipc->ok("cmd_wiki_ingest_now"), "up to date");
  // Still the plan and the write of the first run, so the second run sent nothing.
  EXPECT_EQ(fakes_->requests("backend", "/v1/notes").size(), 2u);
  EXPECT_EQ(ipc->ok("cmd_wiki_status")["pending"].dump(), "[]");
}

// The key topic is there to be ignored: its text must stay out of the material, and the exact
// comparison in the test below would catch it.
Json meeting_notes(const std::string& title, const std::string& tldr, const std::string& summary,
                   const Strings& actions) {
  return {{"title", title},
          {"tldr", tldr},
          {"summary", summary},
          {"key_topics", {{{"heading", "Left out"}, {"points", {"not material"}}}}},
          {"action_items", actions}};
}

// A day mixing one dictation with meetings of several kinds. The dictation has 43 words and so
// makes the day pending by itself.
TEST_F(WikiApp, DayWithMeetings_TheirNotesFollowTheDictationsInPlanAndWrite) {
  sign_in();
  const std::string day = day_before_today(2);
  const std::string other_day = day_before_today(3);
  write_history({{day, 9, "Plan the quarter. " + words(40, "plan")}});
  write_meeting("budget-review", at(day, 8),
                meeting_notes("Budget review", "Cut travel.", "We went through the budget.",
                              {"Send the sheet", "Book the room"}));
  write_meeting("design-sync", at(day, 15),
                meeting_notes("Design sync", "Ship the beta.", "Beta on Friday.", {}));
  write_meeting("no-notes-yet", at(day, 12), nullptr);
  // Cut off in the middle of the JSON. One unreadable meeting file must not stop the day or hide
  // the other meetings.
  write(account_dir() / "meetings" / "broken.json", "{\"id\": \"broken\", ");
  // A meeting alone never makes its day pending.
  write_meeting("other-day", at(other_day, 10),
                meeting_notes("Other day", "Elsewhere.", "Not this day.", {"Nothing"}));
  script(900, R"({"read_slugs": [], "new_pages": []})");
  script(4000, kWritePages);
  auto ipc = launch();
  ASSERT_TRUE(ipc);

  EXPECT_EQ(ipc->ok("cmd_wiki_ingest_now"), "processed 1 day");
  // The dictations, then the day's meetings that have notes, newest first.
  const std::string material = "Plan the quarter. " + words(40, "plan") + "\n\n" +
                               "MEETING: Design sync\nShip the beta.\nBeta on Friday.\n\n" +
                               "MEETING: Budget review\nCut travel.\nWe went through the budget.\n"
                               "- action: Send the sheet\n- action: Book the room\n\n";
  const auto plan = notes(900);
  const auto written = notes(4000);
  ASSERT_EQ(plan.size(), 1u);
  ASSERT_EQ(written.size(), 1u);
  const std::string plan_text = plan[0]["json"]["messages"][1]["content"];
  const std::string write_text = written[0]["json"]["messages"][1]["content"];
  // Matching from the DAY header to the very end fixes the order and also shows that nothing else
  // got in, such as the meeting without notes or the one of the other day.
  EXPECT_TRUE(plan_text.ends_with("\n\nDAY " + day + " MATERIAL:\n" + material)) << plan_text;
  EXPECT_TRUE(write_text.ends_with("\n\nDAY " + day + " MATERIAL:\n" + material)) << write_text;
  EXPECT_EQ(slurp(wiki_dir() / "state.json"),
            "{\n  \"processed_dates\": [\n    \"" + day + "\"\n  ]\n}");
  EXPECT_EQ(ipc->ok("cmd_wiki_status")["pending"].dump(), "[]");
}

// Two launches on one HOME: first a single 429 that a retry overcomes, then a series that outlasts
// the retries.
TEST_F(WikiApp, RateLimits_RetryWithBackOffLines) {
  sign_in();
  const std::string day = day_before_today(2);
  write_history({{day, 10, words(50)}});
  script_status(900, 429, "busy", 1);
  // A plan that says skip ends the day without a write request, which is why no answer for 4000 is
  // scripted. The day still counts as processed and gets its log line.
  script(900, R"({"skip": true})");
  auto ipc = launch();
  ASSERT_TRUE(ipc);
  EXPECT_EQ(ipc->ok("cmd_wiki_ingest_now"), "processed 1 day");
  EXPECT_EQ(notes(900).size(), 2u);
  EXPECT_TRUE(eventually([&] {
    return log_count("DEBUG quorbin::wiki: wiki LLM rate-limited; backing off attempt=1") == 1;
  }));
  EXPECT_EQ(slurp(wiki_dir() / "log.md"),
            "## [" + day + "] ingest | skipped \u2014 nothing worth keeping\n");

  // Four in a row: three back-offs, then the fourth reply's error; the day stays pending.
  const std::string next = day_before_today(1);
  // The client and the app go before the history is replaced, so the next process starts from the
  // new file.
  ipc.reset();
  app_->terminate();
  // The older day is kept in the history but is already in state.json, so only `next` is left to
  // ingest.
  write_history({{day, 10, words(50)}, {next, 10, words(50)}});
  fakes_->clear_rules();
  fakes_->clear_requests();
  // Each reply has its own body and is served once, so "r4" in the error shows that the last reply
  // is the one reported.
  for (int i = 1; i <= 4; ++i) script_status(900, 429, "r" + std::to_string(i), 1);
  ipc = launch();
  ASSERT_TRUE(ipc);
  EXPECT_EQ(ipc->err("cmd_wiki_ingest_now"), next + ": wiki API 429 Too Many Requests: r4");
  EXPECT_EQ(notes(900).size(), 4u);
  for (int attempt = 1; attempt <= 3; ++attempt) {
    EXPECT_TRUE(eventually([&] {
      // The first launch already logged one attempt=1 line to the same log, hence two of those and
      // one each of attempts 2 and 3.
      return log_count("wiki LLM rate-limited; backing off attempt=" + std::to_string(attempt)) ==
             (attempt == 1 ? 2u : 1u);
    })) << attempt;
  }
  EXPECT_TRUE(eventually([&] { return log_count("WARN quorbin::ipc: wiki ingest failed") == 1; }));
  EXPECT_EQ(ipc->ok("cmd_wiki_status")["pending"].dump(), "[\"" + next + "\"]");
}

// Ingestion runs wait on the wiki's own thread: runs queued behind a rate-limited one, more of
// them than the shared pool has workers, leave every other page command free to answer.
TEST_F(WikiApp, RunsWaitingOnABackOff_HoldNoPoolWorker) {
  sign_in();
  write_history({{day_before_today(2), 10, words(50)}, {day_before_today(0), 9, words(10)}});
  script_status(900, 429, "busy");
  // A minute of back-off keeps the first run waiting for as long as the checks below take.
  auto ipc = launch({{"DICTORA_TEST_WIKI_BACKOFF_MS", "60000"}});
  ASSERT_TRUE(ipc);
  // The timed commands get a connection of their own, apart from the one with 17 unanswered runs.
  auto other = IpcClient::connect(home_.socket_path());
  ASSERT_TRUE(other);
  const std::vector<std::pair<std::string, Json>> commands = {
      {"cmd_history_totals", Json::object()},
      {"cmd_read_log", {{"lines", 20}}},
      {"cmd_summarize_week", Json::object()},
  };
  // The same commands are tried once with nothing queued, so a failure later on points to the
  // waiting runs and not to the commands.
  for (const auto& [name, args] : commands) EXPECT_TRUE(other->command(name, args).contains("ok"));

  // The pool has at most 16 workers.
  for (int i = 0; i < 17; ++i) ASSERT_NE(ipc->send({{"cmd", "cmd_wiki_ingest_now"}}), 0u);
  ASSERT_TRUE(eventually([&] {
    return log_count("DEBUG quorbin::wiki: wiki LLM rate-limited; backing off attempt=1") == 1;
  }));
  for (const auto& [name, args] : commands) {
    // The limit of one second is far below the back-off, so an answer in time cannot have waited
    // for the run to move on.
    const Json answer = other->command(name, args, 1s);
    EXPECT_TRUE(answer.contains("ok")) << name << " " << answer.dump();
  }
  // One run reached the backend; the other sixteen are still queued behind it.
  EXPECT_EQ(notes(900).size(), 1u);
}

// A run asks for the access token once and uses it for every day. A token that the backend
// refuses midway fails its day like any other failure: the date in the answer and a WARN line.
TEST_F(WikiApp, OneTokenPerRun_ATokenRefusedMidwayFailsItsDay) {
  sign_in();
  fakes_->configure({{"expires_in", 30}});  // short-lived: every ask for a token refreshes it
  const std::string newest = day_before_today(2);
  const std::string middle = day_before_today(3);
  write_history(
      {{newest, 10, words(50)}, {middle, 10, words(50)}, {day_before_today(4), 10, words(50)}});
  script(900, "{}", 1, 1500);  // the newest day's plan answers after the tokens were revoked
  // Every plan after the first needs a bearer token the fake still accepts. The write rule has no
  // such condition, so the newest day can finish although its token was revoked meanwhile.
  fakes_->add_rule({{"path", "/v1/notes"},
                    {"json", {{"max_tokens", 900}}},
                    {"require_bearer", true},
                    {"body", chat_reply("{}")}});
  script(4000, kWritePages);
  auto ipc = launch();
  ASSERT_TRUE(ipc);
  const auto asked = [&] { return fakes_->requests("auth", "/auth/v1/token").size(); };
  // Taken after launch, because starting up may ask for tokens too; only the difference belongs to
  // the run.
  const std::size_t before = asked();

  Json answer;
  // The command blocks until the run ends, so it has its own thread while this one revokes the
  // tokens. Joining comes before `answer` is read.
  std::thread run([&] { answer = ipc->command("cmd_wiki_ingest_now", Json::object(), 60s); });
  // The fake records a request before its delayed answer goes out, so a count of 1 means the first
  // plan is under way and the tokens can be revoked within its 1.5 seconds.
  EXPECT_TRUE(eventually([&] { return notes(900).size() == 1; }));
  fakes_->control("POST", "expire");
  run.join();

  EXPECT_EQ(answer.value("err", Json()),
            middle + ": wiki API 401 Unauthorized: {\"message\": \"invalid token\"}");
  EXPECT_EQ(asked(), before + 1);
  EXPECT_TRUE(eventually(
      [&] { return log_count("WARN quorbin::ipc: wiki ingest failed date=" + middle) == 1; }));
  EXPECT_EQ(slurp(wiki_dir() / "state.json"),
            "{\n  \"processed_dates\": [\n    \"" + newest + "\"\n  ]\n}");
  // Days go newest first and the run stops at the first failure: the newest and the middle day
  // were planned, the oldest was not tried.
  EXPECT_EQ(notes(900).size(), 2u);
  // The run as a whole failed, but the newest day had changed pages by then, so the event is still
  // sent once.
  EXPECT_EQ(events_named(*ipc, "wiki-updated"), 1u);
}

// One app and one pending day serve all the cases. That works because a failed day is not
// recorded, so the next case finds it pending again.
TEST_F(WikiApp, FailedDays_Table) {
  sign_in();
  const std::string day = day_before_today(2);
  write_history({{day, 10, words(50)}});
  auto ipc = launch();
  ASSERT_TRUE(ipc);
  const struct {
    // With a plan status other than 200 the body is sent as the error text and `write` goes
    // unused. The plan "{}" asks for nothing and does not skip, so the run carries on to the
    // write.
    std::string plan_status_body;
    int plan_status;
    std::string write;
    std::string error;
  } cases[] = {
      {"down", 503, "", "wiki API 503 Service Unavailable: down"},
      {"{}", 200, R"({"pages": null})",
       "wiki write parse: invalid type: null, expected a sequence"},
      {"{}", 200, R"({"pages": []})", "wiki write returned no pages"},
  };
  for (const auto& c : cases) {
    // Without this the unlimited rules of the previous case would stay and could answer in place
    // of the new ones.
    fakes_->clear_rules();
    if (c.plan_status == 200) {
      script(900, c.plan_status_body);
      script(4000, c.write);
    } else {
      script_status(900, c.plan_status, c.plan_status_body);
    }
    EXPECT_EQ(ipc->err("cmd_wiki_ingest_now"), day + ": " + c.error);
    EXPECT_FALSE(fs::exists(wiki_dir() / "state.json"));
  }
  EXPECT_EQ(events_named(*ipc, "wiki-updated"), 0u);
}

// Joins the wiki fixture with a parameter, so the test runs once for each kind of fault listed in
// the instantiation below.
class RefusedWikiSave : public WikiApp, public ::testing::WithParamInterface<testsupport::Fault> {};

// A data folder that refuses the page's write: the ingest answers why in the system's words, the
// page keeps its earlier content and the day stays pending.
TEST_P(RefusedWikiSave, RefusedInTheSystemsWordsAndThePageIntact) {
  const testsupport::Fault fault = GetParam();
  std::string why;
  // Where the machine does not allow the isolation, the test is skipped with the reason instead of
  // failing.
  if (!testsupport::FaultyFolder::isolate(&why)) GTEST_SKIP() << why;
  sign_in();
  const std::string day = day_before_today(2);
  write_history({{day, 9, "Sketch the garden plan. " + words(40, "garden")}});
  const std::string earlier = "---\ntitle: Garden plan\n---\n\nThe beds we had.\n";
  // The page exists beforehand and the plan names it, so the refused write is an update with
  // earlier content to lose.
  write(wiki_dir() / "pages" / "garden-plan.md", earlier);
  script(900, R"({"read_slugs": ["garden-plan"], "new_pages": []})");
  script(4000, kWritePages);
  auto ipc = launch();
  ASSERT_TRUE(ipc);
  // Mounted only after the launch and switched to refusing last, so the app starts on a working
  // folder and it is the ingest that meets the fault.
  auto folder = testsupport::FaultyFolder::mount(home_.data_dir(), 512 * 1024, &why);
  ASSERT_NE(folder, nullptr) << why;
  ASSERT_TRUE(folder->refuse(fault));

  EXPECT_EQ(ipc->err("cmd_wiki_ingest_now"), day + ": " + testsupport::reason_of(fault));
  EXPECT_EQ(slurp(wiki_dir() / "pages" / "garden-plan.md"), earlier);
  EXPECT_FALSE(fs::exists(wiki_dir() / "state.json"));
  EXPECT_EQ(ipc->ok("cmd_wiki_status")["pending"], Json::array({day}));
  EXPECT_EQ(events_named(*ipc, "wiki-updated"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Wiki, RefusedWikiSave,
                         ::testing::Values(testsupport::Fault::Full, testsupport::Fault::ReadOnly),
                         [](const auto& info) { return testsupport::case_name(info.param); });

// With no history a signed-out run answers "up to date", so the pending days are looked at before
// the sign-in. With a day of exactly 40 words, the least that counts, the missing sign-in becomes
// an error.
TEST_F(WikiApp, SignedOut_AndNothingPending) {
  const std::string day = day_before_today(2);
  auto ipc = launch();
  ASSERT_TRUE(ipc);
  EXPECT_EQ(ipc->ok("cmd_wiki_ingest_now"), "up to date");
  ipc.reset();
  app_->terminate();
  write_history({{day, 10, words(40)}});
  ipc = launch();
  ASSERT_TRUE(ipc);
  EXPECT_EQ(ipc->err("cmd_wiki_ingest_now"), "not signed in \u2014 open Settings to sign in");
  // The refused run must not leave even an empty wiki folder behind.
  EXPECT_FALSE(fs::exists(wiki_dir()));
  EXPECT_TRUE(fakes_->requests("backend", "/v1/notes").empty());
  EXPECT_EQ(events_named(*ipc, "wiki-updated"), 0u);
}

TEST_F(WikiApp, TwoRunsAtOnce_OnePlanAndOneWritePerDay) {
  sign_in();
  write_history({{day_before_today(2), 10, words(50)}, {day_before_today(3), 10, words(50)}});
  // The delay keeps the run that starts first busy long enough for the other to arrive while it is
  // working.
  script(900, "{}", -1, 300);
  script(4000, kWritePages);
  auto first = launch();
  ASSERT_TRUE(first);
  auto second = IpcClient::connect(home_.socket_path());
  ASSERT_TRUE(second);
  Json a, b;
  std::thread other([&] { b = second->command("cmd_wiki_ingest_now"); });
  a = first->command("cmd_wiki_ingest_now");
  other.join();
  // The run that waited found every day done.
  const std::multiset<std::string> answers = {a.value("ok", Json()).dump(),
                                              b.value("ok", Json()).dump()};
  EXPECT_EQ(answers, (std::multiset<std::string>{"\"processed 2 days\"", "\"up to date\""}));
  EXPECT_EQ(notes(900).size(), 2u);
  EXPECT_EQ(notes(4000).size(), 2u);
  EXPECT_EQ(first->ok("cmd_wiki_status")["pending"].dump(), "[]");
  // The dates are stored oldest first, although the days are worked through newest first.
  EXPECT_EQ(slurp(wiki_dir() / "state.json"), "{\n  \"processed_dates\": [\n    \"" +
                                                  day_before_today(3) + "\",\n    \"" +
                                                  day_before_today(2) + "\"\n  ]\n}");
}

TEST_F(WikiApp, AccountChangesDuringARun_TheRunEndsAndCountsTheDaysDone) {
  sign_in();
  const std::string newer = day_before_today(2);
  const std::string older = day_before_today(3);
  write_history({{newer, 10, words(50)}, {older, 10, words(50)}});
  // Three seconds leave room to log out between the request and its answer. The unlimited rule
  // after it would answer a plan for the older day, so a run that wrongly went on would show up in
  // the counts below.
  script(900, "{}", 1, 3000);  // the first plan answers while the account changes
  script(900, "{}");
  script(4000, kWritePages);
  auto run = launch();
  ASSERT_TRUE(run);
  auto other = IpcClient::connect(home_.socket_path());
  ASSERT_TRUE(other);
  Json answer;
  std::thread ingest([&] { answer = run->command("cmd_wiki_ingest_now", Json::object(), 60s); });
  // Logging out only once the first plan has been received puts the change in the middle of a day,
  // not before the run.
  EXPECT_TRUE(eventually([&] { return notes(900).size() == 1; }));
  EXPECT_TRUE(other->ok("cmd_logout").is_null());
  ingest.join();
  EXPECT_EQ(answer.value("ok", Json()), "processed 1 day");
  // The day under way finished in the account it started in; the next one was left for later.
  EXPECT_EQ(slurp(wiki_dir() / "state.json"),
            "{\n  \"processed_dates\": [\n    \"" + newer + "\"\n  ]\n}");
  EXPECT_EQ(notes(900).size(), 1u);
  EXPECT_EQ(notes(4000).size(), 1u);
  // Nothing of the run may spill into the account that is active after the logout.
  EXPECT_FALSE(fs::exists(home_.data_dir() / "accounts" / "signed-out" / "wiki"));
}

// Shortens the schedule of the daily ingest to a first run after 3 seconds and then one every 200
// ms, so a test can watch several runs.
class WikiDaily : public WikiApp {
 protected:
  std::unique_ptr<IpcClient> launch_daily() {
    return launch({{"DICTORA_TEST_DAILY_WIKI_FIRST_MS", "3000"},
                   {"DICTORA_TEST_DAILY_WIKI_EVERY_MS", "200"}});
  }
};

TEST_F(WikiDaily, YesterdayTooShort_NothingToDo) {
  sign_in();
  // Yesterday is one word short of 40. The day before has plenty and is pending, but the daily run
  // considers yesterday alone.
  write_history({{day_before_today(1), 10, words(39)}, {day_before_today(2), 10, words(80)}});
  auto ipc = launch_daily();
  ASSERT_TRUE(ipc);
  // Two such lines show that the schedule goes on after a run that found nothing.
  EXPECT_TRUE(
      eventually([&] { return log_count("daily wiki ingest msg=\"nothing to do\"") >= 2; }, 60s));
  EXPECT_TRUE(fakes_->requests("backend", "/v1/notes").empty());
  EXPECT_FALSE(fs::exists(wiki_dir() / "state.json"));
}

TEST_F(WikiDaily, YesterdayPending_IngestedOnce) {
  sign_in();
  const std::string yesterday = day_before_today(1);
  write_history({{yesterday, 10, words(50)}, {day_before_today(2), 10, words(80)}});
  // The run's first request waits until this test listens: a loaded machine may start the binary
  // slower than the first run comes, and an event sent before the connection reaches no one.
  script(900, "{}", 1, 0, "listening");
  script(900, "{}");
  script(4000, kWritePages);
  auto ipc = launch_daily();
  ASSERT_TRUE(ipc);
  // launch_daily() has returned a connected client by now, so the event of the held run cannot be
  // missed.
  fakes_->release("listening");
  const Json updated = ipc->wait_event("wiki-updated", 0, 60s);
  ASSERT_FALSE(updated.is_null());
  EXPECT_EQ(updated["payload"], "");
  EXPECT_TRUE(
      eventually([&] { return log_count("daily wiki ingest msg=\"updated 1 pages\"") == 1; }, 60s));
  // Waiting for two later runs before counting requests gives a repeated ingest of the same day
  // the chance to show itself.
  EXPECT_TRUE(
      eventually([&] { return log_count("daily wiki ingest msg=\"nothing to do\"") >= 2; }, 60s));
  EXPECT_EQ(notes(900).size(), 1u);
  EXPECT_EQ(notes(4000).size(), 1u);
  EXPECT_EQ(slurp(wiki_dir() / "state.json"),
            "{\n  \"processed_dates\": [\n    \"" + yesterday + "\"\n  ]\n}");
  // The older day is left to a manual run.
  EXPECT_EQ(ipc->ok("cmd_wiki_status")["pending"].dump(), "[\"" + day_before_today(2) + "\"]");
}

}  // namespace
