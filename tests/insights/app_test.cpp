// Insights through the real binary and its test socket, with history.json written into the
// account folder before launch and the fake backend on loopback: every command's answers and
// error texts, the exact bytes sent to /v1/coach and /v1/summarize, the cache, the tolerance of
// each file, damaged files kept aside, and the daily coach run.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "account/folders.h"
#include "core/fileio.h"
#include "core/jsonio.h"
#include "core/timeutil.h"
#include "fakes/fake_services.h"
#include "history/history.h"
#include "insights/coach.h"
#include "insights/summaries.h"
#include "support/app_harness.h"
#include "support/faulty_folder.h"

namespace {

namespace fs = std::filesystem;
using fakes::g_fakes;
using nlohmann::json;
using testsupport::AppProcess;
using testsupport::IpcClient;
using testsupport::Json;
using testsupport::Launch;

// Registered while globals are initialised, before the tests run. The test framework owns the
// object and deletes it, so nothing here may free it.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new fakes::FakesEnvironment);

// Used for the fake user, the session file and the account folder. They must agree, or the
// application would look in another folder than the one the test filled.
constexpr const char* kEmail = "coach@example.org";
constexpr std::uint64_t kHourMs = 3'600'000;

// Cast to the unsigned type that entries use for their timestamps.
std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(timeutil::now_unix_ms());
}

// Passing 0 for words means that they are counted from the text. Any other number is stored as it
// is, whatever the text holds.
history::Entry success(std::uint64_t ts, std::string text, std::uint64_t words = 0) {
  history::Entry e;
  e.timestamp_unix_ms = ts;
  // Reads text, so it must come before the move below.
  e.word_count = words == 0 ? history::word_count(text) : words;
  e.text = std::move(text);
  return e;
}

// Has no text and no words. The tests mix such entries in to show that they are skipped.
history::Entry failure(std::uint64_t ts) {
  history::Entry e;
  e.timestamp_unix_ms = ts;
  e.error = "network error";
  return e;
}

std::string today_text() {
  return timeutil::local_date(timeutil::now_unix_ms());
}

// Joins with single blanks and leaves none at the end: 3 gives "word word word", and 0 gives an
// empty string.
std::string repeat_words(int n, std::string_view word = "word") {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i ? " " : "") + std::string(word);
  return s;
}

// Order matters for the users of this fixture: sign in first, then write the history, then launch.
// write_history picks its folder by whether the sign-in has happened, and the files must lie there
// before the application reads them.
class InsightsApp : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(g_fakes, nullptr);
    // The fakes are one shared object for all tests, so users, rules and recorded requests of the
    // previous test must go first.
    g_fakes->reset();
    fs::create_directories(home_.data_dir());
    std::ofstream(home_.data_dir() / ".autostart_initialized") << "1";
  }

  fakes::FakeServices& fakes() { return *g_fakes; }

  // The folder of the account that will be signed in at launch (or of nobody).
  fs::path account_dir(bool signed_in) const {
    // Asks the application's own folder function, so the tests do not repeat how an address
    // becomes a folder name.
    return account::folders::dir_for(home_.data_dir(),
                                     signed_in ? std::optional<std::string>(kEmail) : std::nullopt);
  }

  void sign_in_before_launch() {
    fakes().add_user(kEmail, "correct horse battery");
    // The user has to exist before tokens can be made for it. The refresh token goes into the
    // session file, from which the launched application is signed in without a login.
    const auto tokens = fakes().control("POST", "tokens", json{{"email", kEmail}});
    const auto path = home_.data_dir() / "session.json";
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // when its mode is narrowed to the owner.
    std::ofstream(path) << json{
        {"refresh_token", tokens["refresh_token"]},
        {"email", kEmail}}.dump();
    ::chmod(path.c_str(), 0600);
    // Switches write_history over to the account's folder.
    signed_in_ = true;
  }

  // Writes history.json (entries newest first) into the account folder.
  void write_history(std::vector<history::Entry> entries) {
    history::Persisted p;
    // The newest entry comes first and gets the highest id: three entries are numbered 3, 2, 1 and
    // next_id becomes 4.
    std::uint64_t id = entries.size();
    for (auto& e : entries) e.id = id--;
    // Read before the entries are moved away on the next line.
    p.next_id = entries.size() + 1;
    p.entries = std::move(entries);
    write_file(account_dir(signed_in_) / "history.json", history::to_file_text(p));
  }

  // Makes missing parent folders, since an account folder need not exist before the first launch.
  // Binary mode keeps the bytes as given.
  void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }

  std::string read(const fs::path& path) { return testsupport::read_file(path); }

  // The suite runs with TZ=UTC, which the application inherits.
  IpcClient& launch(std::map<std::string, std::optional<std::string>> env = {}) {
    // Assigning replaces the process of an earlier launch in the same test. Such a test terminates
    // the old one itself before it changes the files.
    app_ = std::make_unique<AppProcess>(home_, Launch{.args = {"--autostart"}, .env = env});
    EXPECT_TRUE(app_->wait_socket()) << app_->stderr_text();
    ipc_ = IpcClient::connect(home_.socket_path());
    // There is no client to return a reference to, so this throws and ends the test with the
    // process's error output.
    if (!ipc_) throw std::runtime_error("no test socket:\n" + app_->stderr_text());
    return *ipc_;
  }

  // The requests that the fake backend recorded for one path, oldest first.
  json requests(const std::string& path) { return fakes().requests("backend", path); }

  std::vector<fs::path> set_aside(const fs::path& dir, const std::string& name) {
    std::vector<fs::path> out;
    // With an error code, a folder that does not exist gives an empty result instead of an
    // exception.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
      if (e.path().filename().string().starts_with(name + ".bad-")) out.push_back(e.path());
    return out;
  }

  bool log_has(std::string_view needle) {
    // Polls because the log is written by another process, some time after the call that caused
    // it.
    return testsupport::eventually([&] {
      for (const auto& l : testsupport::log_lines(home_))
        if (l.find(needle) != std::string::npos) return true;
      return false;
    });
  }

  // Members are destroyed in reverse order: the connection closes first, then the process goes,
  // and only then its home folder.
  testsupport::TempHome home_;
  std::unique_ptr<AppProcess> app_;
  std::unique_ptr<IpcClient> ipc_;
  bool signed_in_ = false;
};

