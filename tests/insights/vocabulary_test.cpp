// The vocabulary profile: counting words (not numbers), ranking with byte-order ties, coverage,
// windows of counted words with their fresh words, stop words and rare words, and its JSON.
#include <gtest/gtest.h>

#include "insights/vocabulary.h"

namespace {

using insights::vocabulary::VocabWord;

// The default word_count of 1 need not match the text. It just has to be above zero, because an
// entry whose count is zero is left out of the profile. The words themselves are counted from the
// text.
history::Entry entry(std::uint64_t ts_ms, std::string text, bool ok = true,
                     std::uint64_t words = 1) {
  history::Entry e;
  e.timestamp_unix_ms = ts_ms;
  e.text = std::move(text);
  e.word_count = words;
  if (!ok) e.error = "failed";
  return e;
}

// Each word gets a trailing space, so two results can be joined with + and the last word of one
// does not run into the first word of the next.
std::string repeat(std::string_view word, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    s += word;
    s += ' ';
  }
  return s;
}

TEST(StopLists, Hold142And82Words) {
  EXPECT_EQ(insights::vocabulary::STOP_WORDS_EN.size(), 142u);
  EXPECT_EQ(insights::vocabulary::STOP_WORDS_LT.size(), 82u);
  EXPECT_EQ(insights::vocabulary::STOP_WORDS_EN.back(), "won");
  EXPECT_EQ(insights::vocabulary::STOP_WORDS_LT.back(),
            "\xC4\x8D"
            "ia");
  // "don" and "t" are listed because "don't" is split at its apostrophe into these two words.
  for (const auto* w : {"the", "don", "t", "ir", "kod\xC4\x97l", "kodel", "as", "is"})
    EXPECT_TRUE(insights::vocabulary::is_stop_word(w)) << w;
  EXPECT_FALSE(insights::vocabulary::is_stop_word("forest"));
}

TEST(VocabularyProfile, NoSuccessfulEntry_GivesZerosAndTheWindowSize) {
  // The window size comes back as given even when nothing was counted, and the lists are empty
  // arrays rather than null.
  const auto p = insights::vocabulary::build_profile({entry(1, "hello world", false)}, 1000);
  EXPECT_EQ(jsonio::dump_compact(insights::vocabulary::to_json(p)),
            R"({"total_words":0,"distinct_words":0,"used_once":0,"coverage_50":0,)"
            R"("coverage_80":0,"coverage_90":0,"windows":[],"window_words":1000,)"
            R"("top_content":[],"top_overall":[],"rare_content":[],"curve":[]})");
}

TEST(VocabularyProfile, RainForest_AsInTheExample) {
  const auto p =
      insights::vocabulary::build_profile({entry(1000, "Rain rain RAIN forest 42")}, 1000);
  // Four words count, since 42 is a number. "rain" alone covers 3 of 4, or 75 percent, so
  // coverage_50 is 1, while 80 and 90 percent need both words. Four words do not fill a window of
  // 1000, so windows stays empty.
  EXPECT_EQ(jsonio::dump_compact(insights::vocabulary::to_json(p)),
            R"({"total_words":4,"distinct_words":2,"used_once":1,"coverage_50":1,)"
            R"("coverage_80":2,"coverage_90":2,"windows":[],"window_words":1000,)"
            R"("top_content":[{"word":"rain","count":3},{"word":"forest","count":1}],)"
            R"("top_overall":[{"word":"rain","count":3},{"word":"forest","count":1}],)"
            R"("rare_content":["forest"],"curve":[{"rank":1,"count":3},{"rank":2,"count":1}]})");
}

TEST(VocabularyProfile, EqualCounts_RankByBytes) {
  // The accented word starts with byte 0xC3, which is above 'z' (0x7A), so it ranks after "zulu".
  // An alphabetical order by locale would put it earlier.
  const auto p =
      insights::vocabulary::build_profile({entry(1, "beta \xC3\xA9t\xC3\xA9 alpha zulu")}, 1000);
  ASSERT_EQ(p.top_overall.size(), 4u);
  EXPECT_EQ(p.top_overall[0].word, "alpha");
  EXPECT_EQ(p.top_overall[1].word, "beta");
  EXPECT_EQ(p.top_overall[2].word, "zulu");
  EXPECT_EQ(p.top_overall[3].word, "\xC3\xA9t\xC3\xA9");
}

TEST(VocabularyProfile, StopWordsCountEverywhereButTheContentLists) {
  const auto p =
      insights::vocabulary::build_profile({entry(1, "the the the don't cat mp3 b2b 2024")}, 1000);
  // The eight are three times "the", then "don", "t", "cat", "mp3" and "b2b". 2024 is a number and
  // is skipped, but a word may contain digits.
  EXPECT_EQ(p.total_words, 8u);
  EXPECT_EQ(p.top_overall.front(), (VocabWord{"the", 3}));
  EXPECT_EQ(p.curve.front().count, 3u);
  for (const auto& w : p.top_content) {
    EXPECT_NE(w.word, "the");
    EXPECT_NE(w.word, "don");
    EXPECT_NE(w.word, "t");
  }
  // "cat" and "mp3" and "b2b" are under four characters.
  EXPECT_TRUE(p.rare_content.empty());
}

