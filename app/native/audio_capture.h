// The audio input device service: the sound server's recording devices, their default input
// configuration, and live input streams that hand each block of samples to a callback on the
// service's own audio thread. Platform-neutral types only; the server connection is private.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace native {

enum class SampleFormat { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

// The short name of a sample format ("F32", "I16", ...).
std::string_view sample_format_name(SampleFormat format);

struct InputConfig {
  std::uint32_t sample_rate = 0;  // Hz
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::F32;
};

// The callbacks of a live input stream. Data callbacks run on the service's audio thread with
// interleaved samples; the one matching the stream's format is used. `on_error` runs on the same
// thread when the stream breaks (the device went away, the server ended), once per failure.
struct InputCallbacks {
  std::function<void(std::span<const float>)> on_f32;
  std::function<void(std::span<const std::int16_t>)> on_i16;
  std::function<void(const std::string&)> on_error;
};

class AudioHost;

// A live input stream; it records from `play` until it is released.
class InputStream {
 public:
  ~InputStream();
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;

  tl::expected<void, std::string> play();

  struct Impl;

 private:
  friend class AudioHost;
  explicit InputStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// One connection to the sound server. Streams built from it keep the connection alive.
class AudioHost {
 public:
  static tl::expected<AudioHost, std::string> connect();
  ~AudioHost();
  AudioHost(AudioHost&&) noexcept;
  AudioHost& operator=(AudioHost&&) noexcept;

  // Names of the devices that can record, in the server's order; a name that cannot be read is
  // absent.
  tl::expected<std::vector<std::optional<std::string>>, std::string> input_devices();
  // The system default input device, or none.
  tl::expected<std::optional<std::string>, std::string> default_input_device();
  // The recording source of the system audio (the default output's monitor), or none.
  tl::expected<std::optional<std::string>, std::string> system_audio_device();
  // The configuration an input from `device` is recorded in.
  tl::expected<InputConfig, std::string> default_input_config(const std::string& device);
  // A stream on `device` with that configuration, not yet playing.
  tl::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(
      const std::string& device, const InputConfig& config, InputCallbacks callbacks);

  struct Impl;

 private:
  explicit AudioHost(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace native
