/*
 * Feeds hand-made blocks of interleaved samples to the capture's conversion code and checks the 16
 * kHz mono 16-bit samples and the level that come out, with no audio device involved. The tables
 * take one block through process_f32: channels are averaged into mono, the level is the RMS of
 * that mono signal, and the samples are brought to 16 kHz and scaled to integers. Signed 16-bit
 * input goes through i16_to_f32 first. The deliver_block tests cover the step after that, which
 * appends to a list and overwrites a level kept as bits in an atomic.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "speech/capture.h"

namespace {

using speech::capture::i16_to_f32;
using speech::capture::process_f32;

// The frames count is per channel, while expected counts mono samples after resampling.
struct LengthCase {
  const char* name;
  std::uint16_t channels;
  std::uint32_t rate;
  std::size_t frames;
  std::size_t expected;
};

class ProcessLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(ProcessLength, OutputLength_WhenRateAndChannelsVary) {
  const LengthCase& c = GetParam();
  // Zero channels still need one float per frame here, or the block would be empty and the 100
  // expected samples could not come out.
  std::vector<float> block(c.frames * std::max<std::size_t>(c.channels, 1), 0.25f);
  EXPECT_EQ(process_f32(block, c.channels, c.rate).samples.size(), c.expected) << c.name;
}

// A fractional length is cut, not rounded: 512 frames at 48 kHz give 512 / 3 = 170.67, so 170, and
// at 44.1 kHz 512 / 2.75625 = 185.76, so 185.
INSTANTIATE_TEST_SUITE_P(Table, ProcessLength,
                         ::testing::Values(LengthCase{"48k stereo 512", 2, 48000, 512, 170},
                                           LengthCase{"44.1k mono 512", 1, 44100, 512, 185},
                                           LengthCase{"44.1k stereo 512", 2, 44100, 512, 185},
                                           LengthCase{"16k mono 160", 1, 16000, 160, 160},
                                           LengthCase{"8k mono 2", 1, 8000, 2, 4},
                                           LengthCase{"48k six channels 480", 6, 48000, 480, 160},
                                           LengthCase{"zero channels count as one", 0, 16000, 100,
                                                      100}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

struct ValueCase {
  std::vector<float> block;
  std::uint16_t channels;
  std::uint32_t rate;
  std::vector<std::int16_t> expected;
};

class ProcessValues : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ProcessValues, Samples_MatchScaledResampledValues) {
  const ValueCase& c = GetParam();
  EXPECT_EQ(process_f32(c.block, c.channels, c.rate).samples, c.expected);
}

// Expected values are the mono value times 32,767 with the fraction cut: 0.5 gives 16383.5, so
// 16383, and the interpolated 0.15 gives 4915.05, so 4915.
INSTANTIATE_TEST_SUITE_P(
    Table, ProcessValues,
    ::testing::Values(
        // Full scale is 32,767 both ways; beyond it is clamped; truncation toward zero.
        ValueCase{{1.0f, -1.0f, 1.5f, -1.5f, 0.5f, -0.5f},
                  1,
                  16000,
                  {32767, -32767, 32767, -32767, 16383, -16383}},
        // Below 16 kHz: linear interpolation, the last input held at the block end.
        ValueCase{{0.0f, 0.3f}, 1, 8000, {0, 4915, 9830, 9830}},
        // Stereo frames average their channels; a trailing half frame is ignored.
        ValueCase{{1.0f, 1.0f, 0.5f, -0.5f, 0.2f}, 2, 16000, {32767, 0}},
        // Three times the rate keeps every third mono sample.
        ValueCase{{0.1f, 0.9f, 0.9f, 0.2f, 0.9f, 0.9f}, 1, 48000, {3276, 6553}}));

TEST(ProcessF32, EmptyBlock_GivesZeroLevelAndNoSamples) {
  auto out = process_f32({}, 2, 48000);
  EXPECT_EQ(out.level, 0.0f);
  EXPECT_TRUE(out.samples.empty());
}

// One float is only half a stereo frame, so there is nothing to average.
TEST(ProcessF32, BlockShorterThanAFrame_GivesZeroLevelAndNoSamples) {
  std::vector<float> block{0.5f};
  auto out = process_f32(block, 2, 48000);
  EXPECT_EQ(out.level, 0.0f);
  EXPECT_TRUE(out.samples.empty());
}

struct LevelCase {
  std::vector<float> block;
  std::uint16_t channels;
  float expected;
};

class ProcessLevel : public ::testing::TestWithParam<LevelCase> {};

TEST_P(ProcessLevel, Level_IsRmsOfMonoSamples) {
  const LevelCase& c = GetParam();
  EXPECT_NEAR(process_f32(c.block, c.channels, 16000).level, c.expected, 1e-6f);
}

// Averaging comes before the RMS, so opposite stereo channels cancel to 0. For the mono block with
// 0.3 and 0.4, (0.09 + 0.16) / 4 = 0.0625, whose root is 0.25.
INSTANTIATE_TEST_SUITE_P(Table, ProcessLevel,
                         ::testing::Values(LevelCase{{1.0f, 1.0f}, 2, 1.0f},
                                           LevelCase{{1.0f, -1.0f}, 2, 0.0f},
                                           LevelCase{{0.5f, -0.5f, 0.5f, -0.5f}, 1, 0.5f},
                                           LevelCase{{0.3f, 0.0f, 0.0f, 0.4f}, 1, 0.25f},
                                           LevelCase{{0.0f, 0.0f}, 1, 0.0f}));

// 4,800 frames are a tenth of a second and hold 44 whole cycles, so the RMS is close to the ideal
// 0.354; a third of the frames remain.
TEST(ProcessF32, SineAt48kStereo_KeepsItsLevelAndLength) {
  std::vector<float> block;
  for (int i = 0; i < 4800; ++i) {
    float v = 0.5f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(i) / 48000.0f);
    block.push_back(v);
    block.push_back(v);
  }
  auto out = process_f32(block, 2, 48000);
  EXPECT_EQ(out.samples.size(), 1600u);
  EXPECT_NEAR(out.level, 0.5f / std::sqrt(2.0f), 0.01f);
}

TEST(I16ToF32, SignedStreamAt16kMono_MovesEveryNonZeroSampleOneStepTowardZero) {
  std::vector<std::int16_t> in{32767, -32768, 1, -1, 0, 16384};
  auto out = process_f32(i16_to_f32(in), 1, 16000).samples;
  EXPECT_EQ(out, (std::vector<std::int16_t>{32766, -32767, 0, 0, 0, 16383}));
}

TEST(I16ToF32, EmptyBlock_GivesEmptyFloatBlock) {
  EXPECT_TRUE(i16_to_f32({}).empty());
}

// The same four floats are four mono samples, then two stereo frames, which makes six in the list.
TEST(DeliverBlock, AppendsSamplesAndStoresLevelBits) {
  speech::capture::SampleList list;
  std::atomic<std::uint32_t> level{0};
  std::vector<float> block{0.5f, 0.5f, 0.5f, 0.5f};
  speech::capture::deliver_block(block, 1, 16000, list, level);
  speech::capture::deliver_block(block, 2, 16000, list, level);
  EXPECT_EQ(list.samples, (std::vector<std::int16_t>{16383, 16383, 16383, 16383, 16383, 16383}));
  EXPECT_FLOAT_EQ(speech::capture::level_from_bits(level.load()), 0.5f);
}

// The level starts at 0.9 to show that an empty block still overwrites it, while the 7 already in
// the list stays.
TEST(DeliverBlock, EmptyBlock_LeavesListUnchangedAndLevelZero) {
  speech::capture::SampleList list;
  list.samples = {7};
  std::atomic<std::uint32_t> level{speech::capture::level_to_bits(0.9f)};
  speech::capture::deliver_block({}, 1, 16000, list, level);
  EXPECT_EQ(list.samples, std::vector<std::int16_t>{7});
  EXPECT_EQ(speech::capture::level_from_bits(level.load()), 0.0f);
}

TEST(Level, BitsRoundTrip) {
  for (float v : {0.0f, 0.25f, 1.0f, 0.123456f}) {
    EXPECT_EQ(speech::capture::level_from_bits(speech::capture::level_to_bits(v)), v);
  }
}

}  // namespace
