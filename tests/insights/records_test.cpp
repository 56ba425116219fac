// The coach records and their files: exact JSON, the reading rules, each reader's tolerance, the
// day's point replaced in place, damaged files kept aside and concurrent saves.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "core/fileio.h"
#include "insights/coach_store.h"
#include "insights/days.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using insights::language::HistoryPoint;
using insights::language::LanguageAnalysis;

// The smallest analysis that can be read, and the base text for with() and replaced(). It has to
// end in its closing brace, and the fragments that replaced() searches for must stay spelled
// exactly as they are here.
const char* const kSevenKeys =
    R"({"score":71,"breakdown":{"vocabulary":1,"grammar":2,"fluency":3,"fillers":4,"variety":5},)"
    R"("summary":"ok","top_filler_words":[],"weak_phrases":[],"actionable_advice":[],)"
    R"("encouragement":"go"})";

// Every key that may be absent has a value other than its default, so a key lost in writing or
// reading breaks the round trip. The quotes and the dash exercise escaping and UTF-8.
LanguageAnalysis sample() {
  LanguageAnalysis a;
  a.score = 63;
  a.breakdown = {60, 61, 62, 63, 64};
  a.summary = "Functional \"but\" rough.";
  a.top_filler_words = {{"um", 3, "tip \xE2\x80\x94 one"}};
  a.weak_phrases = {{"kind of good", "good"}};
  a.actionable_advice = {"Do this.", "Then that."};
  a.encouragement = "Keep going.";
  a.transcript_count = 12;
  a.generated_at_unix = 1'765'000'000;
  a.vocabulary_suggestions = {
      {"elaborate", "verb", "To explain.", "Let me elaborate.", "Fewer uh."}};
  a.corpus_word_count = 2001;
  a.filler_counts = {{"um", 3, "tip \xE2\x80\x94 one"}, {"so", 1, "t"}};
  return a;
}

// Binary mode keeps the bytes unchanged, which the invalid UTF-8 case needs. The stream is a
// temporary, so it is flushed and closed at the end of the statement, before a reader opens the
// file.
void write(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// A failed read turns into a marker text, so a comparison fails with a readable message instead of
// dereferencing an error.
std::string read(const fs::path& p) {
  auto r = fileio::read_file(p);
  return r ? *r : std::string("<missing>");
}

// Matches on the start of the name only and leaves the rest after ".bad-" open. The iterator
// throws if the folder does not exist and lists in no fixed order, so callers check the number of
// results before they index one.
std::vector<fs::path> set_aside_files(const fs::path& dir, std::string_view name) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(std::string(name) + ".bad-")) out.push_back(e);
  }
  return out;
}

// The expected text is pieced together because a raw string does not interpret \x escapes; the
// bytes of the dash need ordinary literals in between.
TEST(CoachRecords, AnalysisJson_IsCompactInDeclaredOrderWithEveryKey) {
  EXPECT_EQ(
      jsonio::dump_compact(insights::language::to_json(sample())),
      R"({"score":63,"breakdown":{"vocabulary":60,"grammar":61,"fluency":62,"fillers":63,)"
      R"("variety":64},"summary":"Functional \"but\" rough.","top_filler_words":[{"word":"um",)"
      R"("count":3,"alternative":"tip )"
      "\xE2\x80\x94"
      R"( one"}],"weak_phrases":[{"phrase":"kind of good","better":"good"}],)"
      R"("actionable_advice":["Do this.","Then that."],"encouragement":"Keep going.",)"
      R"("transcript_count":12,"generated_at_unix":1765000000,"vocabulary_suggestions":[)"
      R"({"word":"elaborate","part_of_speech":"verb","definition":"To explain.",)"
      R"("example":"Let me elaborate.","why":"Fewer uh."}],"corpus_word_count":2001,)"
      R"("filler_counts":[{"word":"um","count":3,"alternative":"tip )"
      "\xE2\x80\x94"
      R"( one"},{"word":"so","count":1,"alternative":"t"}]})");
  // Reading the written text back must give an equal record, which covers each field that the
  // comparison looks at.
  auto back = insights::language::parse_analysis(
      jsonio::dump_compact(insights::language::to_json(sample())));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, sample());
}