// ---- filler timeline and vocabulary ----

TEST_F(InsightsApp, FillerTimelineAndVocabulary_ComeFromTheStoredHistory) {
  // 1,700,000,000,000 ms is 2023-11-14 in UTC.
  write_history({success(1'700'000'300'000, "newest, after the window"), failure(1'700'000'200'000),
                 success(1'700'000'100'000, "so like " + repeat_words(998, "rain"), 1000),
                 success(1'700'000'000'000, "um, you know " + repeat_words(997), 1000)});
  auto& ipc = launch();
  // The two older successes have 1000 words each and fill one window of 2000. Four fillers in 2000
  // words are 2.0 per thousand. The window ends at the second one's time, 1700000100 s; the newest
  // four words do not fill a window and give no point. Comparing the dump also fixes the key
  // order.
  EXPECT_EQ(ipc.ok("cmd_filler_timeline").dump(),
            R"([{"index":1,"end_unix":1700000100,"end_date":"2023-11-14","words":2000,)"
            R"("transcripts":2,"total":4,"rate":2.0,"counts":[)"
            R"({"word":"um","count":1,"alternative":"Pause silently instead )"
            "\u2014"
            R"( a beat )"
            R"(of silence sounds more confident than a filler."},)"
            R"({"word":"like","count":1,"alternative":"Use 'such as' for examples, or just )"
            R"(drop it: 'it's like good' )"
            "\u2192"
            R"( 'it's good'."},)"
            R"({"word":"so","count":1,"alternative":"Lead with your point, or use )"
            R"('therefore' / 'as a result' to connect ideas."},)"
            R"({"word":"you know","count":1,"alternative":"Drop it, or ask a real check: )"
            R"('does that make sense?'"}]}])");
  const auto vocab = ipc.ok("cmd_vocabulary");
  EXPECT_EQ(vocab["window_words"], 1000);
  // 1000 + 1000 + 4 words, the failure adding none. Only the two full windows of 1000 are listed;
  // the four words left over make no third.
  EXPECT_EQ(vocab["total_words"], 2004);
  EXPECT_EQ(vocab["windows"].size(), 2u);
  EXPECT_EQ(vocab["top_overall"][0], (Json{{"word", "rain"}, {"count", 998}}));
  EXPECT_EQ(vocab["rare_content"][0], "window");
  std::vector<std::string> keys;
  // Walks the keys as they arrived, so the comparison checks their order and not just their
  // presence.
  for (auto it = vocab.begin(); it != vocab.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"total_words", "distinct_words", "used_once", "coverage_50",
                                      "coverage_80", "coverage_90", "windows", "window_words",
                                      "top_content", "top_overall", "rare_content", "curve"}));
}

// ---- coach records: the tolerance tables ----

