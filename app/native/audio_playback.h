// Short sound playback: decoding an MP3 held in memory, and a blocking output stream on the
// system's default output device. Platform-neutral types only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace native {

// The output format every cue is decoded to and played in.
inline constexpr std::uint32_t kPlaybackRate = 44100;
inline constexpr std::uint16_t kPlaybackChannels = 2;

struct DecodedAudio {
  std::vector<std::int16_t> samples;  // interleaved, kPlaybackRate, kPlaybackChannels
  std::optional<std::chrono::milliseconds> duration;  // as the decoder reports it, if it does
};

// Decodes a complete MP3 file from memory (no file, no network).
tl::expected<DecodedAudio, std::string> decode_mp3(std::span<const std::uint8_t> mp3);

// A playback stream on the default output device, 16-bit in kPlaybackRate/kPlaybackChannels.
class OutputStream {
 public:
  static tl::expected<OutputStream, std::string> open_default(const std::string& name);
  ~OutputStream();
  OutputStream(OutputStream&&) noexcept;
  OutputStream& operator=(OutputStream&&) noexcept;

  // Queues the samples for playback; returns once the server has taken them.
  tl::expected<void, std::string> write(std::span<const std::int16_t> samples);

  // How long until what was written has been heard, as of the server's latest report: what it
  // still holds of this stream, and the device's own latency; zero once the stream has ended.
  // Each call also asks for a fresh report, which a later call sees. Nothing before the first.
  std::optional<std::chrono::microseconds> unplayed();

  struct Impl;

 private:
  explicit OutputStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace native
