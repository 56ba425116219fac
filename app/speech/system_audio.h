// The system audio as a capture input: the native system-audio source feeding a capture's three
// shared values through `on_audio`. Linux: the monitor of the default output device.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "native/system_audio.h"
#include "speech/capture.h"

namespace speech::sysaudio {

// The callback's context: the capture's values.
struct Ctx {
  capture::SharedSamples buffer;  // mono 16 kHz, appended by `on_audio`, drained by the capture
  capture::SharedLevel level;     // RMS level of the last block
  capture::SharedFlag recording;  // blocks that arrive while it is clear are ignored
};

// Converts one mono block to 16 kHz and appends it to the context's buffer, with its level.
// Ignores a null context or samples, no frames, a rate of 0 or less, and a cleared flag.
void on_audio(void* ctx, const float* samples, std::int32_t frames, double sample_rate);

// A running system-audio input. Releasing it stops the native source (whose stop waits for any
// callback in progress) and only then lets go of the context, so no `on_audio` call outlives it.
class SystemAudioStream : public capture::StreamKeeper {
 public:
  static tl::expected<std::unique_ptr<SystemAudioStream>, std::string> start(
      capture::SharedSamples samples, capture::SharedLevel level, capture::SharedFlag running);
  ~SystemAudioStream() override;

 private:
  explicit SystemAudioStream(std::unique_ptr<Ctx> ctx);
  std::unique_ptr<Ctx> ctx_;
  native::sysaudio::Handle handle_;  // last: stopped before the context goes
};

// The start's error: what the system lacks, then the sound server's reason.
std::string unavailable(const std::string& reason);

}  // namespace speech::sysaudio