TEST_F(InsightsApp, CoachFiles_EachCommandAnswersItsOwnTable) {
  // Launched without a sign-in, so all files below belong to the folder used when nobody is signed
  // in. They change while the application runs, and each answer must follow the file's present
  // content.
  auto& ipc = launch();
  const auto dir = account_dir(false);
  // No file.
  EXPECT_TRUE(ipc.ok("cmd_get_cached_language_analysis").is_null());
  // A missing file is not an error for any of these commands: no analysis is null, the lists are
  // empty, and clearing has nothing to do.
  EXPECT_EQ(ipc.ok("cmd_get_coach_history"), json::array());
  EXPECT_EQ(ipc.ok("cmd_get_seen_achievements"), json::array());
  EXPECT_TRUE(ipc.ok("cmd_clear_coach_history").is_null());

  // Invalid for the record.
  write_file(dir / "language.json", R"({"score":"71"})");
  write_file(dir / "coach_history.json", R"([{"score":1}])");
  write_file(dir / "achievements.json", R"(["a",7])");
  // The same kind of damage has three answers: the analysis becomes null, the coach history
  // becomes empty, and only the achievements report an error. Column 6 is where the 7 stands in
  // that file.
  EXPECT_TRUE(ipc.ok("cmd_get_cached_language_analysis").is_null());
  EXPECT_EQ(ipc.ok("cmd_get_coach_history"), json::array());
  EXPECT_EQ(ipc.err("cmd_get_seen_achievements"),
            "invalid type: integer `7`, expected a string at line 1 column 6");

  // Valid, with defaults filled in and unknown keys dropped.
  write_file(dir / "language.json",
             R"({"extra":1,"score":71,"breakdown":{"vocabulary":1,"grammar":2,"fluency":3,)"
             R"("fillers":4,"variety":5},"summary":"ok","top_filler_words":[],"weak_phrases":[],)"
             R"("actionable_advice":[],"encouragement":"go"})");
  write_file(dir / "coach_history.json",
             R"([{"score":1,"date_str":"2026-01-02","generated_at_unix":3,"x":null}])");
  // The absent transcript count, time, suggestions, word count and filler counts come back as
  // zeros and empty lists, after the stored keys. The extra key is gone.
  EXPECT_EQ(ipc.ok("cmd_get_cached_language_analysis").dump(),
            R"({"score":71,"breakdown":{"vocabulary":1,"grammar":2,"fluency":3,"fillers":4,)"
            R"("variety":5},"summary":"ok","top_filler_words":[],"weak_phrases":[],)"
            R"("actionable_advice":[],"encouragement":"go","transcript_count":0,)"
            R"("generated_at_unix":0,"vocabulary_suggestions":[],"corpus_word_count":0,)"
            R"("filler_counts":[]})");
  EXPECT_EQ(ipc.ok("cmd_get_coach_history").dump(),
            R"([{"score":1,"date_str":"2026-01-02","generated_at_unix":3,"top_filler_words":[],)"
            R"("corpus_word_count":0,"filler_counts":[]}])");

  // A directory in each file's place: the I/O error text.
  for (const auto* name : {"language.json", "coach_history.json", "achievements.json"}) {
    // The inner folder keeps the new directory from being empty, so a plain remove cannot delete
    // it and clearing has to report an error.
    fs::remove(dir / name);
    fs::create_directories(dir / name / "inner");
  }
  // An I/O error is reported by every command, including the two that answered damaged content
  // with null or an empty list.
  EXPECT_EQ(ipc.err("cmd_get_cached_language_analysis"), "Is a directory");
  EXPECT_EQ(ipc.err("cmd_get_coach_history"), "Is a directory");
  EXPECT_EQ(ipc.err("cmd_get_seen_achievements"), "Is a directory");
  EXPECT_EQ(ipc.err("cmd_clear_coach_history"), "Is a directory");
  EXPECT_EQ(ipc.err("cmd_save_seen_achievements", {{"ids", json::array({"a"})}}), "Is a directory");
}

TEST_F(InsightsApp, SeenAchievementsAndClearingTheHistory) {
  auto& ipc = launch();
  const auto dir = account_dir(false);
  EXPECT_TRUE(
      ipc.ok("cmd_save_seen_achievements", {{"ids", json::array({"b", "a", "b"})}}).is_null());
  // Saved as sent: the order stays and the double "b" is not dropped.
  EXPECT_EQ(read(dir / "achievements.json"), R"(["b","a","b"])");
  EXPECT_EQ(ipc.ok("cmd_get_seen_achievements"), json::array({"b", "a", "b"}));
  EXPECT_TRUE(ipc.ok("cmd_save_seen_achievements", {{"ids", json::array()}}).is_null());
  // An empty list replaces the earlier content; the file is not removed.
  EXPECT_EQ(read(dir / "achievements.json"), "[]");
  // The dispatcher refuses a wrong "ids" before the command runs.
  EXPECT_NE(ipc.err("cmd_save_seen_achievements", {{"ids", json::array({1})}}).find("`ids`"),
            std::string::npos);
  // A refused argument must leave the stored list untouched.
  EXPECT_EQ(read(dir / "achievements.json"), "[]");

  write_file(dir / "coach_history.json",
             R"([{"score":1,"date_str":"2026-01-02","generated_at_unix":3}])");
  // A file next to the history, there to show that clearing removes the history alone.
  write_file(dir / "language.json", "{}");
  EXPECT_TRUE(ipc.ok("cmd_clear_coach_history").is_null());
  EXPECT_FALSE(fs::exists(dir / "coach_history.json"));
  EXPECT_TRUE(fs::exists(dir / "language.json"));
  EXPECT_EQ(ipc.ok("cmd_get_coach_history"), json::array());
}

// ---- the language coach ----

std::string coach_reply_content() {
  // The reply claims one filler "x" nine times and 99 transcripts. The application must replace
  // these with its own counts, so none of the claimed figures may appear in an answer.
  return R"({"score":64,"breakdown":{"vocabulary":60,"grammar":61,"fluency":62,"fillers":63,)"
         R"("variety":65},"summary":"Rough.","top_filler_words":[{"word":"x","count":9}],)"
         R"("weak_phrases":[{"phrase":"kind of good","better":"good"}],"actionable_advice":["A."],)"
         R"("encouragement":"Go.","filler_counts":[{"word":"x","count":9}],"transcript_count":99})";
}

