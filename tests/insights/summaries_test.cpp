// Summary pieces without the backend: the corpus cap and its marker, the exact request body, the
// cache file's form and reading, the answer's shapes, and the cache kept whole under concurrent
// and damaged writes.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/fileio.h"
#include "insights/summaries.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using insights::summarize::build_corpus;
using insights::summarize::DaySummary;

// The sizes are bytes, not characters. They pin the prompts without repeating them, so a change to
// a prompt's length has to be made here as well.
TEST(SummaryPrompts, HaveTheirExactSizes) {
  EXPECT_EQ(insights::summarize::day_period().prompt.size(), 563u);
  EXPECT_EQ(insights::summarize::week_period().prompt.size(), 554u);
  EXPECT_TRUE(
      insights::summarize::day_period().prompt.ends_with("starts directly with the paragraph."));
}

// Each text is followed by two line feeds, the last one included, and the texts keep the order in
// which they are given. No texts give an empty corpus, not a lone separator.
TEST(SummaryCorpus, BelowTheCap_IsEveryTextWithTwoLineFeeds) {
  EXPECT_EQ(build_corpus({"b", "a"}, 8000), "b\n\na\n\n");
  EXPECT_EQ(build_corpus({}, 8000), "");
}

// The cap counts bytes and covers the texts with their separators. The marker is added on top, so
// a result can be up to 8000 + 17 = 8017 bytes long.
TEST(SummaryCorpus, ReachingTheCap_CutsAtTheCapAndAddsTheMarker) {
  const std::string marker(insights::summarize::kTruncatedMarker);
  // The first text alone passes the cap.
  EXPECT_EQ(build_corpus({std::string(9000, 'x'), "never"}, 8000), std::string(8000, 'x') + marker);
  // Exactly at the cap with the last text: still the marker.
  EXPECT_EQ(build_corpus({std::string(7998, 'y')}, 8000), std::string(7998, 'y') + "\n\n" + marker);
  // A two-byte character straddling the cap is cut away whole.
  const std::string straddle = std::string(7999, 'z') + "\xC3\xA9" + "tail";
  // The two-byte character fills bytes 8000 and 8001. Cutting at 8000 would leave half of it and
  // make invalid UTF-8, so the cut moves back to 7999 and the result has 7999 + 17 = 8016 bytes.
  const auto corpus = build_corpus({straddle}, 8000);
  EXPECT_EQ(corpus, std::string(7999, 'z') + marker);
  EXPECT_EQ(corpus.size(), 7999 + marker.size());
  // A three-byte character ending exactly at the cap is kept.
  EXPECT_EQ(build_corpus({std::string(7997, 'w') + "\xE2\x80\x94" + "more"}, 8000),
            std::string(7997, 'w') + "\xE2\x80\x94" + marker);
  EXPECT_EQ(marker.size(), 17u);
}

TEST(SummaryRequest, BodyIsCompactWithKeysInByteOrder) {
  const std::string prompt(insights::summarize::day_period().prompt);
  // Dumping the prompt as a JSON string escapes it just as the body does, so the expected text
  // need not spell out the escapes. In the raw literals below, \n is likewise a backslash and an
  // n, the escaped form in the body.
  nlohmann::json p = prompt;
  EXPECT_EQ(insights::summarize::request_body(insights::summarize::day_period(), "t1\n\n"),
            R"({"max_tokens":300,"messages":[{"content":)" + p.dump() +
                R"(,"role":"system"},{"content":"t1\n\n","role":"user"}],)"
                R"("model":"llama-3.1-8b-instant","temperature":0.2})");
  // The week differs from the day in its token limit, 400 instead of 300.
  EXPECT_NE(insights::summarize::request_body(insights::summarize::week_period(), "x")
                .find(R"({"max_tokens":400,)"),
            std::string::npos);
}

// Two outcomes are kept apart: a reply that is valid JSON but holds no text content gives an empty
// answer, and a reply that cannot be parsed gives an error. Found content is trimmed at both ends.
TEST(SummaryAnswer, TakesTheFirstContentOrNothing) {
  struct Case {
    const char* body;
    const char* text;
  };
  for (const auto& c :
       {Case{R"({"choices":[{"message":{"content":"  Hi there.\n"}}]})", "Hi there."},
        Case{R"({"choices":[]})", ""}, Case{R"({"choices":[{"message":{}}]})", ""},
        Case{R"({"choices":[{"message":{"content":5}}]})", ""}, Case{R"([1,2])", ""},
        Case{R"("text")", ""}}) {
    auto a = insights::summarize::answer_of(c.body);
    ASSERT_TRUE(a) << c.body;
    EXPECT_EQ(*a, c.text) << c.body;
  }
  EXPECT_FALSE(insights::summarize::answer_of("<html>").has_value());
  // Nested beyond the readers' limit: refused like any reply that is not JSON.
  const std::string deep = R"({"choices":[{"message":{"content":"x"}}],"zz":)" +
                           std::string(200000, '[') + std::string(200000, ']') + "}";
  EXPECT_FALSE(insights::summarize::answer_of(deep).has_value());
}

