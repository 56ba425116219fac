// Filler counting and the filler timeline: the table, whole-token and overlapping matches, ties in
// table order, windows of whole transcripts and their exact JSON.
#include <gtest/gtest.h>

#include <numeric>

#include "insights/fillers.h"

namespace {

using insights::language::WordCount;

// Looks a row up by its label, not by one of its spoken forms, and copies out its alternative. A
// label that is not in the table gives an empty string.
std::string tip(std::string_view label) {
  for (const auto& f : insights::language::FILLERS) {
    if (f.label == label) return std::string(f.alternative);
  }
  return {};
}

// Takes the expected tip from the table itself, so the count tests check words, numbers and order
// but would not notice a reworded tip. The wording is pinned by the literals in the table test and
// the JSON test.
WordCount wc(std::string_view label, std::uint32_t n) {
  return WordCount{std::string(label), n, tip(label)};
}

TEST(FillerTable, Has21RowsAnd34Forms_WithTheTipsAsUtf8) {
  ASSERT_EQ(insights::language::FILLERS.size(), 21u);
  // The std::size_t{0} start value also sets the type of the running sum; a plain 0 would add up
  // in int.
  const auto forms = std::accumulate(
      insights::language::FILLERS.begin(), insights::language::FILLERS.end(), std::size_t{0},
      [](std::size_t n, const auto& f) { return n + f.forms.size(); });
  EXPECT_EQ(forms, 34u);
  // The non-ASCII characters are spelled as UTF-8 bytes: E2 80 94 is the dash here, E2 86 92 the
  // arrow below. A hex escape swallows every hex digit that follows it, so the space after \x94 is
  // what keeps the letter 'a' out of it.
  const std::string pause =
      "Pause silently instead \xE2\x80\x94 a beat of silence sounds more confident than a filler.";
  for (int row = 0; row < 5; ++row) EXPECT_EQ(insights::language::FILLERS[row].alternative, pause);
  EXPECT_EQ(
      insights::language::FILLERS[5].alternative,
      "Use 'such as' for examples, or just drop it: 'it's like good' \xE2\x86\x92 'it's good'.");
  EXPECT_EQ(insights::language::FILLERS[20].label, "kind of");
  EXPECT_EQ(insights::language::FILLERS[20].alternative,
            "Commit to the claim: 'it's kind of useful' \xE2\x86\x92 'it's useful'.");
}

// The order of expected matters, because the vectors are compared element by element: higher
// counts come first, and equal counts follow the table.
struct CountCase {
  const char* text;
  std::vector<WordCount> expected;
};

class CountFillers : public ::testing::TestWithParam<CountCase> {};

TEST_P(CountFillers, CountsWholeTokensInTableOrderOfTies) {
  EXPECT_EQ(insights::language::count_fillers(GetParam().text), GetParam().expected)
      << GetParam().text;
}

// "so so like" gives so 2 before like 1, while "like so" and "so like" both give like before so,
// since a tie ignores the order in the text. Punctuation between tokens does not break a phrase
// ("you, know"), and a hyphen separates tokens ("right-anyway"). Different forms add up under one
// label: "Um, UMM... ummm." is um 3. In "kind of kind of kind" the last word has no partner, so
// the count stays 2.
INSTANTIATE_TEST_SUITE_P(
    Table, CountFillers,
    ::testing::Values(
        CountCase{"", {}}, CountCase{"a plain sentence without any of them", {}},
        CountCase{"Um, UMM... ummm.", {wc("um", 3)}}, CountCase{"umbrella also likely", {}},
        CountCase{"you know you know", {wc("you know", 2)}},
        CountCase{"sort of sort of", {wc("sort of", 2)}},
        CountCase{"you, know", {wc("you know", 1)}}, CountCase{"You... KNOW", {wc("you know", 1)}},
        CountCase{"I mean", {wc("i mean", 1)}}, CountCase{"I'm an", {}},
        CountCase{"like so", {wc("like", 1), wc("so", 1)}},
        CountCase{"so like", {wc("like", 1), wc("so", 1)}},
        CountCase{"so so like", {wc("so", 2), wc("like", 1)}}, CountCase{"you", {}},
        CountCase{"uhm yep ok mmm", {wc("uh", 1), wc("hmm", 1), wc("yeah", 1), wc("okay", 1)}},
        CountCase{"I like it", {wc("like", 1)}},
        CountCase{"kind of kind of kind", {wc("kind of", 2)}},
        CountCase{"WELL \xC3\x89T\xC3\x89 right-anyway",
                  {wc("well", 1), wc("right", 1), wc("anyway", 1)}}));

// With ok false only the error is set; the text and word count stay, so such an entry can be left
// out of a window only because of its error.
history::Entry entry(std::uint64_t ts_ms, std::uint64_t words, std::string text, bool ok = true) {
  history::Entry e;
  e.timestamp_unix_ms = ts_ms;
  e.word_count = words;
  e.text = std::move(text);
  if (!ok) e.error = "network error";
  return e;
}

// The windows end at their newest entry even though it is listed first here. Its 1,700,000,100,999
// ms become 1,700,000,100 s: the milliseconds are cut off, not rounded up.
TEST(FillerTimeline, TwoEntriesOf1200And900Words_MakeOneWindow) {
  // Newest first, as the history lists them.
  const std::vector<history::Entry> entries = {entry(1'700'000'100'999, 900, "so"),
                                               entry(1'700'000'000'000, 1200, "um")};
  const auto windows = insights::language::build_filler_timeline(entries, 2000);
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].index, 1u);
  EXPECT_EQ(windows[0].words, 2100u);
  EXPECT_EQ(windows[0].transcripts, 2u);
  EXPECT_EQ(windows[0].end_unix, 1'700'000'100);
  // That second is 22:15:00 UTC on 14 November 2023.
  EXPECT_EQ(windows[0].end_date, "2023-11-14");
  EXPECT_EQ(windows[0].total, 2u);
}