TEST_F(InsightsApp, AnalyzeLanguage_SendsTheExactRequestAndSavesBothFiles) {
  sign_in_before_launch();
  // Taken once, so that the entries' times and the expected date below come from the same instant.
  const auto now = now_ms();
  // Two of the four entries are used: the failure has no text, and "two words" is too short to be
  // analysed. The remaining texts have blanks and a line feed at their ends, which the request
  // drops.
  write_history({success(now - 1000, "  Um, I think it's like good, you\n"), failure(now - 1500),
                 success(now - 2000, "two words"),
                 success(now - 3000, "know what I mean, so yeah.")});
  fakes().configure({{"coach_content", coach_reply_content()}});
  auto& ipc = launch();
  // Marks where the events of this test's commands begin.
  const auto before = ipc.events().size();

  const auto analysis = ipc.ok("cmd_analyze_language");
  ASSERT_TRUE(analysis.is_object()) << analysis.dump();
  EXPECT_EQ(analysis["score"], 64);
  EXPECT_EQ(analysis["transcript_count"], 2);
  // Seven words in the newer transcript and six in the older one.
  EXPECT_EQ(analysis["corpus_word_count"], 13);
  // Counted here, across the border of the two transcripts ("you" / "know").
  EXPECT_EQ(analysis["filler_counts"].dump(),
            R"([{"word":"um","count":1,"alternative":"Pause silently instead )"
            "\u2014"
            R"( a beat of )"
            R"(silence sounds more confident than a filler."},{"word":"like","count":1,)"
            R"("alternative":"Use 'such as' for examples, or just drop it: 'it's like good' )"
            R"()"
            "\u2192"
            R"( 'it's good'."},{"word":"so","count":1,"alternative":"Lead with your point, )"
            R"(or use 'therefore' / 'as a result' to connect ideas."},{"word":"yeah","count":1,)"
            R"("alternative":"Drop the trailing 'yeah' and end on your point."},)"
            R"({"word":"you know","count":1,"alternative":"Drop it, or ask a real check: 'does )"
            R"(that make sense?'"},{"word":"i mean","count":1,"alternative":"Drop it, or use 'in )"
            R"(other words' when you're clarifying."}])");
  // The model's own list with "x" is gone; both fields hold the local counts.
  EXPECT_EQ(analysis["top_filler_words"], analysis["filler_counts"]);

  const auto sent = requests("/v1/coach");
  ASSERT_EQ(sent.size(), 1u);
  const std::string body = sent[0]["body"];
  // The second message is the user's part, with the transcripts in it.
  const auto user = json::parse(body)["messages"][1]["content"].get<std::string>();
  ASSERT_TRUE(user.starts_with("Request id: "));
  // The id differs between requests, so the expected body can only be built from the one that was
  // sent. "Request id: " is 12 characters long, and the number runs from there to the line feed.
  const auto id = std::stoll(user.substr(12, user.find('\n') - 12));
  insights::language::CoachCorpus corpus;
  // Transcripts are numbered from 1, newest first, trimmed and one to a line.
  corpus.text = "[1] Um, I think it's like good, you\n[2] know what I mean, so yeah.\n";
  corpus.transcript_count = 2;
  // Compares the whole body, so a changed model setting or prompt that bypasses these builders is
  // noticed as well.
  EXPECT_EQ(body, insights::language::request_body(insights::language::user_message(id, corpus)));
  EXPECT_EQ(sent[0]["headers"]["content-type"], "application/json");
  EXPECT_TRUE(sent[0]["headers"]["authorization"].get<std::string>().starts_with("Bearer ey"));

  const auto dir = account_dir(true);
  // The stored file is byte for byte the answer that the command gave.
  EXPECT_EQ(read(dir / "language.json"), analysis.dump());
  EXPECT_EQ(ipc.ok("cmd_get_cached_language_analysis"), analysis);
  const auto points = ipc.ok("cmd_get_coach_history");
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(points[0]["date_str"], timeutil::local_date(static_cast<std::int64_t>(now)));
  EXPECT_EQ(points[0]["score"], 64);

  // A second analysis of the day replaces the day's point; neither emits "coach-updated".
  EXPECT_TRUE(ipc.ok("cmd_analyze_language").is_object());
  // Points are kept by date, so two analyses on one day leave a single point.
  EXPECT_EQ(ipc.ok("cmd_get_coach_history").size(), 1u);
  (void)ipc.ok("cmd_auth_status");
  // Covers all events since the launch, through both analyses and the status call.
  for (std::size_t i = before; i < ipc.events().size(); ++i)
    EXPECT_NE(ipc.events()[i]["event"], "coach-updated");
}