TEST(VocabularyProfile, RareWords_MostRecentFirst_AtMost24_CharactersNotBytes) {
  std::string many;
  // The two added letters keep all 30 words distinct: i = 0 gives "wordaa", i = 25 "wordza", i =
  // 26 "wordab" and i = 29 "worddb". With the newer entry's word there are 31 candidates for 24
  // places.
  for (int i = 0; i < 30; ++i)
    many += "word" + std::string(1, static_cast<char>('a' + i % 26)) +
            std::string(1, static_cast<char>('a' + i / 26)) + " ";
  const auto p = insights::vocabulary::build_profile(
      {entry(2000, "\xC4\x8D\xC4\x8D\xC4\x8D\xC4\x8D"), entry(1000, many)}, 1000);
  ASSERT_EQ(p.rare_content.size(), 24u);
  // The newest entry's four two-byte characters come first.
  EXPECT_EQ(p.rare_content[0], "\xC4\x8D\xC4\x8D\xC4\x8D\xC4\x8D");
  // Recency also runs backwards inside an entry: "worddb" is the last word of the older text, so
  // it follows directly after the newer entry's word.
  EXPECT_EQ(p.rare_content[1], "worddb");
}

TEST(VocabularyProfile, LongEntry_FillsSeveralWindowsWithItsTime) {
  const auto p = insights::vocabulary::build_profile(
      {entry(1'700'000'000'500, repeat("beta", 1250) + repeat("alpha", 1250)),
       entry(5'000'000, repeat("alpha", 1000))},
      1000);
  // Oldest first: 1000 alpha, then 2500 words of which 500 make no window.
  ASSERT_EQ(p.windows.size(), 3u);
  // The total includes the 500 words left over after the last full window.
  EXPECT_EQ(p.total_words, 3500u);
  // Times go from milliseconds to whole seconds: 5'000'000 becomes 5000, and the odd 500 ms of the
  // other entry are dropped.
  EXPECT_EQ(p.windows[0].end_unix, 5000);
  // Nothing was seen before the first window, so each of its distinct words is fresh.
  EXPECT_EQ(p.windows[0].fresh, p.windows[0].distinct);
  EXPECT_EQ(p.windows[1].end_unix, 1'700'000'000);
  EXPECT_EQ(p.windows[2].end_unix, 1'700'000'000);
  EXPECT_EQ(p.windows[1].end_date, p.windows[2].end_date);
  EXPECT_EQ(p.windows[1].fresh, 1u);  // beta
  // The long entry's first window takes 1000 of its 1250 "beta". This one takes the remaining 250
  // and then 750 "alpha".
  EXPECT_EQ(p.windows[2].distinct, 2u);
  EXPECT_EQ(p.windows[2].fresh, 0u);  // beta and alpha, both seen before
}

TEST(VocabularyProfile, WindowsSpanEntries_AndFreshCountsNewWordsOnly) {
  const auto p = insights::vocabulary::build_profile(
      {entry(3000, "a b c d"), entry(2000, "a b c"), entry(1000, "a b")}, 3);
  // Counted words in order: a b | a b c | a b c d -> windows [a b a] [b c a] [b c d].
  ASSERT_EQ(p.windows.size(), 3u);
  EXPECT_EQ(p.windows[0].distinct, 2u);
  EXPECT_EQ(p.windows[0].fresh, 2u);
  // A window takes the time of the entry that holds its last word. Here that is the second "a",
  // from the entry at 2000 ms.
  EXPECT_EQ(p.windows[0].end_unix, 2);
  EXPECT_EQ(p.windows[1].distinct, 3u);
  EXPECT_EQ(p.windows[1].fresh, 1u);
  EXPECT_EQ(p.windows[2].fresh, 1u);
  EXPECT_EQ(p.windows[2].end_unix, 3);
  // The index counts from 1, unlike the position in the vector.
  EXPECT_EQ(p.windows[2].index, 3u);
}

TEST(VocabularyProfile, OneWordRepeated_AndWindowSizeZero) {
  // Exactly 1000 words fill one window, so the limit itself is enough to close it.
  auto p = insights::vocabulary::build_profile({entry(1, repeat("echo", 1000))}, 1000);
  ASSERT_EQ(p.windows.size(), 1u);
  EXPECT_EQ(p.windows[0].distinct, 1u);
  EXPECT_EQ(p.used_once, 0u);
  p = insights::vocabulary::build_profile({entry(1, "one two")}, 0);
  // A size of 0 is raised to 1, and the profile reports the size used, not the size asked for. Two
  // words then make two windows.
  EXPECT_EQ(p.window_words, 1u);
  EXPECT_EQ(p.windows.size(), 2u);
}

TEST(VocabularyProfile, FailedAndZeroWordEntriesContributeNothing) {
  const auto p = insights::vocabulary::build_profile(
      {entry(1, "lost words", false), entry(2, "uncounted text", true, 0), entry(3, "kept")}, 1000);
  EXPECT_EQ(p.total_words, 1u);
  EXPECT_EQ(p.top_overall, (std::vector<VocabWord>{{"kept", 1}}));
}

TEST(VocabularyProfile, TopListsHold12AndTheCurve150) {
  std::string text;
  // The leading "w" makes these words rather than numbers. All 200 differ and occur once, so each
  // covers half a percent.
  for (int i = 0; i < 200; ++i) text += "w" + std::to_string(1000 + i) + " ";
  const auto p = insights::vocabulary::build_profile({entry(1, text)}, 1000);
  EXPECT_EQ(p.top_overall.size(), 12u);
  EXPECT_EQ(p.top_content.size(), 12u);
  EXPECT_EQ(p.curve.size(), 150u);
  EXPECT_EQ(p.curve.back().rank, 150u);
  EXPECT_EQ(p.coverage_50, 100u);
  // 180 lies past the curve's 150 ranks, so coverage has to be worked out from the full ranking
  // and not from the shortened curve.
  EXPECT_EQ(p.coverage_90, 180u);
}

}  // namespace
