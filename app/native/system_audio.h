// The system-audio source: what the computer plays, read from the sound server on a thread of its
// own and handed, mixed down to mono 32-bit float, to a plain callback. On PulseAudio this is the
// monitor of the default output device (`@DEFAULT_MONITOR@`), recorded as 48 kHz stereo float.
//
// A monitor hears every client of the output, this application's own sounds included: unlike
// the platform capture it stands in for, it cannot leave one process out.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <tl/expected.hpp>

namespace native::sysaudio {

// (context, mono samples, frame count, sample rate in Hz). The samples are valid only during the
// call. Runs on the source's reader thread.
using Callback = void (*)(void* context, const float* samples, std::int32_t frames,
                          double sample_rate);

// How long the start waits for the sound server and for the monitor stream to answer.
inline constexpr std::chrono::milliseconds kConnectTimeout{5000};

inline constexpr std::uint32_t kSourceRate = 48000;
inline constexpr std::uint8_t kSourceChannels = 2;

class Source;

// Releasing a source ends it: the callback is cleared, the stream stopped, the reader thread
// joined and only then the server connection let go.
struct SourceStop {
  void operator()(Source* source) const;
};
using Handle = std::unique_ptr<Source, SourceStop>;

// Ends the source and empties the handle. When it returns no callback call is running or will
// run, so the caller may release the context. A null handle does nothing.
void stop(Handle& handle);

// Connects to the sound server and starts the monitor stream; `callback` receives every block
// from then until `stop`. A null handle with the reason when no server or no monitor answers
// within `timeout`.
tl::expected<Handle, std::string> start(Callback callback, void* context,
                                        std::chrono::milliseconds timeout = kConnectTimeout);

}  // namespace native::sysaudio
