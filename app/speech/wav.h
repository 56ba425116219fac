// WAV encoding of 16 kHz mono signed 16-bit samples.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace speech::wav {

// The bytes of a complete RIFF/WAVE file: a 16-byte PCM format chunk (1 channel, 16,000 Hz,
// 16 bits) and the data chunk, all little-endian.
tl::expected<std::vector<std::uint8_t>, std::string> encode_pcm_i16(
    std::span<const std::int16_t> samples);

}  // namespace speech::wav
