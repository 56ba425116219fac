/*
 * Opens the system-audio device as a mono float input and feeds its blocks into the capture's
 * shared samples and level. start connects, finds the device, reads its config, then builds and
 * plays the stream, returning at the first failure with the same "unavailable" wording. The
 * resulting object owns the stream, so destroying it ends the input.
 */
#include "dictation/system_audio.h"

#include <utility>

#include "core/logging.h"
#include "native/audio_capture.h"

namespace audio::sysaudio {

namespace {

constexpr std::string_view kTarget = "quorbin::audio::capture";

std::string unavailable(const std::string& reason) {
  return "system-audio capture unavailable (" + reason + ")";
}

}  // namespace

struct SystemAudioStream::Impl {
  capture::SharedSamples samples;
  capture::SharedLevel level;
  capture::SharedFlag running;
  std::unique_ptr<native::InputStream> stream;  // last: stopped before the values go

  // Resetting explicitly, before any member is destroyed, keeps the stream first to go even if the
  // fields are rearranged.
  ~Impl() { stream.reset(); }
};

SystemAudioStream::SystemAudioStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SystemAudioStream::~SystemAudioStream() = default;

tl::expected<std::unique_ptr<SystemAudioStream>, std::string> SystemAudioStream::start(
    capture::SharedSamples samples, capture::SharedLevel level, capture::SharedFlag running) {
  auto host = native::AudioHost::connect();
  if (!host) return tl::unexpected(unavailable(host.error()));
  auto device = host->system_audio_device();
  if (!device) return tl::unexpected(unavailable(device.error()));
  // The lookup can succeed and still find no device, so this test must come before **device is
  // used below.
  if (!*device) return tl::unexpected(unavailable("no default output device"));
  auto config = host->default_input_config(**device);
  if (!config) return tl::unexpected(unavailable(config.error()));

  auto impl = std::make_unique<Impl>();
  impl->samples = std::move(samples);
  impl->level = std::move(level);
  impl->running = std::move(running);

  // Each delivery is mono at the stream's rate; it is kept only while the capture runs.
  native::InputCallbacks callbacks;
  const std::uint32_t rate = config->sample_rate;
  callbacks.on_f32 = [samples = impl->samples, level = impl->level, running = impl->running,
                      rate](std::span<const float> block) {
    // Clearing the running flag makes later blocks be dropped while the stream itself stays open.
    if (block.empty() || rate == 0 || !running->load(std::memory_order_relaxed)) return;
    capture::deliver_block(block, 1, rate, *samples, *level);
  };
  callbacks.on_error = [](const std::string& error) {
    logging::error(kTarget, "audio stream error", {logging::text("err", error)});
  };
  // Only channels and format are overridden; the sample rate stays the one the callback captured.
  // The channel count of 1 given to deliver_block relies on this setting.
  native::InputConfig mono = *config;
  mono.channels = 1;
  mono.format = native::SampleFormat::F32;
  auto stream = host->build_input_stream(**device, mono, std::move(callbacks));
  if (!stream) return tl::unexpected(unavailable(stream.error()));
  if (auto played = (*stream)->play(); !played) return tl::unexpected(unavailable(played.error()));
  impl->stream = std::move(*stream);
  // make_unique cannot reach the private constructor, hence the plain new.
  return std::unique_ptr<SystemAudioStream>(new SystemAudioStream(std::move(impl)));
}

}  // namespace audio::sysaudio