// A newest transcript longer than the request's budget is cut to fit; the fillers and the word
// count are those of what was sent, not of the whole transcript.
TEST_F(InsightsApp, AnalyzeLanguage_ACutTranscriptCountsWhatWasSent) {
  sign_in_before_launch();
  // "so um like word " has 16 bytes, so the text is 16,000 bytes long and cannot fit in a request.
  std::string rounds;
  for (int i = 0; i < 1000; ++i) rounds += "so um like word ";
  // The older transcript is full of "um", so counting it by mistake would show in the figures
  // below.
  write_history({success(now_ms() - 1000, rounds), success(now_ms() - 2000, "um um um older")});
  fakes().configure({{"coach_content", coach_reply_content()}});
  auto& ipc = launch();

  const auto analysis = ipc.ok("cmd_analyze_language");
  ASSERT_TRUE(analysis.is_object()) << analysis.dump();
  const auto sent = requests("/v1/coach");
  ASSERT_EQ(sent.size(), 1u);
  // Decodes the request's JSON first, since the cut is measured on the plain text and not on its
  // escaped form.
  const auto user =
      json::parse(sent[0]["body"].get<std::string>())["messages"][1]["content"].get<std::string>();
  // 874 whole rounds and "so um like " fit the 14,000 bytes with "[1] " and the line feed.
  EXPECT_TRUE(user.ends_with(" do not anchor to previous scores.\n\n[1] " +
                             rounds.substr(0, 13995) + "\n"));
  // The cut transcript uses up the whole budget, so the older one is not sent.
  EXPECT_EQ(analysis["transcript_count"], 1);
  // 874 whole rounds of four words and three more from the cut one: 3499.
  EXPECT_EQ(analysis["corpus_word_count"], 874 * 4 + 3);
  // Put in a map so that the order of the answer's list does not matter here.
  std::map<std::string, int> counts;
  for (const auto& f : analysis["filler_counts"]) counts[f["word"]] = f["count"];
  // 874 from the whole rounds and one from the cut one, for each of the three. The word count of
  // the full transcript would have given 1000.
  EXPECT_EQ(counts, (std::map<std::string, int>{{"like", 875}, {"so", 875}, {"um", 875}}));
}

// Runs the whole scenario once for each kind of refusal.
class RefusedCoachFiles : public InsightsApp,
                          public ::testing::WithParamInterface<testsupport::Fault> {};

// A data folder that refuses the coach files: the seen achievements' save answers why in the
// system's words, an analysis is still shown and "coach-unsaved" says it was not kept, and every
// file keeps its earlier content.
TEST_P(RefusedCoachFiles, RefusedInTheSystemsWordsAndTheEarlierFilesIntact) {
  const testsupport::Fault fault = GetParam();
  std::string why;
  // Where the system does not allow this, the test is skipped with the reason instead of failing.
  if (!testsupport::FaultyFolder::isolate(&why)) GTEST_SKIP() << why;
  sign_in_before_launch();
  write_history({success(now_ms() - 1000, "Um, so the plan is like ready.")});
  fakes().configure({{"coach_content", coach_reply_content()}});
  auto& ipc = launch();
  // Both calls succeed on the healthy folder and create the three files, so there is earlier
  // content to compare with later.
  ASSERT_TRUE(ipc.ok("cmd_analyze_language").is_object());
  ASSERT_TRUE(ipc.ok("cmd_save_seen_achievements", {{"ids", json::array({"a"})}}).is_null());
  const auto dir = account_dir(true);
  const std::vector<fs::path> files = {dir / "language.json", dir / "coach_history.json",
                                       dir / "achievements.json"};
  // Read before the faulty folder is mounted over the data folder, so these are the bytes from the
  // healthy time.
  std::vector<std::string> before;
  for (const auto& f : files) before.push_back(read(f));

  // Covers the folder under the running application, which keeps using the same paths. The
  // variable has to live to the end of the test to keep the mount in place.
  auto folder = testsupport::FaultyFolder::mount(home_.data_dir(), 512 * 1024, &why);
  ASSERT_NE(folder, nullptr) << why;
  ASSERT_TRUE(folder->refuse(fault));
  const std::string reason = testsupport::reason_of(fault);
  EXPECT_EQ(ipc.err("cmd_save_seen_achievements", {{"ids", json::array({"a", "b"})}}), reason);
  // Waiting starts from this position, so an event from the healthy part cannot satisfy it.
  const auto from = ipc.events().size();
  EXPECT_TRUE(ipc.ok("cmd_analyze_language").is_object()) << "the analysis is still shown";
  const Json unsaved = ipc.wait_event("coach-unsaved", from);
  ASSERT_TRUE(unsaved.is_object()) << "the refused write was never shown";
  // The event names the same reason as the command's error above.
  EXPECT_EQ(unsaved["payload"],
            "Coach analysis not saved: " + reason + " \u2014 it is shown now but not kept");
  // A write that emptied a file before failing would show here as lost content.
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(read(files[i]), before[i]) << files[i];
  }
}

// A full disk and a read-only folder fail with different system messages, and both have to reach
// the user unchanged.
INSTANTIATE_TEST_SUITE_P(Insights, RefusedCoachFiles,
                         ::testing::Values(testsupport::Fault::Full, testsupport::Fault::ReadOnly),
                         [](const auto& info) { return testsupport::case_name(info.param); });

TEST_F(InsightsApp, AnalyzeLanguage_ErrorTexts) {
  // Signed out: the sign-in text, even with no transcript at all.
  {
    auto& ipc = launch();
    EXPECT_EQ(ipc.err("cmd_analyze_language"), "not signed in \u2014 open Settings to sign in");
    // The first process must be gone before the session file and the new history are written for
    // the second launch.
    app_->terminate();
  }
  sign_in_before_launch();
  // Neither entry can be analysed: one is below three words and the other failed.
  write_history({success(now_ms() - 1000, "two words"), failure(now_ms() - 2000)});
  auto& ipc = launch();
  EXPECT_EQ(ipc.err("cmd_analyze_language"),
            "not enough transcripts to analyze yet \u2014 record a few first");
  // Both refusals were decided locally; the backend was not asked.
  EXPECT_TRUE(requests("/v1/coach").empty());
}

