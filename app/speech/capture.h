// Live audio capture: a microphone (a chosen input device or the default one) or the system
// audio, converted to mono signed 16-bit samples at 16 kHz and collected in memory, with a live
// RMS level for the recording indicator.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "native/audio_capture.h"

namespace speech::capture {

inline constexpr std::uint32_t kTargetRate = 16000;
// Room for 30 s at 16 kHz, so that a typical dictation never grows the list under its lock.
inline constexpr std::size_t kReservedSamples = 480000;

// The collected samples, shared between the audio thread that appends and the owner that takes.
struct SampleList {
  std::mutex mutex;
  std::vector<std::int16_t> samples;
};
using SharedSamples = std::shared_ptr<SampleList>;
// The bits of a 32-bit float level (full scale 1.0).
using SharedLevel = std::shared_ptr<std::atomic<std::uint32_t>>;
using SharedFlag = std::shared_ptr<std::atomic<bool>>;

std::uint32_t level_to_bits(float level);
float level_from_bits(std::uint32_t bits);

// One converted block: its RMS level and its samples at 16 kHz.
struct Processed {
  float level = 0.0f;
  std::vector<std::int16_t> samples;
};

// Downmixes an interleaved float block (full scale +-1.0) to mono, measures its RMS level and
// resamples it linearly to 16 kHz, each block by itself. `sample_rate` must be above 0.
Processed process_f32(std::span<const float> block, std::uint16_t channels,
                      std::uint32_t sample_rate);

// Turns signed 16-bit samples into floats (each divided by 32,768).
std::vector<float> i16_to_f32(std::span<const std::int16_t> block);

// Converts one block and appends it: the level's bits go to `level`, the samples to `list`.
void deliver_block(std::span<const float> block, std::uint16_t channels, std::uint32_t sample_rate,
                   SampleList& list, std::atomic<std::uint32_t>& level);

// The owner of a capture's live input; releasing it ends that input.
class StreamKeeper {
 public:
  virtual ~StreamKeeper() = default;
};

// A capture's level and running flag, shared with the level ticker.
struct LevelHandle {
  SharedLevel level;
  SharedFlag running;

  float current() const { return level_from_bits(level->load(std::memory_order_relaxed)); }
  bool is_running() const { return running->load(std::memory_order_relaxed); }
};

class Capture {
 public:
  // Records the input device of that exact name, or the system default input device.
  static tl::expected<Capture, std::string> start(const std::optional<std::string>& device_name);
  // Records the system audio (what the default output device plays).
  static tl::expected<Capture, std::string> start_loopback();
  // Builds and starts a stream on `device` with `config` from an open host.
  static tl::expected<Capture, std::string> from_device(native::AudioHost& host,
                                                        const std::string& device,
                                                        const native::InputConfig& config);

  Capture(Capture&&) noexcept = default;
  Capture& operator=(Capture&&) noexcept = default;
  ~Capture() = default;

  // Ends the input and gives the samples collected since the start or the last drain.
  std::vector<std::int16_t> stop() &&;
  // Gives the samples collected so far and leaves the capture running with an empty list.
  std::vector<std::int16_t> drain_16k();

  LevelHandle level_handle() const { return LevelHandle{level_, running_}; }

 private:
  Capture(SharedSamples samples, SharedLevel level, SharedFlag running,
          std::unique_ptr<StreamKeeper> keeper);

  SharedSamples samples_;
  SharedLevel level_;
  SharedFlag running_;
  std::unique_ptr<StreamKeeper> keeper_;  // last: released first
};

// Creates the three shared values of a new capture (list reserved, level 0.0, running set).
SharedSamples make_sample_list();
SharedLevel make_level();
SharedFlag make_running_flag();

}  // namespace speech::capture