TEST(CoachRecords, PointJson_KeepsNoTexts) {
  // The day is whatever the caller passes and is not worked out from generated_at_unix: 1765000000
  // falls on 6 December 2025 in UTC, yet the point carries 2026-03-05.
  const auto p = insights::language::point_of(sample(), "2026-03-05");
  EXPECT_EQ(jsonio::dump_compact(insights::language::to_json(std::vector<HistoryPoint>{p})),
            R"([{"score":63,"date_str":"2026-03-05","generated_at_unix":1765000000,)"
            R"("top_filler_words":[{"word":"um","count":3,"alternative":"tip )"
            "\xE2\x80\x94"
            R"( one"}],"corpus_word_count":2001,"filler_counts":[{"word":"um","count":3,)"
            R"("alternative":"tip )"
            "\xE2\x80\x94"
            R"( one"},{"word":"so","count":1,"alternative":"t"}]}])");
}

// Five keys may be absent and then read as zero or as an empty list. This lets a text without them
// still load.
TEST(CoachRecords, SevenKeys_ReadWithDefaults) {
  auto a = insights::language::parse_analysis(kSevenKeys);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->transcript_count, 0u);
  EXPECT_EQ(a->generated_at_unix, 0);
  EXPECT_TRUE(a->vocabulary_suggestions.empty());
  EXPECT_EQ(a->corpus_word_count, 0u);
  EXPECT_TRUE(a->filler_counts.empty());
}

// The text is an owned std::string because most cases build it at run time; the name only labels a
// failure.
struct Variant {
  const char* name;
  std::string json;
  bool readable;
};

// Inserts just before the last character, the closing brace, so extra has to bring its own leading
// comma.
std::string with(std::string_view extra) {
  std::string s = kSevenKeys;
  s.insert(s.size() - 1, extra);
  return s;
}

// Changes the first occurrence only. If the fragment is not found, find gives npos and replace
// throws std::out_of_range, so an outdated fragment stops the test instead of quietly testing the
// unchanged text.
std::string replaced(std::string_view from, std::string_view to) {
  std::string s = kSevenKeys;
  s.replace(s.find(from), from.size(), to);
  return s;
}