TEST_F(InsightsApp, AnalyzeLanguage_BackendFailuresSaveNothing) {
  sign_in_before_launch();
  write_history({success(now_ms() - 1000, "one two three")});
  auto& ipc = launch();
  // A rule for the fake backend and the error text that it must lead to.
  struct Case {
    json rule;
    std::string error;
  };
  const std::string fenced = "```json\n{}\n```";
  // One case for each stage that can fail: the HTTP status, a reply with no choices, and content
  // that is not JSON.
  for (const auto& c : std::vector<Case>{
           {{{"status", 500}, {"body", "model overloaded"}},
            "language analysis API 500 Internal Server Error: model overloaded"},
           {{{"body", json{{"choices", json::array()}}}}, "empty response from analysis API"},
           {{{"body", json{{"choices", {{{"message", {{"content", fenced}}}}}}}}},
            "failed to parse analysis JSON: expected value at line 1 column 1 \u2014 body: " +
                fenced},
       }) {
    // Removes the rule of the case before, which would otherwise still match the same path.
    fakes().clear_rules();
    auto rule = c.rule;
    rule["path"] = "/v1/coach";
    fakes().add_rule(rule);
    EXPECT_EQ(ipc.err("cmd_analyze_language"), c.error);
  }
  // Neither file existed before, so their absence shows that no failed analysis wrote anything.
  EXPECT_FALSE(fs::exists(account_dir(true) / "language.json"));
  EXPECT_FALSE(fs::exists(account_dir(true) / "coach_history.json"));
}

TEST_F(InsightsApp, DamagedCoachHistory_IsKeptAsideByTheNextAnalysis) {
  sign_in_before_launch();
  write_history({success(now_ms() - 1000, "one two three")});
  const auto dir = account_dir(true);
  // Cut off in the middle of a record, as after an interrupted write.
  write_file(dir / "coach_history.json", "[{\"score\":1,");
  auto& ipc = launch();
  // Reading alone answers with an empty list. The next analysis has to write the file, and that
  // must not destroy the damaged bytes.
  EXPECT_EQ(ipc.ok("cmd_get_coach_history"), json::array());
  ASSERT_TRUE(ipc.ok("cmd_analyze_language").is_object());
  const auto aside = set_aside(dir, "coach_history.json");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read(aside[0]), "[{\"score\":1,");
  // The new file starts with just the new point; nothing is recovered from the damaged one.
  EXPECT_EQ(ipc.ok("cmd_get_coach_history").size(), 1u);
  EXPECT_TRUE(log_has("unreadable file kept aside"));
}

// ---- summaries ----

TEST_F(InsightsApp, SummarizeDay_ExactRequest_ThenTheCache) {
  sign_in_before_launch();
  const auto now = now_ms();
  const std::string today = timeutil::local_date(static_cast<std::int64_t>(now));
  write_history({success(now - 1000, "Second thing."), failure(now - 1500),
                 success(now - 2000, "First thing.")});
  auto& ipc = launch();

  const auto summary = ipc.ok("cmd_summarize_day", {{"date", today}});
  // The failure between the two transcripts is not counted.
  EXPECT_EQ(summary["count"], 2);
  EXPECT_EQ(summary["text"], "You planned the week.\n\n- Wrote the plan\n- Sent it");
  const auto sent = requests("/v1/summarize");
  ASSERT_EQ(sent.size(), 1u);
  // Texts go out newest first, each followed by an empty line, the last one too.
  EXPECT_EQ(sent[0]["body"].get<std::string>(),
            insights::summarize::request_body(insights::summarize::day_period(),
                                              "Second thing.\n\nFirst thing.\n\n"));
  EXPECT_EQ(sent[0]["headers"]["content-type"], "application/json");

  // Same count: answered from the cache, nothing sent; the getter finds it too.
  EXPECT_EQ(ipc.ok("cmd_summarize_day", {{"date", today}}), summary);
  // Still one request: a stored summary is reused while the day's number of transcripts is
  // unchanged.
  EXPECT_EQ(requests("/v1/summarize").size(), 1u);
  EXPECT_EQ(ipc.ok("cmd_get_cached_day_summary", {{"date", today}}), summary);
  // Another spelling of the date is another key.
  const std::string loose = std::to_string(std::stoi(today.substr(0, 4))) + "-" +
                            std::to_string(std::stoi(today.substr(5, 2))) + "-" +
                            std::to_string(std::stoi(today.substr(8, 2)));
  // 2026-03-08 becomes 2026-3-8, which is not in the cache. For a date such as 2026-10-12 both
  // spellings are the same and there is nothing to check.
  if (loose != today) {
    EXPECT_TRUE(ipc.ok("cmd_get_cached_day_summary", {{"date", loose}}).is_null());
  }

  const auto file = account_dir(true) / "summaries.json";
  const auto cache = insights::summarize::parse_cache(read(file));
  ASSERT_TRUE(cache) << cache.error();
  EXPECT_EQ(cache->days.at(today).text, summary["text"]);
  // A position of 0 means that the file begins with this text, so it is indented and has the days
  // first.
  EXPECT_EQ(read(file).find("{\n  \"days\": {\n"), 0u);

  // The week summary, with its own prompt and key.
  const auto week = ipc.ok("cmd_summarize_week");
  // Today's two transcripts also fall in the week, yet the day's cached summary does not answer
  // for it: a second request goes out.
  EXPECT_EQ(week["count"], 2);
  ASSERT_EQ(requests("/v1/summarize").size(), 2u);
  EXPECT_EQ(requests("/v1/summarize")[1]["body"].get<std::string>(),
            insights::summarize::request_body(insights::summarize::week_period(),
                                              "Second thing.\n\nFirst thing.\n\n"));
  EXPECT_EQ(ipc.ok("cmd_get_cached_week_summary"), week);
  // The week shares the map with the days. The prefix keeps it from overwriting the summary of
  // today.
  EXPECT_EQ(insights::summarize::parse_cache(read(file))->days.count("week:" + today), 1u);
}

