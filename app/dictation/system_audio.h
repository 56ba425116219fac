// The system audio as a capture input: on PulseAudio the monitor of the default output device.
#pragma once

#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "dictation/capture.h"

namespace audio::sysaudio {

// A running system-audio input feeding a capture's three shared values. Releasing it stops the
// input first and then lets go of the values.
class SystemAudioStream : public capture::StreamKeeper {
 public:
  static tl::expected<std::unique_ptr<SystemAudioStream>, std::string> start(
      capture::SharedSamples samples, capture::SharedLevel level, capture::SharedFlag running);
  ~SystemAudioStream() override;

  struct Impl;

 private:
  explicit SystemAudioStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace audio::sysaudio