TEST(CoachRecords, ReadingRules) {
  // Numbers are checked for type and width, not for meaning: 140 is accepted as a score, while
  // 4294967296, one past the 32-bit range, is refused. Time is signed, so -5 is accepted. A key
  // that may be absent still may not be null, and a repeated key is refused even when both values
  // agree, as with the two "grammar":2.
  const std::vector<Variant> cases = {
      {"extra key", with(R"(,"mood":{"a":[1,2]})"), true},
      {"no encouragement", replaced(R"(,"encouragement":"go")", ""), false},
      {"score fraction", replaced(R"("score":71)", R"("score":71.5)"), false},
      {"score negative", replaced(R"("score":71)", R"("score":-1)"), false},
      {"score as string", replaced(R"("score":71)", R"("score":"71")"), false},
      {"score above u32", replaced(R"("score":71)", R"("score":4294967296)"), false},
      {"score 140 kept", replaced(R"("score":71)", R"("score":140)"), true},
      {"summary null", replaced(R"("summary":"ok")", R"("summary":null)"), false},
      {"optional null", with(R"(,"transcript_count":null)"), false},
      {"negative time", with(R"(,"generated_at_unix":-5)"), true},
      {"suggestion without why",
       with(
           R"(,"vocabulary_suggestions":[{"word":"a","part_of_speech":"b","definition":"c","example":"d"}])"),
       false},
      {"repeated key", with(R"(,"score":3)"), false},
      {"repeated inner key", replaced(R"("grammar":2)", R"("grammar":2,"grammar":2)"), false},
      {"breakdown missing one", replaced(R"(,"variety":5)", ""), false},
      {"filler without count", with(R"(,"filler_counts":[{"word":"um"}])"), false},
      {"trailing text", std::string(kSevenKeys) + " x", false},
      {"white space around", std::string(" \n") + kSevenKeys + "\n ", true},
      {"an array", "[1]", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(insights::language::parse_analysis(c.json).has_value(), c.readable) << c.name;
  }
  // The exact message matters here, not just the failure: it names the missing key.
  EXPECT_EQ(insights::language::parse_analysis(replaced(R"(,"encouragement":"go")", "")).error(),
            "missing field `encouragement`");
  // A history point needs only its score, date and time. Writing it back fills in the defaults and
  // drops the unknown key x, so a load and save does not preserve foreign keys.
  auto points = insights::language::parse_history(
      R"([{"score":1,"date_str":"2026-01-01","generated_at_unix":5,"x":1}])");
  ASSERT_TRUE(points) << points.error();
  EXPECT_EQ(jsonio::dump_compact(insights::language::to_json(*points)),
            R"([{"score":1,"date_str":"2026-01-01","generated_at_unix":5,"top_filler_words":[],)"
            R"("corpus_word_count":0,"filler_counts":[]}])");
  EXPECT_FALSE(insights::language::parse_history(R"([{"score":1,"generated_at_unix":5}])"));
}

// The test framework builds a new fixture object for each test, so files do not carry over between
// tests. dir() and file() only put paths together and create nothing.
class CoachFiles : public ::testing::Test {
 protected:
  fs::path dir() const { return tmp_.path() / "accounts" / "signed-out"; }
  fs::path file(std::string_view name) const { return dir() / std::string(name); }
  support::TempDir tmp_;
};

// The results have two layers: an error means that the file could not be read, while an empty
// optional or list means that there is nothing usable. The analysis and the history treat invalid
// content as nothing usable; the achievements report it as an error.
TEST_F(CoachFiles, EachReaderHasItsOwnTolerance) {
  // No file at all.
  EXPECT_FALSE(insights::cached_language_analysis(dir()).value().has_value());
  EXPECT_TRUE(insights::coach_history(dir()).value().empty());
  EXPECT_TRUE(insights::seen_achievements(dir()).value().empty());

  // Not valid for its record.
  write(file("language.json"), "{\"score\":");
  // Valid JSON, but the point lacks its date_str, so the whole list is refused and reads as empty.
  write(file("coach_history.json"), R"([{"score":1,"generated_at_unix":2}])");
  write(file("achievements.json"), "[\"a\",5]");
  EXPECT_FALSE(insights::cached_language_analysis(dir()).value().has_value());
  EXPECT_TRUE(insights::coach_history(dir()).value().empty());
  // The column counts from 1: in ["a",5] the 5 is the sixth character.
  EXPECT_EQ(insights::seen_achievements(dir()).error(),
            "invalid type: integer `5`, expected a string at line 1 column 6");
  write(file("achievements.json"), "");
  // An empty file is an error, unlike a missing one, which reads as an empty list.
  EXPECT_EQ(insights::seen_achievements(dir()).error(),
            "EOF while parsing a value at line 1 column 0");
  write(file("achievements.json"), "nope");
  EXPECT_FALSE(insights::seen_achievements(dir()).has_value());

  // Exists but cannot be read: a directory in its place, or bytes that are not UTF-8.
  for (const auto* name : {"language.json", "coach_history.json", "achievements.json"}) {
    // The plain files have to go first, because a directory cannot be created where a file of that
    // name exists.
    fs::remove(file(name));
  }
  fs::create_directories(file("language.json"));
  fs::create_directories(file("coach_history.json"));
  // The byte FF never occurs in valid UTF-8, so the reader fails before it gets to the JSON.
  write(file("achievements.json"), "[\"\xFF\"]");
  EXPECT_EQ(insights::cached_language_analysis(dir()).error(), "Is a directory");
  EXPECT_EQ(insights::coach_history(dir()).error(), "Is a directory");
  EXPECT_EQ(insights::seen_achievements(dir()).error(), "stream did not contain valid UTF-8");
}

TEST_F(CoachFiles, DayPoint_ReplacesTheFirstPointOfTodayInPlace) {
  const auto today = insights::today_text();
  // Two points carry today's date, to show that the search stops at the first one.
  write(file("coach_history.json"), R"([{"score":1,"date_str":"2000-01-01","generated_at_unix":1},)"
                                    R"({"score":2,"date_str":")" +
                                        today +
                                        R"(","generated_at_unix":2},)"
                                        R"({"score":3,"date_str":")" +
                                        today + R"(","generated_at_unix":3}])");
  auto a = sample();
  insights::upsert_coach_point(dir(), a);
  auto points = insights::coach_history(dir()).value();
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[0].score, 1u);
  // The whole point is replaced, not merged. It is filed under the current day although the
  // sample's generated_at_unix lies in December 2025.
  EXPECT_EQ(points[1], insights::language::point_of(a, today));
  // The second point of today keeps its place and its score; duplicates are not cleaned up.
  EXPECT_EQ(points[2].score, 3u);
  EXPECT_EQ(insights::load_coach_history(dir()), points);

  // Cleared, the next analysis starts a file with one point; language.json stays.
  insights::save_language_analysis(dir(), a);
  EXPECT_TRUE(insights::clear_coach_history(dir()).has_value());
  // Clearing again, with no file left, succeeds too, so callers need not check first.
  EXPECT_TRUE(insights::clear_coach_history(dir()).has_value());
  EXPECT_TRUE(insights::coach_history(dir()).value().empty());
  insights::upsert_coach_point(dir(), a);
  EXPECT_EQ(insights::coach_history(dir()).value().size(), 1u);
  EXPECT_EQ(insights::cached_language_analysis(dir()).value(), a);
}