TEST_F(InsightsApp, SummaryErrors_InTheirOrder) {
  {
    // Signed out: the sign-in error comes before the date check, while the getters still work.
    const auto now = now_ms();
    const std::string today = timeutil::local_date(static_cast<std::int64_t>(now));
    // Nobody is signed in yet, so this history and the cache below land in the folder used without
    // an account.
    write_history({success(now - 1000, "Only thing.")});
    insights::summarize::Cache cache;
    // The count of 1 matches the history, so this would be a valid hit. The sign-in error below
    // must come first all the same.
    cache.days[today] = insights::summarize::DaySummary{1, "Cached.", 5};
    cache.days["week:" + today] = insights::summarize::DaySummary{1, "Week.", 6};
    write_file(account_dir(false) / "summaries.json", insights::summarize::to_file_text(cache));
    auto& ipc = launch();
    const std::string signin = "not signed in \u2014 open Settings to sign in";
    EXPECT_EQ(ipc.err("cmd_summarize_day", {{"date", "not a date"}}), signin);
    EXPECT_EQ(ipc.err("cmd_summarize_day", {{"date", today}}), signin);
    EXPECT_EQ(ipc.err("cmd_summarize_week"), signin);
    // The getters only read the cache and need no sign-in.
    EXPECT_EQ(ipc.ok("cmd_get_cached_day_summary", {{"date", today}}),
              (Json{{"count", 1}, {"text", "Cached."}, {"generated_at_unix", 5}}));
    EXPECT_EQ(ipc.ok("cmd_get_cached_week_summary")["text"], "Week.");
    // An impossible date is just a key that is not found here, whereas summarizing it is an error
    // further down.
    EXPECT_TRUE(ipc.ok("cmd_get_cached_day_summary", {{"date", "2026-02-30"}}).is_null());
    EXPECT_TRUE(ipc.ok("cmd_get_cached_day_summary", {{"date", "2001-01-01"}}).is_null());
    EXPECT_TRUE(requests("/v1/summarize").empty());
    // Ends the signed-out process before the account's files are prepared for the next one.
    app_->terminate();
  }
  sign_in_before_launch();
  write_history({success(now_ms() - 1000, "Only thing.")});
  auto& ipc = launch();
  // February has no 30th, so the date is refused before any transcripts are looked up; a real date
  // without entries gets the other message.
  EXPECT_EQ(ipc.err("cmd_summarize_day", {{"date", "2026-02-30"}}), "invalid date");
  EXPECT_EQ(ipc.err("cmd_summarize_day", {{"date", "2001-01-01"}}), "no transcripts for that day");
  // Has no limit on its uses, so it answers both the day and the week until it is cleared.
  fakes().add_rule({{"path", "/v1/summarize"}, {"status", 503}, {"body", "busy"}});
  EXPECT_EQ(ipc.err("cmd_summarize_day", {{"date", today_text()}}),
            "summarize API 503 Service Unavailable: busy");
  // The same failure as for the day, told apart by the first word.
  EXPECT_EQ(ipc.err("cmd_summarize_week"), "weekly summarize API 503 Service Unavailable: busy");
  fakes().clear_rules();
  // A 2xx reply without content is an empty summary, and it is cached.
  fakes().add_rule({{"path", "/v1/summarize"}, {"body", json{{"choices", json::array()}}}});
  EXPECT_EQ(ipc.ok("cmd_summarize_day", {{"date", today_text()}})["text"], "");
  EXPECT_EQ(ipc.ok("cmd_summarize_day", {{"date", today_text()}})["text"], "");
  // Two refused requests and one empty reply. The second call for the day was answered from the
  // cache, so an empty text counts as a stored summary, while the refusals were not stored.
  EXPECT_EQ(requests("/v1/summarize").size(), 3u);
  // No temporary file is left behind after the saves.
  EXPECT_FALSE(fs::exists(account_dir(true) / "summaries.json.tmp"));
}

