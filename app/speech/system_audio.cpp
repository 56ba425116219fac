/*
 * Connects the native system-audio source to a capture. `start` puts the capture's shared values
 * in a heap context and gives the native source a raw pointer to it; from then on blocks arrive in
 * `on_audio`, which passes them to the capture's buffer and level while the recording flag is set.
 * The stream owns both the context and the native handle, so its lifetime bounds the callbacks.
 */
#include "speech/system_audio.h"

#include <algorithm>
#include <span>
#include <utility>

namespace speech::sysaudio {

std::string unavailable(const std::string& reason) {
  return "system-audio capture unavailable (no PulseAudio monitor of the default output device: " +
         reason + ")";
}

void on_audio(void* ctx, const float* samples, std::int32_t frames, double sample_rate) {
  auto* values = static_cast<Ctx*>(ctx);
  // Written as `!(sample_rate > 0.0)` so that a NaN rate is rejected too.
  if (!values || !samples || frames <= 0 || !(sample_rate > 0.0)) return;
  if (!values->recording->load(std::memory_order_relaxed)) return;
  // Clamped before the cast because converting a double beyond the 32-bit range is undefined. A
  // rate below 1, such as 0.5, truncates to 0 and is dropped by the next check.
  const auto rate = static_cast<std::uint32_t>(std::min(sample_rate, 4294967295.0));
  if (rate == 0) return;
  capture::deliver_block(std::span<const float>(samples, static_cast<std::size_t>(frames)), 1, rate,
                         *values->buffer, *values->level);
}

SystemAudioStream::SystemAudioStream(std::unique_ptr<Ctx> ctx) : ctx_(std::move(ctx)) {}

SystemAudioStream::~SystemAudioStream() {
  native::sysaudio::stop(handle_);
}

tl::expected<std::unique_ptr<SystemAudioStream>, std::string> SystemAudioStream::start(
    capture::SharedSamples samples, capture::SharedLevel level, capture::SharedFlag running) {
  auto ctx = std::make_unique<Ctx>(Ctx{std::move(samples), std::move(level), std::move(running)});
  // Owned by the stream before the native start, so the context address given to the callback
  // stays the same when the stream is returned.
  std::unique_ptr<SystemAudioStream> stream(new SystemAudioStream(std::move(ctx)));
  auto handle = native::sysaudio::start(&on_audio, stream->ctx_.get());
  if (!handle) return tl::unexpected(unavailable(handle.error()));
  stream->handle_ = std::move(*handle);
  return stream;
}

}  // namespace speech::sysaudio