TEST(SummaryCache, FileIsPrettyJsonWithoutFinalLineFeed) {
  insights::summarize::Cache cache;
  // Days and weeks share one map. The "week:" prefix keeps a week from overwriting the day with
  // the same date.
  cache.days["2026-03-05"] = DaySummary{2, "Day \"one\".", 1765000000};
  // An empty text and a zero time are written out like other values; the reader needs all three
  // keys.
  cache.days["week:2026-03-05"] = DaySummary{7, "", 0};
  EXPECT_EQ(insights::summarize::to_file_text(cache),
            "{\n  \"days\": {\n    \"2026-03-05\": {\n      \"count\": 2,\n      \"text\": \"Day "
            "\\\"one\\\".\",\n      \"generated_at_unix\": 1765000000\n    },\n"
            "    \"week:2026-03-05\": {\n      \"count\": 7,\n      \"text\": \"\",\n"
            "      \"generated_at_unix\": 0\n    }\n  }\n}");
  auto back = insights::summarize::parse_cache(insights::summarize::to_file_text(cache));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, cache);
}

TEST(SummaryCache, OneMalformedSummary_MakesTheWholeCacheEmpty) {
  // The first three each spoil a single field: a missing time, a negative count and a null text.
  // The others lack a usable "days" object or are not JSON at all.
  for (const auto* text : {R"({"days":{"a":{"count":1,"text":"x"}}})",
                           R"({"days":{"a":{"count":-1,"text":"x","generated_at_unix":1}}})",
                           R"({"days":{"a":{"count":1,"text":null,"generated_at_unix":1}}})",
                           R"({})", R"([])", R"({"days":[]})", "not json"}) {
    EXPECT_FALSE(insights::summarize::parse_cache(text).has_value()) << text;
  }
  // Unknown keys are accepted at both levels, in a summary and beside "days".
  auto ok = insights::summarize::parse_cache(
      R"({"days":{"a":{"count":1,"text":"x","generated_at_unix":1,"extra":true}},"more":1})");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->days.at("a").text, "x");
}

// The "acct" folder is not created here, so a test that stores into a fresh fixture also relies on
// the store to create it.
class SummaryFiles : public ::testing::Test {
 protected:
  fs::path path() const { return tmp_.path() / "acct" / "summaries.json"; }
  support::TempDir tmp_;
};

// The count acts as a freshness check: a summary stored for 2 is not returned when 3 is asked for.
// The key has to match exactly, so "2026-3-5" does not find "2026-03-05".
TEST_F(SummaryFiles, CachedSummaryNeedsTheSameCount) {
  EXPECT_FALSE(insights::summarize::cached_summary(path(), "2026-03-05", 1).has_value());
  ASSERT_TRUE(
      insights::summarize::store_summary(path(), "2026-03-05", DaySummary{2, "t", 9}).has_value());
  EXPECT_EQ(insights::summarize::cached_summary(path(), "2026-03-05", 2), (DaySummary{2, "t", 9}));
  EXPECT_FALSE(insights::summarize::cached_summary(path(), "2026-03-05", 3).has_value());
  EXPECT_FALSE(insights::summarize::cached_summary(path(), "2026-3-5", 2).has_value());
}

TEST_F(SummaryFiles, DamagedCache_IsKeptAsideBeforeTheNextWrite) {
  fs::create_directories(path().parent_path());
  // The old entry lacks generated_at_unix, so the cache reads as empty. Storing rewrites the whole
  // file, and without the copy put aside the old text would be lost.
  const std::string damaged = R"({"days":{"2020-01-01":{"count":1,"text":"old"}}})";
  std::ofstream(path()) << damaged;
  EXPECT_TRUE(insights::summarize::read_cache(path()).days.empty());
  ASSERT_TRUE(insights::summarize::store_summary(path(), "2026-03-05", DaySummary{1, "new", 5})
                  .has_value());
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(path().parent_path())) {
    if (e.path().filename().string().starts_with("summaries.json.bad-")) aside.push_back(e);
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(*fileio::read_file(aside[0]), damaged);
  // Only the new entry is in the cache; nothing is salvaged from the damaged file.
  EXPECT_EQ(insights::summarize::read_cache(path()).days.size(), 1u);
}

TEST_F(SummaryFiles, ConcurrentStores_KeepEveryEntry) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < 5; ++k) {
        // Each thread has its own five keys, 10 to 14 for the first and 25 to 29 for the last, so
        // 4 * 5 = 20 different entries are stored.
        const auto key = "2026-01-" + std::to_string(10 + i * 5 + k);
        // A failed ASSERT returns from the lambda only, so it ends this thread's loop while the
        // others go on.
        ASSERT_TRUE(
            insights::summarize::store_summary(path(), key, DaySummary{1, key, 1}).has_value());
      }
    });
  }
  for (auto& t : threads) t.join();
  // A store has to keep what is already in the file. If two of them read the same state and then
  // both wrote, one entry would vanish and the total would fall below 20.
  EXPECT_EQ(insights::summarize::read_cache(path()).days.size(), 20u);
}

TEST_F(SummaryFiles, CacheThatCannotBeWritten_IsAnError) {
  fs::create_directories(path());  // a directory where the file belongs
  EXPECT_FALSE(insights::summarize::write_cache(path(), insights::summarize::Cache{}).has_value());
}

}  // namespace