TEST_F(InsightsApp, DamagedSummaries_AreKeptAsideBeforeTheNextSummary) {
  sign_in_before_launch();
  write_history({success(now_ms() - 1000, "Only thing.")});
  const auto file = account_dir(true) / "summaries.json";
  // Well-formed JSON, but the summary lacks its generation time. One incomplete record makes the
  // whole file unreadable, not just that day.
  const std::string damaged = R"({"days":{"2020-01-01":{"count":1,"text":"old, lost forever"}}})";
  write_file(file, damaged);
  auto& ipc = launch();
  ASSERT_TRUE(ipc.ok("cmd_summarize_day", {{"date", today_text()}}).is_object());
  const auto aside = set_aside(file.parent_path(), "summaries.json");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read(aside[0]), damaged);
  // Only the new summary is in the file; the old day lives on in the copy alone.
  EXPECT_EQ(insights::summarize::parse_cache(read(file))->days.size(), 1u);
  EXPECT_TRUE(log_has("unreadable file kept aside"));
}

// ---- the daily coach run ----

class DailyCoach : public InsightsApp {
 protected:
  // The first coach request is held until the test listens: a loaded machine may start the
  // binary slower than the first run comes, and an event sent before the connection reaches no
  // one. `first` answers it once released; the rules of `then` come after it.
  IpcClient& launch_daily(json first = {{"simulate", true}}, const json& then = json::array()) {
    // Completes the rule that the caller passed: it applies to the coach path, waits for the
    // release, and is used up after one request.
    first["path"] = "/v1/coach";
    first["hold"] = "listening";
    first["times"] = 1;
    fakes().add_rule(first);
    // Added after the held rule, so they come into play once that one is spent.
    for (const auto& rule : then) fakes().add_rule(rule);
    // The first check comes 1.5 s after the start and the next ones every second, so that several
    // runs fit into one test.
    auto& ipc = launch({{"DICTORA_TEST_DAILY_COACH_FIRST_MS", "1500"},
                        {"DICTORA_TEST_DAILY_COACH_EVERY_MS", "1000"}});
    // launch has returned, so the client is connected and will receive the event that follows the
    // answer.
    fakes().release("listening");
    return ipc;
  }
};

TEST_F(DailyCoach, EnoughWordsToday_AnalysesOnceAndAnnounces) {
  sign_in_before_launch();
  const auto now = now_ms();
  // 200 + 100 words reach the limit of 300 exactly. The 900 words are 30 days old and must not
  // count for today.
  write_history({success(now - 1000, repeat_words(200), 200), failure(now - 1500),
                 success(now - 2000, repeat_words(100), 100),
                 success(now - 30 * 24 * kHourMs, repeat_words(900), 900)});
  auto& ipc = launch_daily();
  // Searches from the first event, because the run may have finished before this line is reached.
  const auto updated = ipc.wait_event("coach-updated", 0, std::chrono::seconds(30));
  ASSERT_FALSE(updated.is_null());
  EXPECT_EQ(updated["payload"], "");
  EXPECT_TRUE(log_has("automatic daily coach analysis score=72 words=300"));
  EXPECT_TRUE(log_has("daily coach check msg=analysed (300 words today)"));
  // The next run of the same date finds the day's point.
  EXPECT_TRUE(log_has("daily coach check msg=already analysed today"));
  // Later runs have taken place by now, as the log line above shows, but sent nothing.
  EXPECT_EQ(requests("/v1/coach").size(), 1u);
  EXPECT_EQ(ipc.ok("cmd_get_coach_history").size(), 1u);
}

TEST_F(DailyCoach, FewerThan300WordsToday_Skips) {
  sign_in_before_launch();
  const auto now = now_ms();
  // 199 + 100 = 299, one short of the limit. The old entry would lift the sum far above it if it
  // were counted.
  write_history({success(now - 1000, repeat_words(199), 199),
                 success(now - 2000, repeat_words(100), 100),
                 success(now - 30 * 24 * kHourMs, repeat_words(900), 900)});
  auto& ipc = launch_daily();
  // The log is the only trace of a skipped run, and waiting for it makes sure that a check has
  // happened before the requests are looked at.
  EXPECT_TRUE(log_has("daily coach check msg=only 299 words today \u2014 skipping"));
  EXPECT_TRUE(requests("/v1/coach").empty());
  (void)ipc;
}

TEST_F(DailyCoach, FailedRun_EmitsNothingAndTriesAgain) {
  sign_in_before_launch();
  write_history({success(now_ms() - 1000, repeat_words(300), 300)});
  // A successful status with no choices in it, which the analysis treats as an error.
  const json empty_reply = {{"body", json{{"choices", json::array()}}}};
  // The first run gets the held empty reply and the second gets another one. After that no rule is
  // left, and the fake backend's normal answer lets the third run succeed.
  auto& ipc = launch_daily(
      empty_reply,
      json::array({{{"path", "/v1/coach"}, {"body", empty_reply["body"]}, {"times", 1}}}));
  // A failed run stores no point for the day, so the next check does not take the day as done and
  // tries again.
  EXPECT_TRUE(log_has("daily coach check skipped e=empty response from analysis API"));
  const auto updated = ipc.wait_event("coach-updated", 0, std::chrono::seconds(30));
  ASSERT_FALSE(updated.is_null());
  // Two failed runs, then the one that answered and announced itself.
  EXPECT_EQ(requests("/v1/coach").size(), 3u);
}

}  // namespace
