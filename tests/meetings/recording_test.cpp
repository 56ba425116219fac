// The recorder's pure parts against real files: the meeting id and its uniqueness, the level
// gate, the diarization boundary and the merge of diarized pieces.
#include "meetings/recording.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/time_zone.h"

namespace {

namespace fs = std::filesystem;
using meetings::Segment;

// Checks the recorder's helpers at their boundaries, with input built in memory or in a temporary
// folder. Claimed ids are held for the whole process, so the test that claims them has to release
// them again. The level and merge checks work on values alone, while the diarization check pairs a
// file's size with the segments beside it. No check looks at what is in a file, so one repeated
// byte is enough to fill it.
void write_bytes(const fs::path& path, std::size_t size) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(size, '\x01');
}

TEST(MeetingId, LocalDateAndTimeToTheSecond) {
  // The id is built from local time, so the zone is pinned before the call; otherwise the expected
  // text would depend on the machine.
  support::ScopedTimeZone zone("Europe/Vilnius");
  // 2026-03-05 21:07:09 UTC is 23:07:09 in Vilnius.
  const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1772744829)) +
                  std::chrono::milliseconds(999);
  // The extra 999 ms are cut off, not rounded: rounding up would give 20260305-230710.
  EXPECT_EQ(meetings::base_id(at), "20260305-230709");
  EXPECT_TRUE(meetings::valid_id(meetings::base_id(at)));
}

TEST(MeetingId, TakenIdsGetANumber) {
  support::TempDir dir;
  const fs::path folder = dir.path();
  const std::string a = meetings::claim_id(folder, "20260101-090000");
  EXPECT_EQ(a, "20260101-090000");
  // Held by a recording of this process: the next one in the same second differs.
  const std::string b = meetings::claim_id(folder, "20260101-090000");
  EXPECT_EQ(b, "20260101-090000-2");
  // A saved meeting or a raw file left on disk also holds its id.
  write_bytes(folder / "20260101-090000-3.json", 2);
  write_bytes(folder / "20260101-090000-4.others.pcm", 2);
  const std::string c = meetings::claim_id(folder, "20260101-090000");
  EXPECT_EQ(c, "20260101-090000-5");
  for (const auto& id : {a, b, c}) EXPECT_TRUE(meetings::valid_id(id)) << id;
  meetings::release_id(a);
  // No file holds the plain id, so releasing it is enough to make it the first free one again,
  // although -2 to -4 are still taken.
  EXPECT_EQ(meetings::claim_id(folder, "20260101-090000"), a);
  for (const auto& id : {a, b, c}) meetings::release_id(id);
}

TEST(LevelGate, RootMeanSquareOfTheSamples) {
  struct Case {
    std::vector<std::int16_t> samples;
    double level;
  };
  // The level is the root of the mean square, divided by 32768. For {16384, -16384} the signs
  // vanish in the squares and the result is 16384 / 32768 = 0.5. No samples count as silence, not
  // as a division by zero.
  const Case cases[] = {
      {{}, 0.0},
      {{0, 0, 0}, 0.0},
      {{16384, -16384}, 0.5},
      {{-32768}, 1.0},
      {{131, -131, 131, -131}, 131.0 / 32768.0},  // 0.003998: below the gate
      {{132, -132}, 132.0 / 32768.0},             // 0.004028: above it
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(meetings::level(c.samples), c.level);
  EXPECT_LT(meetings::level(cases[4].samples), meetings::kLevelGate);
  EXPECT_GE(meetings::level(cases[5].samples), meetings::kLevelGate);
}

TEST(Diarization, TenSecondsOfRawAudioAndTheOtherSide) {
  support::TempDir dir;
  const std::vector<Segment> both = {{0, "you", "a"}, {20000, "others", "b"}};
  const std::vector<Segment> you_only = {{0, "you", "a"}};
  struct Case {
    std::optional<std::size_t> bytes;  // none: no file
    const std::vector<Segment>* segments;
    bool diarize;
  };
  // The limit is inclusive: 320000 bytes pass and 319999 do not. Ten seconds in 320000 bytes means
  // 32000 bytes a second. Size alone is not enough, as a meeting where only "you" spoke is
  // refused.
  const Case cases[] = {
      {319999, &both, false}, {320000, &both, true},      {5000000, &both, true},
      {0, &both, false},      {320000, &you_only, false}, {std::nullopt, &both, false},
  };
  for (const Case& c : cases) {
    const fs::path raw = dir.path() / "m.others.pcm";
    // The cases share one path, so the file of the case before must go, or the "no file" case
    // would find it.
    fs::remove(raw);
    if (c.bytes) write_bytes(raw, *c.bytes);
    EXPECT_EQ(meetings::worth_diarizing(raw, *c.segments), c.diarize)
        << (c.bytes ? std::to_string(*c.bytes) : "no file");
  }
}

TEST(Diarization, MergeKeepsTheUserAndOrdersByTime) {
  std::vector<Segment> live = {{0, "you", "y0"},
                               {0, "others", "o0"},
                               {20000, "others", "o20"},
                               {20000, "you", "y20"},
                               {40000, "You", "not the user"}};
  // The pieces arrive out of order. Live segments stay only when the speaker is exactly "you", so
  // "You" is dropped along with "others". On equal times the user's segment comes before the
  // diarized one, as at 0 and 20000.
  meetings::merge_diarized(live, {{25000, "s2", "d25"}, {0, "s1", "d0"}, {20000, "s1", "d20"}});
  const std::vector<Segment> expected = {{0, "you", "y0"},
                                         {0, "s1", "d0"},
                                         {20000, "you", "y20"},
                                         {20000, "s1", "d20"},
                                         {25000, "s2", "d25"}};
  ASSERT_EQ(live.size(), expected.size());
  for (std::size_t i = 0; i < live.size(); ++i) {
    EXPECT_EQ(live[i].t_ms, expected[i].t_ms) << i;
    EXPECT_EQ(live[i].speaker, expected[i].speaker) << i;
    EXPECT_EQ(live[i].text, expected[i].text) << i;
  }
}

}  // namespace