TEST_F(CoachFiles, DamagedHistory_IsKeptAsideBeforeTheNewPoint) {
  // Well-formed JSON whose point lacks generated_at_unix. Failing the record's rules is enough to
  // count as damaged, and the copy put aside must match it byte for byte.
  const std::string damaged = R"([{"score":9,"date_str":"2001-01-01"}])";
  write(file("coach_history.json"), damaged);
  insights::upsert_coach_point(dir(), sample());
  const auto aside = set_aside_files(dir(), "coach_history.json");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read(aside[0]), damaged);
  EXPECT_EQ(insights::coach_history(dir()).value().size(), 1u);

  // A directory in the file's place is moved aside as well.
  fs::remove(file("coach_history.json"));
  // The inner folder makes the directory non-empty, so it cannot simply be deleted as an empty one
  // or replaced by renaming a file over it.
  fs::create_directories(file("coach_history.json") / "inner");
  insights::upsert_coach_point(dir(), sample());
  // One from each half of the test: the second move must not overwrite what the first one saved.
  EXPECT_EQ(set_aside_files(dir(), "coach_history.json").size(), 2u);
  EXPECT_EQ(insights::coach_history(dir()).value().size(), 1u);
}

TEST_F(CoachFiles, LanguageFileThatCannotBeWritten_StillRecordsThePoint) {
  fs::create_directories(file("language.json") / "inner");
  EXPECT_EQ(insights::save_language_analysis(dir(), sample()).error(), "Is a directory");
  // The two saves do not depend on each other, so a caller can record the day's point even after
  // the analysis itself failed to save.
  EXPECT_TRUE(insights::upsert_coach_point(dir(), sample()).has_value());
  EXPECT_EQ(insights::coach_history(dir()).value().size(), 1u);
  // The obstacle stays where it is; unlike the history file, it is not moved aside.
  EXPECT_TRUE(fs::is_directory(file("language.json")));
}

TEST_F(CoachFiles, Achievements_KeepOrderAndRepeats_AndCreateTheFolder) {
  // The folder must be missing at this point, or the save below would not prove that it creates
  // it.
  ASSERT_FALSE(fs::exists(dir()));
  EXPECT_TRUE(insights::save_seen_achievements(dir(), {"b", "a", "b"}).has_value());
  EXPECT_EQ(read(file("achievements.json")), R"(["b","a","b"])");
  EXPECT_EQ(insights::seen_achievements(dir()).value(), (std::vector<std::string>{"b", "a", "b"}));
  // An empty list is written as [] and does not remove the file or leave it without content, which
  // the reader would refuse.
  EXPECT_TRUE(insights::save_seen_achievements(dir(), {}).has_value());
  EXPECT_EQ(read(file("achievements.json")), "[]");

  // The account folder cannot be created under a file.
  write(tmp_.path() / "blocked", "x");
  // "blocked" is a regular file, so no folder can exist below it and the save hands back the
  // system's message.
  EXPECT_EQ(insights::save_seen_achievements(tmp_.path() / "blocked" / "acct", {"a"}).error(),
            "Not a directory");
}

// Only a missing file counts as already cleared; anything else that stops the deletion is
// reported.
TEST_F(CoachFiles, ClearThatCannotDelete_AnswersTheIoError) {
  fs::create_directories(file("coach_history.json") / "inner");
  EXPECT_EQ(insights::clear_coach_history(dir()).error(), "Is a directory");
}

TEST_F(CoachFiles, ConcurrentSaves_NeverTearTheFiles) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // i is captured by value because the loop goes on changing it while the threads run; the rest
    // is shared by reference and outlives them, since they are joined below.
    threads.emplace_back([&, i] {
      auto a = sample();
      a.score = static_cast<std::uint32_t>(i);
      for (int k = 0; k < 10; ++k) {
        insights::save_language_analysis(dir(), a);
        insights::upsert_coach_point(dir(), a);
      }
    });
  }
  // All threads must have finished before the files are checked.
  for (auto& t : threads) t.join();
  EXPECT_TRUE(insights::cached_language_analysis(dir()).value().has_value());
  // All 40 upserts fall on the same day and replace one another, so one point remains. Which
  // thread wrote last is not fixed, so the score is not checked.
  EXPECT_EQ(insights::coach_history(dir()).value().size(), 1u);
  // A reader that caught a half-written history would have taken it for damaged and moved it
  // aside, so an empty list shows that this did not happen.
  EXPECT_TRUE(set_aside_files(dir(), "coach_history.json").empty());
}

}  // namespace