TEST(FillerTimeline, WindowsCloseAtTheSizeAndTheOpenRestIsDropped) {
  struct Case {
    std::vector<std::uint64_t> words;
    std::size_t window;
    std::vector<std::size_t> expected_words;
  };
  // A window closes as soon as its sum reaches the size, and an entry is never split. 1000 + 999 =
  // 1999 stays open and is dropped; 1500 + 1500 = 3000 closes, and the remaining 1500 + 100 = 1600
  // is dropped. Size 0 closes a window after each entry.
  for (const auto& c : std::vector<Case>{{{1000, 999}, 2000, {}},
                                         {{1000, 1000}, 2000, {2000}},
                                         {{5000}, 2000, {5000}},
                                         {{1500, 1500, 1500, 100}, 2000, {3000}},
                                         {{3, 4, 5}, 0, {3, 4, 5}}}) {
    std::vector<history::Entry> entries;
    // Rising time stamps make the oldest-first order equal to the order in the case, so the
    // expected sums can be read from left to right.
    for (std::size_t i = 0; i < c.words.size(); ++i)
      entries.push_back(entry(1000 * (i + 1), c.words[i], "x"));
    std::vector<std::size_t> got;
    for (const auto& w : insights::language::build_filler_timeline(entries, c.window))
      got.push_back(w.words);
    EXPECT_EQ(got, c.expected_words);
  }
}

TEST(FillerTimeline, FailedAndEmptyEntriesNeverCount_AndOldestComesFirst) {
  const std::vector<history::Entry> entries = {
      entry(5000, 2000, "um um", true), entry(4000, 0, "like like like"),
      entry(3000, 5000, "so so so", false), entry(2000, 2000, "okay"),
      // Equal time stamps keep the order in which they came.
      entry(1000, 1000, "you"), entry(1000, 1000, "know")};
  // Window sizes come from word_count, not from the text: the two entries at 1000 ms hold one word
  // each but count as 1000 + 1000 and close the first window.
  const auto windows = insights::language::build_filler_timeline(entries, 2000);
  ASSERT_EQ(windows.size(), 3u);
  EXPECT_EQ(windows[0].index, 1u);
  // The phrase is found across two transcripts, "you" ending one and "know" starting the next. It
  // also depends on the stable order of equal time stamps, since "know you" would not match.
  EXPECT_EQ(windows[0].counts, (std::vector<WordCount>{wc("you know", 1)}));
  EXPECT_EQ(windows[1].counts, (std::vector<WordCount>{wc("okay", 1)}));
  EXPECT_EQ(windows[2].counts, (std::vector<WordCount>{wc("um", 2)}));
  EXPECT_EQ(windows[2].index, 3u);
}

