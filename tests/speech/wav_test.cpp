/*
 * Checks the WAV encoder byte for byte on a tiny input, then by its length fields for no samples
 * and for one second. The fields at offsets 4 and 40 must always agree with the real size.
 */
#include <vector>

#include <gtest/gtest.h>

#include "speech/wav.h"

namespace {

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  // The top byte is cast first, because shifting an int of 128 or more by 24 would overflow.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}

TEST(EncodePcmI16, SmallInput_GivesExactBytes) {
  std::vector<std::int16_t> samples{0, 1, -1, 32767, -32768};
  auto wav = speech::wav::encode_pcm_i16(samples);
  ASSERT_TRUE(wav);
  const std::vector<std::uint8_t> expected{
      'R',  'I',  'F',  'F',  46,   0,    0,    0,    // 36 + 10 data bytes
      'W',  'A',  'V',  'E',  'f',  'm',  't',  ' ',  //
      16,   0,    0,    0,    1,    0,    1,    0,    // chunk length, PCM, mono
      0x80, 0x3e, 0,    0,    0x00, 0x7d, 0,    0,    // 16,000 Hz, 32,000 bytes/s
      2,    0,    16,   0,    'd',  'a',  't',  'a',  // frame bytes, bits
      10,   0,    0,    0,                            // data length
      0x00, 0x00, 0x01, 0x00, 0xff, 0xff, 0xff, 0x7f, 0x00, 0x80};
  EXPECT_EQ(*wav, expected);
}

TEST(EncodePcmI16, NoSamples_GivesBareHeader) {
  auto wav = speech::wav::encode_pcm_i16({});
  ASSERT_TRUE(wav);
  ASSERT_EQ(wav->size(), 44u);
  EXPECT_EQ(u32_at(*wav, 4), 36u);
  EXPECT_EQ(u32_at(*wav, 40), 0u);
}

TEST(EncodePcmI16, OneSecond_GivesLengthsOfOneSecond) {
  std::vector<std::int16_t> samples(16000, 123);
  auto wav = speech::wav::encode_pcm_i16(samples);
  ASSERT_TRUE(wav);
  // 16,000 samples of two bytes make 32,000, plus the 44-byte header.
  ASSERT_EQ(wav->size(), 32044u);
  EXPECT_EQ(u32_at(*wav, 4), 32036u);
  EXPECT_EQ(u32_at(*wav, 40), 32000u);
  // 123 is stored low byte first, as 123 then 0.
  EXPECT_EQ((*wav)[44], 123);
  EXPECT_EQ((*wav)[32043], 0);
}

}  // namespace
