// Runs with TZ=America/New_York (daylight saving from the second Sunday of March to the first
// Sunday of November).
#include "history/history.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "support/temp_home.h"

namespace {

using history::DailyStat;
using history::Entry;
using history::History;
using stores_test::read_all;
using stores_test::TempHome;
using stores_test::write_all;

// Gives an entry without an error, which is what the history counts as a success. The id is left
// alone because push assigns it.
Entry success(std::uint64_t ts, std::uint64_t dur, std::string text) {
  Entry e;
  e.timestamp_unix_ms = ts;
  e.duration_ms = dur;
  // Has to run before the move on the next line, after which the content of text is unspecified.
  e.word_count = history::word_count(text);
  e.text = std::move(text);
  return e;
}

// The error being set is what marks the entry as failed. No text is given, so a search by words
// cannot reach the error message through it.
Entry failure(std::uint64_t ts, std::uint64_t dur, std::string error) {
  Entry e;
  e.timestamp_unix_ms = ts;
  e.duration_ms = dur;
  e.error = std::move(error);
  return e;
}

// Milliseconds in one second, the step between pushed timestamps.
constexpr std::uint64_t kSec = 1000;

// Returns false for a path that does not exist and throws on other status errors, so a broken
// setup shows up as an exception instead of a false result.
bool fs_is_regular(const std::filesystem::path& p) {
  return std::filesystem::is_regular_file(p);
}

class HistoryTest : public testing::Test {
 protected:
  // Declared before path, whose initializer calls home.root(). The fixture is built anew for each
  // test, so no test sees another's files.
  TempHome home;
  // The acct folder does not exist at first. The first save has to create it, and several tests
  // put a plain file under that name to make saving fail.
  std::filesystem::path path = home.root() / "acct" / "history.json";
};

TEST_F(HistoryTest, NewAccount_StartsEmptyAndFirstPushCreatesTheFile) {
  auto h = History::with_persistence(500, path);
  EXPECT_TRUE(h->list().empty());
  EXPECT_EQ(h->totals(), history::HistoryTotals{});
  EXPECT_TRUE(h->daily_stats().empty());
  // push returns the entry as stored, so the assigned id can be checked on it. The text has
  // leading, trailing and doubled blanks and a line feed, yet counts as two words.
  const Entry e = h->push(Entry::new_success(0, 1200, "  hello \n  world  "));
  EXPECT_EQ(e.id, 1u);
  EXPECT_EQ(e.word_count, 2u);
  // 1,700,000,000,000 ms lies in November 2023. A value in seconds would be a thousand times
  // smaller and fail here.
  EXPECT_GT(e.timestamp_unix_ms, 1700000000000u);
  ASSERT_TRUE(std::filesystem::exists(path));
  history::Persisted p;
  p.next_id = 2;
  p.entries = {e};
  p.total_success_count = 1;
  p.total_words = 2;
  p.total_duration_ms = 1200;
  // The day comes from the entry's own timestamp, not from a second look at the clock, so the test
  // also holds when midnight passes between the push and this line. DayStat takes words, count,
  // duration: 2, 1, 1200.
  p.daily[history::local_ymd(e.timestamp_unix_ms)] = history::DayStat{2, 1, 1200};
  // Compares whole bytes, so any extra field, changed order or missing total in the file fails.
  EXPECT_EQ(read_all(path), history::to_file_text(p));
}

TEST_F(HistoryTest, FileBytes_ArePrettyWithFixedKeyOrder) {
  history::Persisted p;
  // One above the highest id below. The entries stand newest first, id 2 before id 1, and the
  // writer keeps that order.
  p.next_id = 3;
  p.entries = {failure(5, 6, "boom"), success(1, 2, "a b")};
  p.entries[0].id = 2;
  p.entries[1].id = 1;
  p.total_success_count = 1;
  p.total_words = 2;
  p.total_duration_ms = 2;
  // Both text and error are always present here: a failure has an empty text and a success has a
  // null error. The file ends at the closing brace without a line feed.
  EXPECT_EQ(history::to_file_text(p),
            "{\n  \"next_id\": 3,\n  \"entries\": [\n    {\n      \"id\": 2,\n"
            "      \"timestamp_unix_ms\": 5,\n      \"duration_ms\": 6,\n      \"word_count\": 0,\n"
            "      \"text\": \"\",\n      \"error\": \"boom\"\n    },\n    {\n      \"id\": 1,\n"
            "      \"timestamp_unix_ms\": 1,\n      \"duration_ms\": 2,\n      \"word_count\": 2,\n"
            "      \"text\": \"a b\",\n      \"error\": null\n    }\n  ],\n"
            "  \"total_success_count\": 1,\n  \"total_words\": 2,\n  \"total_duration_ms\": 2,\n"
            "  \"daily\": {}\n}");
  // Given with the later day first, while the output must start with 2025-12-31. Dates written
  // year-month-day sort as text in calendar order.
  p.daily = {{"2026-01-02", {4, 2, 9}}, {"2025-12-31", {1, 1, 1}}};
  // Only the part from the daily key onward is compared, since the comparison above already covers
  // what precedes it.
  const std::string text = history::to_file_text(p);
  // The days in date order, each with its keys in a fixed order.
  EXPECT_EQ(text.substr(text.find("  \"daily\"")),
            "  \"daily\": {\n    \"2025-12-31\": {\n      \"words\": 1,\n      \"count\": 1,\n"
            "      \"duration_ms\": 1\n    },\n    \"2026-01-02\": {\n      \"words\": 4,\n"
            "      \"count\": 2,\n      \"duration_ms\": 9\n    }\n  }\n}");
  EXPECT_EQ(
      jsonio::dump_compact(history::to_json(p.entries[1])),
      R"({"id":1,"timestamp_unix_ms":1,"duration_ms":2,"word_count":2,"text":"a b","error":null})");
  // The two aggregates order their fields differently: HistoryTotals is count, words, duration,
  // while DailyStat is date, words, count, duration. Swapping the first two numbers of either
  // initializer would compile without complaint.
  EXPECT_EQ(jsonio::dump_compact(history::to_json(history::HistoryTotals{1, 2, 3})),
            R"({"count":1,"words":2,"duration_ms":3})");
  EXPECT_EQ(jsonio::dump_compact(history::to_json(DailyStat{"2026-01-02", 1, 2, 3})),
            R"({"date":"2026-01-02","words":1,"count":2,"duration_ms":3})");
}

// The limit of 500 applies to the kept entries only. Totals and daily figures are running sums, so
// dropping an entry takes nothing away from them.
TEST_F(HistoryTest, Entry501_DropsTheOldestButTotalsKeepCounting) {
  auto h = History::with_persistence(500, path);
  // The start is 2026-01-01 00:00 UTC, which is 19:00 on 31 December in New York. 501 pushes one
  // second apart last under nine minutes, so they share one local day.
  for (int i = 0; i < 501; ++i) h->push(success(1767225600000 + i * kSec, 10, "one two"));
  const auto list = h->list();
  ASSERT_EQ(list.size(), 500u);
  EXPECT_EQ(list.front().id, 501u);
  // Id 1 was the one dropped; the list runs from 501 down to 2, which is 500 entries.
  EXPECT_EQ(list.back().id, 2u);
  // 501 entries of two words and 10 ms each: 501 * 2 = 1002 words and 501 * 10 = 5010 ms.
  EXPECT_EQ(h->totals(), (history::HistoryTotals{501, 1002, 5010}));
  ASSERT_EQ(h->daily_stats().size(), 1u);
  EXPECT_EQ(h->daily_stats()[0].count, 501u);
  // Reads the file back to show that the limit holds on disk as well, with the next id one above
  // the last one given out.
  auto file = history::parse_file(read_all(path));
  ASSERT_TRUE(file.has_value()) << file.error();
  EXPECT_EQ(file->entries.size(), 500u);
  EXPECT_EQ(file->next_id, 502u);
}

// Ids number every push, failed or not, while the sums take successes only. The 900 ms of the
// failure must therefore appear nowhere.
TEST_F(HistoryTest, FailedEntry_TakesAnIdButNoTotal) {
  auto h = History::with_persistence(500, path);
  EXPECT_EQ(h->push(failure(1000, 900, "not signed in")).id, 1u);
  EXPECT_EQ(h->push(success(2000, 100, "hi")).id, 2u);
  EXPECT_EQ(h->list().size(), 2u);
  // Only the success "hi" is in here: one entry, one word, 100 ms.
  EXPECT_EQ(h->totals(), (history::HistoryTotals{1, 1, 100}));
  EXPECT_EQ(h->total_success_count(), 1u);
  // Both timestamps are seconds after the epoch, which is the evening of 1969-12-31 in New York,
  // so one row is all there can be.
  EXPECT_EQ(h->daily_stats().size(), 1u);
}

// One instant with the local date expected for it; name becomes part of the test's name.
struct DayCase {
  const char* name;
  std::uint64_t unix_ms;
  const char* day;
};

class LocalDay : public testing::TestWithParam<DayCase> {};

// The expected dates hold only when the process runs in the New York zone; in UTC the first case
// alone would already give 1970-01-01.
TEST_P(LocalDay, DayKey_FollowsTheLocalZoneAcrossDaylightSaving) {
  EXPECT_EQ(history::local_ymd(GetParam().unix_ms), GetParam().day);
}

// 8 March starts at 1772946000000 and 9 March at 1773028800000, 82,800 s or 23 hours later. 1
// November lasts from 1793505600000 to 1793595600000, 90,000 s or 25 hours. Code that cut days
// into fixed 24-hour blocks would fail at these borders. The lambda's names may hold only letters,
// digits and underscores, as the test framework demands.
INSTANTIATE_TEST_SUITE_P(
    NewYork, LocalDay,
    testing::Values(DayCase{"epoch", 0, "1969-12-31"},
                    DayCase{"before_spring_midnight", 1772945999000, "2026-03-07"},  // 23:59:59 EST
                    DayCase{"spring_midnight", 1772946000000, "2026-03-08"},         // 00:00 EST
                    DayCase{"end_of_23h_day", 1773028799000, "2026-03-08"},          // 23:59:59 EDT
                    DayCase{"after_23h_day", 1773028800000, "2026-03-09"},           // 00:00 EDT
                    DayCase{"fall_midnight", 1793505600000, "2026-11-01"},           // 00:00 EDT
                    DayCase{"end_of_25h_day", 1793595599000, "2026-11-01"},          // 23:59:59 EST
                    DayCase{"after_25h_day", 1793595600000, "2026-11-02"}),
    [](const auto& info) { return std::string(info.param.name); });

// Pushes on both sides of each border and checks that the sums land on the right day, which the
// date function alone does not show.
TEST_F(HistoryTest, DailyStats_CountEachLocalDayOfDaylightSavingChanges) {
  auto h = History::with_persistence(500, path);
  h->push(success(1772945999000, 1, "a"));       // 2026-03-07 23:59:59 EST
  h->push(success(1772946000000, 2, "a b"));     // 2026-03-08 00:00 EST
  h->push(success(1773028799000, 3, "a b c"));   // 2026-03-08 23:59:59 EDT
  h->push(success(1793505600000, 4, "x"));       // 2026-11-01 00:00 EDT
  h->push(success(1793595599000, 5, "x y"));     // 2026-11-01 23:59:59 EST
  h->push(failure(1793595599000, 6, "failed"));  // counts nowhere
  // Fields are date, words, count, duration, and days come oldest first. 8 March gets 2 + 3 words
  // and 2 + 3 ms; 1 November gets 1 + 2 words and 4 + 5 ms. The failure's 6 ms would have made
  // that 15.
  const std::vector<DailyStat> want = {
      {"2026-03-07", 1, 1, 1}, {"2026-03-08", 5, 2, 5}, {"2026-11-01", 3, 2, 9}};
  EXPECT_EQ(h->daily_stats(), want);
}

TEST_F(HistoryTest, Search_IsCaseInsensitiveSubstringNewestFirst) {
  auto h = History::with_persistence(500, path);
  h->push(success(1, 1, "the école is open"));
  h->push(failure(2, 1, "boom"));
  h->push(success(3, 1, "Hello World"));
  h->push(success(4, 1, "worldwide"));
  // Reduces a result to its ids in order, so one comparison checks both which entries matched and
  // how they are sorted.
  auto ids = [](const std::vector<Entry>& v) {
    std::vector<std::uint64_t> out;
    for (const auto& e : v) out.push_back(e.id);
    return out;
  };
  // Matches inside a word too: "worldwide" has id 4 and "Hello World" has id 3, and the newer
  // comes first.
  EXPECT_EQ(ids(h->search("WORLD")), (std::vector<std::uint64_t>{4, 3}));
  // Case folding has to reach beyond ASCII, or the capital É would not find é.
  EXPECT_EQ(ids(h->search("ÉCOLE")), (std::vector<std::uint64_t>{1}));
  // An empty query matches every entry, the failed one with id 2 included.
  EXPECT_EQ(ids(h->search("")), (std::vector<std::uint64_t>{4, 3, 2, 1}));
  // The word stands only in the error of entry 2. Search looks at the text, so nothing is found.
  EXPECT_TRUE(h->search("boom").empty());
  // The query is one substring with its blank, not two separate words; it matches across the gap
  // in "Hello World" alone.
  EXPECT_TRUE(h->search("o w").size() == 1u);
}

// Resolving turns a failed entry into a success in place. Its words and duration are added to the
// sums at that moment, under the day of its original timestamp.
TEST_F(HistoryTest, ResolveError_CountsForTheDayOfTheFirstRecording) {
  auto h = History::with_persistence(500, path);
  // The returned copy keeps the id and timestamp from before the resolve, for comparison further
  // down.
  const Entry failed = h->push(failure(1772945999000, 900, "transcription failed"));
  h->push(success(1773028800000, 10, "later"));
  EXPECT_FALSE(h->resolve_error(2, 5, "x"));   // a success
  EXPECT_FALSE(h->resolve_error(99, 5, "x"));  // unknown
  // The new duration of 1500 replaces the 900 of the failed attempt.
  EXPECT_TRUE(h->resolve_error(failed.id, 1500, "now it works"));
  // The first call cleared the error, so the entry is now a success and is refused like id 2.
  // Without that rule a repeated call would count it twice.
  EXPECT_FALSE(h->resolve_error(failed.id, 1500, "again"));
  const std::vector<DailyStat> want = {{"2026-03-07", 3, 1, 1500}, {"2026-03-09", 1, 1, 10}};
  EXPECT_EQ(h->daily_stats(), want);
  // Two successes, 3 + 1 words, 1500 + 10 ms.
  EXPECT_EQ(h->totals(), (history::HistoryTotals{2, 4, 1510}));
  // The list is newest first, so back() is the oldest entry: resolving must not move it to the
  // front.
  const Entry resolved = h->list().back();
  EXPECT_EQ(resolved.id, failed.id);
  EXPECT_EQ(resolved.timestamp_unix_ms, failed.timestamp_unix_ms);
  EXPECT_FALSE(resolved.error.has_value());
  // A second store on the same file shows that the resolve itself was written, not just the two
  // pushes before it.
  auto reloaded = History::with_persistence(500, path);
  EXPECT_EQ(reloaded->list(), h->list());
}

// Builds a file whose next_id is 0. A non-empty rest must start with a comma, because it is placed
// straight after the entries list.
std::string file_with(const std::string& entries, const std::string& rest) {
  return "{\"next_id\": 0, \"entries\": [" + entries + "]" + rest + "}";
}

// A success is written without any error key, so the loader is also shown to accept its absence.
std::string entry_json(std::uint64_t id, std::uint64_t ts, std::uint64_t dur, std::uint64_t words,
                       bool ok) {
  return "{\"id\":" + std::to_string(id) + ",\"timestamp_unix_ms\":" + std::to_string(ts) +
         ",\"duration_ms\":" + std::to_string(dur) + ",\"word_count\":" + std::to_string(words) +
         ",\"text\":\"t\"" + (ok ? "" : ",\"error\":\"e\"") + "}";
}

TEST_F(HistoryTest, Load_RecountsTotalsStoredAsZeroAndRebuildsDays) {
  std::string entries;
  // Counts down because the file holds the newest entry first. Every id divisible by 3 is a
  // failure: 200 of the 600.
  for (int i = 600; i >= 1; --i) {
    if (!entries.empty()) entries += ",";
    entries += entry_json(i, 1772946000000 + i, 10, 2, i % 3 != 0);  // 400 successes
  }
  // The empty rest leaves out the totals and the days altogether, which the loader has to treat
  // like zeros.
  write_all(path, file_with(entries, ""));
  auto h = History::with_persistence(500, path);
  // The list is cut to 500, but the sums below cover all 400 successes of the 600 entries: 400 * 2
  // = 800 words and 400 * 10 = 4000 ms. The recount must therefore come before the cut, or it
  // would lose the oldest 100 entries.
  EXPECT_EQ(h->list().size(), 500u);
  EXPECT_EQ(h->list().front().id, 600u);
  EXPECT_EQ(h->totals(), (history::HistoryTotals{400, 800, 4000}));
  EXPECT_EQ(h->daily_stats(), (std::vector<DailyStat>{{"2026-03-08", 800, 400, 4000}}));
  // next_id 0 in the file, but ids already used: the next one is above all of them.
  EXPECT_EQ(h->push(success(1, 1, "x")).id, 601u);
}

// Each total is judged by itself: a stored value other than zero wins, and a zero is recounted
// from the entries.
TEST_F(HistoryTest, Load_KeepsNonZeroStoredTotalsEvenWhenTheyDisagree) {
  write_all(path,
            file_with(entry_json(1, 5, 10, 2, true),
                      ",\"total_success_count\":7,\"total_words\":0,\"total_duration_ms\":9,"
                      "\"daily\":{\"2020-01-01\":{\"words\":1,\"count\":1,\"duration_ms\":1}}"));
  auto h = History::with_persistence(500, path);
  // 7 and 9 are taken from the file although the one entry would give 1 and 10. The stored word
  // total is 0, so it becomes the entry's 2.
  EXPECT_EQ(h->totals(), (history::HistoryTotals{7, 2, 9}));
  // Days that are present are not rebuilt either: the entry's own day, in 1969, does not show up.
  EXPECT_EQ(h->daily_stats(), (std::vector<DailyStat>{{"2020-01-01", 1, 1, 1}}));
}

// Ids start at 1, so a stored 0 is not handed out even when there is no entry to be above.
TEST_F(HistoryTest, Load_NextIdZeroWithoutEntries_StartsAtOne) {
  write_all(path, file_with("", ""));
  auto h = History::with_persistence(500, path);
  EXPECT_EQ(h->push(success(1, 1, "x")).id, 1u);
}

// Trusting the stored 3 would later give out 10 a second time, and resolve_error finds entries by
// id.
TEST_F(HistoryTest, Load_NextIdBelowLoadedIds_IsRaisedAboveThem) {
  write_all(path, "{\"next_id\": 3, \"entries\": [" + entry_json(10, 1, 1, 1, true) + "]}");
  auto h = History::with_persistence(500, path);
  EXPECT_EQ(h->push(success(1, 1, "x")).id, 11u);
}

// A file the loader must reject, with the exact message expected for it.
struct CorruptCase {
  const char* name;
  std::string text;
  std::string error;  // the reader's message, which the WARN line names
};

class CorruptHistory : public testing::TestWithParam<CorruptCase> {};

// This fixture does not derive from HistoryTest, so the test makes its own home. Rejecting a file
// must neither lose its bytes nor stop the store from working.
TEST_P(CorruptHistory, UnreadableFile_IsKeptAsideBeforeANewHistoryIsWritten) {
  TempHome home;
  const auto path = home.root() / "history.json";
  write_all(path, GetParam().text);
  // The parser alone gives the message. The store below returns no error for the same bytes and
  // starts empty.
  EXPECT_EQ(history::parse_file(GetParam().text).error(), GetParam().error);
  auto h = History::with_persistence(500, path);
  EXPECT_TRUE(h->list().empty());
  EXPECT_EQ(h->totals(), history::HistoryTotals{});
  // The file is already aside after loading, before any push has written a new one. The asserted
  // count of one also guards the index into aside below.
  const auto aside = stores_test::files_starting(home.root(), "history.json.bad-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_all(aside[0]), GetParam().text);
  // Nothing is carried over from the rejected file: the ids start at 1 even in the case whose
  // next_id is 4.
  EXPECT_EQ(h->push(success(1, 1, "fresh")).id, 1u);
  // Read again after the first save, which goes to the original name and must leave the copy
  // alone.
  EXPECT_EQ(read_all(aside[0]), GetParam().text);
  EXPECT_TRUE(history::parse_file(read_all(path)).has_value());
}

// Syntax errors and a duplicate key carry a position, while wrong types and missing fields do not.
// In the first case column 27 is the last byte, the open bracket; for the duplicate, column 24 is
// the closing quote of the second key.
INSTANTIATE_TEST_SUITE_P(
    Cases, CorruptHistory,
    testing::Values(
        CorruptCase{"not_json", "{\"next_id\": 1, \"entries\": [",
                    "EOF while parsing a value at line 1 column 27"},
        CorruptCase{"no_next_id", "{\"entries\": []}", "missing field `next_id`"},
        CorruptCase{"no_entries", "{\"next_id\": 4}", "missing field `entries`"},
        CorruptCase{"duplicate_key", "{\"next_id\": 1, \"next_id\": 2, \"entries\": []}",
                    "duplicate field `next_id` at line 1 column 24"},
        CorruptCase{"wrong_type", "{\"next_id\": \"1\", \"entries\": []}",
                    "invalid type: string \"1\", expected u64"},
        CorruptCase{"negative", "{\"next_id\": -1, \"entries\": []}",
                    "invalid value: integer `-1`, expected u64"},
        CorruptCase{"entry_missing_text",
                    "{\"next_id\": 2, \"entries\": [{\"id\":1,\"timestamp_unix_ms\":1,"
                    "\"duration_ms\":1,\"word_count\":1}]}",
                    "missing field `text`"},
        CorruptCase{"day_missing_count",
                    "{\"next_id\": 1, \"entries\": [], \"daily\": {\"2026-01-01\": "
                    "{\"words\":1,\"duration_ms\":1}}}",
                    "missing field `count`"},
        CorruptCase{"not_utf8", std::string("{\"next_id\": 1, \"entries\": [], \"x\": \"\xff\"}"),
                    "stream did not contain valid UTF-8"},
        CorruptCase{"not_an_object", "[1]", "invalid type: sequence, expected struct Persisted"},
        CorruptCase{"entries_not_a_list", "{\"next_id\": 1, \"entries\": {}}",
                    "invalid type: map, expected a sequence"},
        CorruptCase{"entry_not_an_object", "{\"next_id\": 1, \"entries\": [7]}",
                    "invalid type: integer `7`, expected struct Entry"},
        CorruptCase{"entry_error_not_text",
                    "{\"next_id\": 2, \"entries\": [{\"id\":1,\"timestamp_unix_ms\":1,"
                    "\"duration_ms\":1,\"word_count\":1,\"text\":\"t\",\"error\":false}]}",
                    "invalid type: boolean `false`, expected a string"},
        CorruptCase{"total_not_a_number", "{\"next_id\": 1, \"entries\": [], \"total_words\": 1.5}",
                    "invalid type: floating point `1.5`, expected u64"},
        CorruptCase{"daily_not_a_map", "{\"next_id\": 1, \"entries\": [], \"daily\": []}",
                    "invalid type: sequence, expected a map"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HistoryTest, WriteFailure_KeepsTheChangeInMemoryMarkedUnsaved) {
  // A plain file where a folder is needed makes creating the folder and opening the file below it
  // fail, whatever permissions the user has.
  write_all(home.root() / "blocker", "a file where the account folder belongs");
  // Opening the store on such a path does not fail; the refusal only shows in the save status
  // after a push.
  auto h = History::with_persistence(500, home.root() / "blocker" / "history.json");
  EXPECT_EQ(h->push(success(1, 1, "kept")).id, 1u);
  ASSERT_EQ(h->list().size(), 1u);
  EXPECT_EQ(h->totals().count, 1u);
  // The save must not clear its way by replacing the obstacle.
  EXPECT_TRUE(fs_is_regular(home.root() / "blocker"));
  const auto status = h->save_status();
  EXPECT_EQ(status.unsaved, 1u);
  EXPECT_EQ(status.reason, "Not a directory");
  EXPECT_EQ(h->unsaved_ids(), (std::set<std::uint64_t>{1}));
  // The obstacle is still there, so a retry ends with the same single unsaved entry.
  EXPECT_EQ(h->retry_save().unsaved, 1u);
}

TEST_F(HistoryTest, NextWrite_SavesTheEntriesThatWereWaiting) {
  write_all(home.root() / "acct", "in the way");
  auto h = History::with_persistence(500, path);
  h->push(success(1, 1, "first"));
  // With the plain file gone, the next save can create the folder under that name.
  std::filesystem::remove(home.root() / "acct");
  // A save writes the whole history, so this push also brings the first entry to disk and clears
  // its unsaved mark.
  h->push(success(2, 1, "second"));
  EXPECT_TRUE(h->save_status().saved());
  EXPECT_TRUE(h->unsaved_ids().empty());
  EXPECT_NE(read_all(path).find("first"), std::string::npos);
}

TEST_F(HistoryTest, Retry_SavesOnceTheFolderTakesIt) {
  write_all(home.root() / "acct", "in the way");
  auto h = History::with_persistence(500, path);
  h->push(success(1, 1, "waiting"));
  std::filesystem::remove(home.root() / "acct");
  // No new push is needed: the retry writes the waiting state by itself.
  EXPECT_TRUE(h->retry_save().saved());
  EXPECT_NE(read_all(path).find("waiting"), std::string::npos);
}

// The fallback file carries unsaved entries over a quit and lands at the next start; a fallback
// older than history.json (fewer ids handed out) is never taken back.
TEST_F(HistoryTest, Fallback_TakenBackAtTheNextStartAndRemovedOnceSaved) {
  // Stays a path only until a save is refused. The store then creates both levels of it.
  const auto spare = home.root() / "state" / "unsaved";
  {
    auto h = History::with_persistence(500, path);
    h->push(success(1, 1, "on disk"));
    // Placed before the switch, so the second account's file can never be written in this block.
    write_all(home.root() / "blocker", "x");
    h->switch_to(home.root() / "blocker" / "history.json");
    // The first folder can never be made, because its parent becomes a plain file on the next
    // line. That file must exist before the push, since the refused save tries the folders at
    // once.
    h->set_fallback_dirs({home.root() / "nowhere-file" / "x", spare});
    write_all(home.root() / "nowhere-file", "a file, not a folder");
    h->push(success(2, 1, "only in memory"));
    // Returns the path of the copy it wrote, from which the parent shows that the second folder
    // was used after the first refused.
    const auto written = h->save_or_set_aside();
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->parent_path(), spare);
  }
  // Opened on the same blocked path, with no folders known yet. The copy can only come in with the
  // call that names them.
  auto h = History::with_persistence(500, home.root() / "blocker" / "history.json");
  h->set_fallback_dirs({spare});
  // Just the one entry: "on disk" belongs to the first account's file and was not in the state
  // that was set aside.
  ASSERT_EQ(h->list().size(), 1u);
  EXPECT_EQ(h->list()[0].text, "only in memory");
  EXPECT_EQ(h->save_status().unsaved, 1u) << "still refused: still unsaved";
  std::filesystem::remove(home.root() / "blocker");
  EXPECT_TRUE(h->retry_save().saved());
  EXPECT_NE(read_all(home.root() / "blocker" / "history.json").find("only in memory"),
            std::string::npos);
  // The copy is removed only after the real file holds the entry, so there is no moment without
  // one on disk.
  EXPECT_TRUE(std::filesystem::is_empty(spare));

  // The first account's file never saw the second one's entries.
  EXPECT_EQ(read_all(path).find("only in memory"), std::string::npos);
}

TEST_F(HistoryTest, Fallback_OlderThanTheFile_IsNotTakenBack) {
  const auto spare = home.root() / "spare";
  write_all(home.root() / "acct", "in the way");
  {
    auto h = History::with_persistence(500, path);
    h->set_fallback_dirs({spare});
    h->push(success(1, 1, "old"));
    // This copy has handed out one id. Its age is judged by that count, not by file times.
    ASSERT_TRUE(h->save_or_set_aside().has_value());
  }
  std::filesystem::remove(home.root() / "acct");
  {
    auto h = History::with_persistence(500, path);
    // No fallback folders are named here, so the older copy stays in place while the file moves on
    // to three ids.
    for (int i = 0; i < 3; ++i) h->push(success(2, 1, "newer"));
  }
  auto h = History::with_persistence(500, path);
  h->set_fallback_dirs({spare});
  // Three ids beat one, so the file wins and the old entry is neither used nor merged in.
  EXPECT_EQ(h->list().size(), 3u);
  EXPECT_TRUE(h->save_status().saved());
}

// A refused save sets the state aside at once: dropping the store without a quit (a crash) loses
// nothing. The copy goes to the first folder that takes it, one file rewritten with the newest
// state, private to the user.
TEST_F(HistoryTest, RefusedSave_SetAsideAtOnce_SoACrashKeepsEveryEntry) {
  const auto spare = home.root() / "state" / "unsaved";
  write_all(home.root() / "acct", "in the way");
  write_all(home.root() / "nowhere-file", "a file, not a folder");
  {
    auto h = History::with_persistence(500, path);
    h->set_fallback_dirs({home.root() / "nowhere-file" / "x", spare});
    h->push(success(1, 1, "first"));
    // Only push has run so far, so the copy must come from the refused save itself.
    ASSERT_EQ(std::distance(std::filesystem::directory_iterator(spare), {}), 1);
    h->push(success(2, 1, "second"));
    const auto files = std::vector<std::filesystem::directory_entry>(
        std::filesystem::directory_iterator(spare), {});
    ASSERT_EQ(files.size(), 1u) << "one file per history, not one per entry";
    const std::string copy = read_all(files[0].path());
    EXPECT_NE(copy.find("first"), std::string::npos);
    EXPECT_NE(copy.find("second"), std::string::npos);
    using std::filesystem::perms;
    // The mask leaves just the permission bits. The file is readable and writable by its owner
    // alone, and the folder below is open to its owner alone.
    EXPECT_EQ(std::filesystem::status(files[0]).permissions() & perms::all,
              perms::owner_read | perms::owner_write);
    EXPECT_EQ(std::filesystem::status(spare).permissions() & perms::all, perms::owner_all);
  }  // no save_or_set_aside: the process ended without a quit
  std::filesystem::remove(home.root() / "acct");
  auto h = History::with_persistence(500, path);
  // The folder is free again, so taking the copy back also saves it at once. That is why the
  // status is already clean without a retry.
  h->set_fallback_dirs({spare});
  ASSERT_EQ(h->list().size(), 2u);
  EXPECT_TRUE(h->save_status().saved());
  const std::string saved = read_all(path);
  EXPECT_NE(saved.find("first"), std::string::npos);
  EXPECT_NE(saved.find("second"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(spare)) << "the fallback outlived the save";
}

// Nothing goes aside on a healthy disk, and a retry that keeps failing rewrites nothing until the
// history changes.
TEST_F(HistoryTest, FallbackWritten_OnlyForAStateThatWasRefused) {
  const auto spare = home.root() / "spare";
  auto h = History::with_persistence(500, path);
  h->set_fallback_dirs({spare});
  h->push(success(1, 1, "healthy"));
  // Not even the folder is made while saves succeed.
  EXPECT_FALSE(std::filesystem::exists(spare));

  // Needs remove_all because the folder holds a saved file by now. Putting a plain file in its
  // place turns a working path into a refusing one.
  std::filesystem::remove_all(home.root() / "acct");
  write_all(home.root() / "acct", "in the way");
  h->push(success(2, 1, "refused"));
  ASSERT_FALSE(std::filesystem::is_empty(spare));
  // With the copy deleted, any rewrite by the two retries would bring the folder back and be
  // noticed.
  std::filesystem::remove_all(spare);
  EXPECT_EQ(h->retry_save().unsaved, 1u);
  EXPECT_EQ(h->retry_save().unsaved, 1u);
  EXPECT_FALSE(std::filesystem::exists(spare)) << "an unchanged state was set aside again";
  // Quitting writes the copy even for an unchanged state, because this is the last chance to keep
  // it.
  const auto at_quit = h->save_or_set_aside();
  ASSERT_TRUE(at_quit.has_value()) << "the quit still keeps the state";
  EXPECT_NE(read_all(*at_quit).find("refused"), std::string::npos);
  std::filesystem::remove_all(spare);
  // A new entry changes the state, so the refused save sets it aside again and recreates the
  // deleted folder.
  h->push(success(3, 1, "changed"));
  EXPECT_FALSE(std::filesystem::is_empty(spare));
}

// A copy left in one folder (it could not be removed) and a newer one in the next: the next load
// takes the newer, which handed out more ids.
TEST_F(HistoryTest, Fallback_InTwoFolders_TheNewestIsTakenBack) {
  const auto first = home.root() / "first";
  const auto second = home.root() / "second";
  write_all(home.root() / "acct", "in the way");
  {
    auto h = History::with_persistence(500, path);
    h->set_fallback_dirs({first});
    // One id handed out in this copy, against two in the next one.
    h->push(success(1, 1, "older copy"));
  }
  {
    // Starts empty: the path is still blocked and this store is never told about the first folder.
    // Its copy therefore lacks "older copy".
    auto h = History::with_persistence(500, path);
    h->set_fallback_dirs({second});
    h->push(success(2, 1, "newer one"));
    h->push(success(3, 1, "newer two"));
  }
  std::filesystem::remove(home.root() / "acct");
  auto h = History::with_persistence(500, path);
  h->set_fallback_dirs({first, second});
  // Two entries, not three: the newest copy is taken whole and the copies are not merged.
  ASSERT_EQ(h->list().size(), 2u);
  EXPECT_EQ(h->list()[0].text, "newer two");
  EXPECT_TRUE(h->save_status().saved());
  // The copy that lost is cleared away too, so it cannot come back at a later start.
  EXPECT_TRUE(std::filesystem::is_empty(first));
  EXPECT_TRUE(std::filesystem::is_empty(second));
}

TEST_F(HistoryTest, SwitchTo_LoadsTheOtherFileAndSavesGoThere) {
  const auto other = home.root() / "other" / "history.json";
  auto h = History::with_persistence(500, path);
  h->push(success(1, 1, "first account"));
  // From here on the list, the ids and the saves belong to the other file; the first entry stays
  // only in the file left behind.
  h->switch_to(other);
  EXPECT_TRUE(h->list().empty());
  h->push(success(2, 1, "second account"));
  EXPECT_NE(read_all(other).find("second account"), std::string::npos);
  EXPECT_EQ(read_all(path).find("second account"), std::string::npos);
  // Loads the first file again from disk, which shows that its entry was saved and that nothing of
  // the second account came along.
  h->switch_to(path);
  ASSERT_EQ(h->list().size(), 1u);
  EXPECT_EQ(h->list()[0].text, "first account");
}

TEST_F(HistoryTest, Totals_ReadDuringPushes_AreNeverHalfACount) {
  auto h = History::with_persistence(500, path);
  // Atomic because the writer thread sets it while the main thread polls it.
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // Every entry has two words and 10 ms, so any consistent snapshot has words = 2 * count and
    // duration = 10 * count. A read between two updates of one push would break a ratio.
    for (std::uint64_t i = 1; i <= 200; ++i) h->push(success(i * kSec, 10, "two words"));
    done = true;
  });
  std::uint64_t reads = 0;
  while (!done) {
    // One call returns all three sums together. Fetching them by separate calls could mix two
    // states even with correct locking.
    const auto t = h->totals();
    ASSERT_EQ(t.words, 2 * t.count);
    ASSERT_EQ(t.duration_ms, 10 * t.count);
    ++reads;
  }
  writer.join();
  EXPECT_EQ(h->totals(), (history::HistoryTotals{200, 400, 2000}));
  // Without a single read during the pushes the loop would have checked nothing.
  EXPECT_GT(reads, 0u);
}

}  // namespace
