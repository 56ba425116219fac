/*
 * Builds a whole WAV file in memory. The 44-byte header is written first with zeros in its two
 * length fields, the samples follow, and the lengths are then patched in at their fixed offsets,
 * so the order of the header writes must not change.
 */
#include "speech/wav.h"

#include <limits>

namespace speech::wav {

namespace {

constexpr std::uint32_t kRate = 16000;
constexpr std::uint16_t kChannels = 1;
constexpr std::uint16_t kBits = 16;
// 1 channel * 16 bits / 8 = 2 bytes per frame.
constexpr std::uint16_t kFrameBytes = kChannels * kBits / 8;
constexpr std::size_t kHeaderBytes = 44;

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xff));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  // Lowest byte first: 16000 is 0x3E80 and comes out as 80 3E 00 00.
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Overwrites bytes in place, so `offset + 4` must not exceed the current size.
void patch_u32(std::vector<std::uint8_t>& out, std::size_t offset, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The array type admits only four-letter literals; their terminating zero is not written.
void put_tag(std::vector<std::uint8_t>& out, const char (&tag)[5]) {
  out.insert(out.end(), tag, tag + 4);
}

}  // namespace

tl::expected<std::vector<std::uint8_t>, std::string> encode_pcm_i16(
    std::span<const std::int16_t> samples) {
  const std::size_t data_bytes = samples.size() * kFrameBytes;
  // The RIFF length fields are 32 bits wide.
  if (data_bytes > std::numeric_limits<std::uint32_t>::max() - 36) {
    return tl::unexpected(std::string("too many samples for a WAV file"));
  }
  std::vector<std::uint8_t> out;
  out.reserve(kHeaderBytes + data_bytes);
  put_tag(out, "RIFF");
  put_u32(out, 0);
  put_tag(out, "WAVE");
  put_tag(out, "fmt ");
  put_u32(out, 16);
  put_u16(out, 1);  // PCM
  put_u16(out, kChannels);
  put_u32(out, kRate);
  put_u32(out, kRate * kFrameBytes);
  put_u16(out, kFrameBytes);
  put_u16(out, kBits);
  put_tag(out, "data");
  put_u32(out, 0);
  // The cast keeps the two's complement bits: -2 becomes 0xFFFE, written as FE FF.
  for (std::int16_t s : samples) put_u16(out, static_cast<std::uint16_t>(s));
  // The RIFF length leaves out its own tag and length field: 44 - 8 = 36. One second of audio has
  // 32,000 data bytes, so 32,036 goes here and 32,000 at offset 40.
  patch_u32(out, 4, static_cast<std::uint32_t>(36 + data_bytes));
  patch_u32(out, 40, static_cast<std::uint32_t>(data_bytes));
  return out;
}

}  // namespace speech::wav
