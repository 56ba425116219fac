// The caption store and the caption batches of the browser extension.
#include "meetings/captions.h"

#include <gtest/gtest.h>

namespace {

using meetings::Segment;
using meetings::extension_link::CaptionEvent;
using meetings::extension_link::CaptionStore;

// Captions carry absolute milliseconds and segments carry the offset from this start, so kStart +
// 10 is expected as 10.
constexpr std::uint64_t kStart = 1'700'000'000'000;

CaptionEvent caption(std::string id, std::uint64_t ts, std::string name, std::string text) {
  return {std::move(id), ts, std::move(name), std::move(text)};
}

// Each call starts with an empty store and ignores what upsert returns, so the table judges a case
// by its final segments alone.
std::vector<Segment> apply(const std::vector<CaptionEvent>& events) {
  CaptionStore store;
  for (const auto& e : events) store.upsert(e);
  return store.to_segments(kStart);
}

TEST(CaptionStore, Upserts_Table) {
  struct Case {
    const char* name;
    // Given in arrival order, which matters for the repeat check and for ties in time.
    std::vector<CaptionEvent> events;
    std::vector<Segment> segments;
  };
  // In the growing case the segment stays at 100 although its updates came at 900 and 950. In the
  // updated-latest case "a" has become "y", so "x" under "b" is kept, and "c" is dropped because
  // it equals "b". In the early case kStart - 5, 0 and kStart all become offset 0. They keep their
  // arrival order, even though the raw time 0 is the smallest.
  const Case cases[] = {
      {"empty store", {}, {}},
      {"blank name or text dropped, also as an update",
       {caption("a", kStart + 10, "Ann", "hello"), caption("b", kStart + 20, " \t", "x"),
        caption("c", kStart + 30, "Bob", "  "), caption("a", kStart + 40, "", "changed"),
        caption("a", kStart + 50, "Ann", "\n")},
       {{10, "Ann", "hello"}}},
      {"same id grows in place at its first time",
       {caption("a", kStart + 100, "Ann", "he"), caption("b", kStart + 200, "Bob", "yes"),
        caption("a", kStart + 900, "Ann", "hello"), caption("a", kStart + 950, "Ann", "hello all")},
       {{100, "Ann", "hello all"}, {200, "Bob", "yes"}}},
      {"repeat of the latest caption under a new id dropped",
       {caption("a", kStart + 1, "Ann", "ok"), caption("b", kStart + 2, "Ann", "ok")},
       {{1, "Ann", "ok"}}},
      {"repeat of an older caption kept",
       {caption("a", kStart + 1, "Ann", "ok"), caption("b", kStart + 2, "Bob", "no"),
        caption("c", kStart + 3, "Ann", "ok")},
       {{1, "Ann", "ok"}, {2, "Bob", "no"}, {3, "Ann", "ok"}}},
      {"trailing white space makes a new caption, trimmed alike",
       {caption("a", kStart + 1, "Ann", "ok"), caption("b", kStart + 2, "Ann", "ok ")},
       {{1, "Ann", "ok"}, {2, "Ann", "ok"}}},
      {"repeat check sees the updated latest caption",
       {caption("a", kStart + 1, "Ann", "x"), caption("a", kStart + 1, "Ann", "y"),
        caption("b", kStart + 2, "Ann", "x"), caption("c", kStart + 3, "Ann", "x")},
       {{1, "Ann", "y"}, {2, "Ann", "x"}}},
      {"before the start counts as 0 and sorts first, ties in arrival order",
       {caption("a", kStart + 500, "Ann", "late"), caption("b", kStart - 5, "Bob", "early"),
        caption("c", 0, "Cy", "epoch"), caption("d", kStart, "Di", "start")},
       {{0, "Bob", "early"}, {0, "Cy", "epoch"}, {0, "Di", "start"}, {500, "Ann", "late"}}},
      {"any case of you is the microphone's you",
       {caption("a", kStart + 1, "you", "1"), caption("b", kStart + 2, " You ", "2"),
        caption("c", kStart + 3, "YOU", "3"), caption("d", kStart + 4, "yOu", "4"),
        caption("e", kStart + 5, "Yours", "5"), caption("f", kStart + 6, " you2 ", "6")},
       {{1, "you", "1"},
        {2, "you", "2"},
        {3, "you", "3"},
        {4, "you", "4"},
        {5, "Yours", "5"},
        {6, "you2", "6"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(apply(c.events), c.segments) << c.name;
}

TEST(CaptionStore, Reset_EmptiesAndToSegmentsLeavesTheStore) {
  CaptionStore store;
  store.upsert(caption("a", kStart + 1, "Ann", "x"));
  EXPECT_EQ(store.to_segments(kStart).size(), 1u);
  EXPECT_EQ(store.size(), 1u);
  // Reset has to forget the ids and the latest caption too. Otherwise the next upsert would either
  // update the old "a" and keep offset 1, or be dropped as a repeat.
  store.reset();
  EXPECT_EQ(store.size(), 0u);
  EXPECT_TRUE(store.to_segments(kStart).empty());
  store.upsert(caption("a", kStart + 2, "Ann", "x"));
  EXPECT_EQ(store.to_segments(kStart), (std::vector<Segment>{{2, "Ann", "x"}}));
}

TEST(CaptionBatch, ReadingRules_OneFaultFailsTheWholeBatch) {
  // Unknown keys are ignored both in an event and beside the list, whatever their type.
  auto ok = meetings::extension_link::parse_caption_batch(
      R"({"events":[{"id":"a","ts":5,"name":"Ann","text":"hi","extra":[1]}],"meetingId":null})");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, (std::vector<CaptionEvent>{caption("a", 5, "Ann", "hi")}));
  // A missing list reads as an empty batch, while an explicit null is an error in the table below.
  EXPECT_TRUE(meetings::extension_link::parse_caption_batch("{}").value().empty());
  // Columns count from 1 and point at the character where reading stopped. For the null list that
  // is the last letter of null, at 14. For the duplicate it is the closing quote of the second
  // key, at 21. In the case without ts the first event is valid, yet nothing of the batch is
  // returned.
  const std::pair<const char*, const char*> bad[] = {
      {"not json", "expected ident at line 1 column 2"},
      {R"({"events":[{"id":"a","ts":5,"name":"A","text":"t"},{"id":"b","name":"B","text":"t"}]})",
       "missing field `ts` at line 1 column 83"},
      {R"({"events":null})", "invalid type: null, expected a sequence at line 1 column 14"},
      {R"({"events":[{"id":"a","ts":5.0,"name":"A","text":"t"}]})",
       "invalid type: floating point `5.0`, expected u64 at line 1 column 29"},
      {R"({"events":[],"events":[]})", "duplicate field `events` at line 1 column 21"},
      {R"({"events":[]} [])", "trailing characters at line 1 column 15"},
  };
  for (const auto& [body, error] : bad) {
    auto r = meetings::extension_link::parse_caption_batch(body);
    ASSERT_FALSE(r) << body;
    EXPECT_EQ(r.error(), error) << body;
  }
}

TEST(CaptionStore, RefusesPastItsBounds_AndKeepsWhatItHas) {
  {
    CaptionStore store;
    // Ids and texts both differ on each round. An equal text from the same speaker would be
    // dropped as a repeat, and the store would never fill.
    for (std::size_t i = 0; i < CaptionStore::kMaxCaptions; ++i) {
      ASSERT_TRUE(store.upsert(
          caption("c" + std::to_string(i), kStart + i, "Ann", "line " + std::to_string(i))));
    }
    EXPECT_FALSE(store.upsert(caption("more", kStart, "Bob", "one too many")));
    EXPECT_EQ(store.size(), CaptionStore::kMaxCaptions);
    // A caption it holds can still change; a repeat or a blank one is no refusal.
    EXPECT_TRUE(store.upsert(caption("c0", kStart, "Ann", "line 0!")));
    // This matches the last caption added, number 49999. Changing "c0" just before did not make
    // "c0" the latest one, or this would count as a new caption and be refused.
    EXPECT_TRUE(store.upsert(caption("again", kStart, "Ann", "line 49999")));
    EXPECT_TRUE(store.upsert(caption("blank", kStart, "Ann", " ")));
    const auto segments = store.to_segments(kStart);
    ASSERT_EQ(segments.size(), CaptionStore::kMaxCaptions);
    EXPECT_EQ(segments.front().text, "line 0!");
    EXPECT_EQ(segments.back().text, "line 49999");
  }
  {
    CaptionStore store;
    const std::string mib(1 << 20, 'a');
    std::size_t kept = 0;
    // Each text is 1 MiB plus its number, so the size bound ends this loop long before the count
    // bound could. The 32nd caption is the one refused.
    while (store.upsert(
        caption("c" + std::to_string(kept), kStart + kept, "Ann", mib + std::to_string(kept)))) {
      ++kept;
    }
    EXPECT_EQ(kept, 31u);
    EXPECT_LE(store.bytes(), CaptionStore::kMaxBytes);
    // Growing a held caption past the bound is refused too; shrinking one makes room again.
    EXPECT_FALSE(store.upsert(caption("c0", kStart, "Ann", mib + mib)));
    // A refused update leaves the earlier text whole; nothing is cut to fit.
    EXPECT_EQ(store.to_segments(kStart).front().text, mib + "0");
    // The size is counted by what is held now, so this frees almost 1 MiB, and the new caption
    // after it fits.
    EXPECT_TRUE(store.upsert(caption("c0", kStart, "Ann", "short")));
    EXPECT_TRUE(store.upsert(caption("late", kStart + 99, "Bob", "fits now")));
    EXPECT_EQ(store.size(), kept + 1);
    store.reset();
    // The byte count has to go back to zero with the captions, or a reset store would go on
    // refusing.
    EXPECT_EQ(store.bytes(), 0u);
  }
}

}  // namespace