TEST(FillerTimeline, RateIsPerThousandWords) {
  std::string ten_fillers;
  for (int i = 0; i < 10; ++i) ten_fillers += "um ";
  auto windows = insights::language::build_filler_timeline({entry(1000, 2500, ten_fillers)}, 2000);
  ASSERT_EQ(windows.size(), 1u);
  // 10 fillers in 2500 words give 10 * 1000 / 2500 = 4, which a double holds exactly, so a plain
  // comparison works.
  EXPECT_EQ(windows[0].rate, 4.0);
  // A window without fillers is still reported, with zero totals and an empty list.
  windows = insights::language::build_filler_timeline({entry(1000, 2000, "nothing here")}, 2000);
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].total, 0u);
  EXPECT_EQ(windows[0].rate, 0.0);
  EXPECT_TRUE(windows[0].counts.empty());
}

TEST(FillerTimeline, JsonKeepsKeyOrderAndFullPrecision) {
  const auto windows = insights::language::build_filler_timeline(
      {entry(1'700'000'000'123, 3000, "um like um")}, 2000);
  EXPECT_EQ(jsonio::dump_compact(insights::language::to_json(windows)),
            "[{\"index\":1,\"end_unix\":1700000000,\"end_date\":\"2023-11-14\",\"words\":3000,"
            "\"transcripts\":1,\"total\":3,\"rate\":1.0,\"counts\":["
            "{\"word\":\"um\",\"count\":2,\"alternative\":\"Pause silently instead \xE2\x80\x94 a "
            "beat of silence sounds more confident than a filler.\"},"
            "{\"word\":\"like\",\"count\":1,\"alternative\":\"Use 'such as' for examples, or just "
            "drop it: 'it's like good' \xE2\x86\x92 'it's good'.\"}]}]");
  // One filler in three words gives a rate with no exact decimal form, which shows that the rate
  // is written unrounded.
  const auto third = insights::language::build_filler_timeline({entry(1000, 3, "um")}, 1);
  ASSERT_EQ(third.size(), 1u);
  EXPECT_EQ(jsonio::dump_compact(jsonio::Ordered(third[0].rate)), "333.3333333333333");
}

TEST(WordCountReading, RequiresWordAndCount_AlternativeMayBeAbsent) {
  struct Case {
    const char* json;
    bool ok;
  };
  // The alternative may be left out but may not be null, and unknown keys are ignored. 4294967296
  // is 2^32, one more than a 32-bit count can hold.
  for (const auto& c :
       {Case{R"({"word":"um","count":2})", true},
        Case{R"({"count":2,"word":"um","extra":[1,{"x":null}]})", true},
        Case{R"({"word":"um"})", false}, Case{R"({"count":2})", false},
        Case{R"({"word":"um","count":2,"alternative":null})", false},
        Case{R"({"word":"um","count":-1})", false}, Case{R"({"word":"um","count":1.5})", false},
        Case{R"({"word":"um","count":4294967296})", false},
        Case{R"({"word":"um","count":"2"})", false}}) {
    auto v = jsonio::parse_strict(c.json);
    // The text has to parse first, so that a false result below comes from the record's own rules
    // and not from broken JSON.
    ASSERT_TRUE(v) << c.json;
    EXPECT_EQ(insights::language::word_count_from_json(*v).has_value(), c.ok) << c.json;
  }
  auto v = jsonio::parse_strict(R"({"word":"um","count":2})");
  EXPECT_EQ(insights::language::word_count_from_json(*v)->alternative, "");
}

}  // namespace
