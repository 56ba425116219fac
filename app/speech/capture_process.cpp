/*
 * Turns raw audio blocks into mono 16 kHz samples and a loudness level, and appends them to the
 * shared list. deliver_block calls process_f32, which downmixes, measures and resamples without a
 * lock; the mutex is held just for the append. Nothing else carries over from one block to the
 * next.
 */
#include <algorithm>
#include <bit>
#include <cmath>

#include "speech/capture.h"

namespace speech::capture {

std::uint32_t level_to_bits(float level) {
  return std::bit_cast<std::uint32_t>(level);
}
float level_from_bits(std::uint32_t bits) {
  return std::bit_cast<float>(bits);
}

namespace {

// Averages the channels, so full scale stays full scale: 1.0 and 0.0 give 0.5. `channels` must not
// be 0. An incomplete last frame is dropped: 7 stereo floats give 3 frames.
std::vector<float> downmix(std::span<const float> block, std::uint16_t channels) {
  const std::size_t frames = block.size() / channels;
  std::vector<float> mono(frames);
  if (channels == 1) {
    std::copy_n(block.begin(), frames, mono.begin());
    return mono;
  }
  const float divisor = static_cast<float>(channels);
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0.0f;
    for (std::size_t c = 0; c < channels; ++c) sum += block[f * channels + c];
    mono[f] = sum / divisor;
  }
  return mono;
}

float rms(const std::vector<float>& mono) {
  float sum = 0.0f;
  for (float v : mono) sum += v * v;
  return std::sqrt(sum / static_cast<float>(mono.size()));
}

// Clamped first, because converting an out-of-range float to an integer is undefined. 1.0 gives
// 32767, -1.0 gives -32767, and fractions are cut toward zero.
std::int16_t to_i16(float v) {
  return static_cast<std::int16_t>(std::clamp(v, -1.0f, 1.0f) * 32767.0f);
}

}  // namespace

Processed process_f32(std::span<const float> block, std::uint16_t channels,
                      std::uint32_t sample_rate) {
  Processed out;
  if (block.empty()) return out;
  channels = std::max<std::uint16_t>(channels, 1);
  const std::vector<float> mono = downmix(block, channels);
  // A block shorter than one frame has nothing to measure or resample.
  if (mono.empty() || sample_rate == 0) return out;
  out.level = rms(mono);

  // At 48,000 Hz the ratio is 3 and 480 frames give 160 samples; at 44,100 Hz it is 2.75625 and
  // 1,024 frames give 371, the fraction dropped.
  const double ratio = static_cast<double>(sample_rate) / static_cast<double>(kTargetRate);
  const auto length =
      static_cast<std::size_t>(std::floor(static_cast<double>(mono.size()) / ratio));
  out.samples.resize(length);
  const std::size_t last = mono.size() - 1;
  for (std::size_t i = 0; i < length; ++i) {
    const double position = static_cast<double>(i) * ratio;
    // For i = 1 at 44,100 Hz the position 2.75625 gives base 2 and fraction 0.75625, a mix of
    // frames 2 and 3. The last frame has no right neighbour, so its own value is used twice.
    const std::size_t base = std::min(static_cast<std::size_t>(position), last);
    const auto fraction = static_cast<float>(position - static_cast<double>(base));
    const float left = mono[base];
    const float right = base < last ? mono[base + 1] : left;
    out.samples[i] = to_i16(left + (right - left) * fraction);
  }
  return out;
}

std::vector<float> i16_to_f32(std::span<const std::int16_t> block) {
  std::vector<float> out(block.size());
  constexpr float kScale = 1.0f / 32768.0f;
  for (std::size_t i = 0; i < block.size(); ++i) out[i] = static_cast<float>(block[i]) * kScale;
  return out;
}

void deliver_block(std::span<const float> block, std::uint16_t channels, std::uint32_t sample_rate,
                   SampleList& list, std::atomic<std::uint32_t>& level) {
  Processed processed = process_f32(block, channels, sample_rate);
  // Stored even when the block is too short to yield a sample, so the level still follows it.
  level.store(level_to_bits(processed.level), std::memory_order_relaxed);
  if (processed.samples.empty()) return;
  std::lock_guard lock(list.mutex);
  list.samples.insert(list.samples.end(), processed.samples.begin(), processed.samples.end());
}

}  // namespace speech::capture
