/*
 * Opens a live input, an input device or the system audio, and gathers what it delivers until the
 * owner takes it. Three shared values link the two sides: the sample list, the level and the
 * running flag. Device blocks pass through deliver_block into the list, and stop and drain_16k
 * swap the list out under its mutex. The flag is set before a stream starts and is the first thing
 * stop clears, since the device callbacks ignore blocks while it is false.
 */
#include "speech/capture.h"

#include <utility>

#include "core/logging.h"
#include "native/audio_capture.h"
#include "speech/system_audio.h"

namespace speech::capture {

namespace {

constexpr std::string_view kTarget = "quorbin::audio::capture";

// A device input stream as a capture's keeper: releasing it stops the device's input.
class DeviceKeeper : public StreamKeeper {
 public:
  explicit DeviceKeeper(std::unique_ptr<native::InputStream> stream) : stream_(std::move(stream)) {}

 private:
  // Held for its destructor; nothing here reads it afterwards.
  std::unique_ptr<native::InputStream> stream_;
};

// Names must match exactly and the first match wins, so of two devices with one name the earlier
// is taken. An entry without a value is passed over and does not fail the search.
tl::expected<std::string, std::string> find_device(native::AudioHost& host,
                                                   const std::string& name) {
  auto devices = host.input_devices();
  if (!devices) return tl::unexpected(devices.error());
  for (const auto& device : *devices) {
    if (device && *device == name) return *device;
  }
  return tl::unexpected("input device " + name + " not found");
}

tl::expected<std::string, std::string> default_device(native::AudioHost& host) {
  auto device = host.default_input_device();
  if (!device) return tl::unexpected(device.error());
  // The outer result tells whether the host could answer, the inner one whether a default device
  // exists.
  if (!*device) return tl::unexpected(std::string("no default input device"));
  return **device;
}

native::InputCallbacks device_callbacks(const native::InputConfig& config,
                                        const SharedSamples& samples, const SharedLevel& level,
                                        const SharedFlag& running) {
  native::InputCallbacks callbacks;
  const std::uint16_t channels = config.channels;
  const std::uint32_t rate = config.sample_rate;
  // Capturing by value copies the shared pointers, so the list, level and flag live as long as the
  // callback, even past the Capture.
  callbacks.on_f32 = [=](std::span<const float> block) {
    if (!running->load(std::memory_order_relaxed)) return;
    deliver_block(block, channels, rate, *samples, *level);
  };
  callbacks.on_i16 = [=](std::span<const std::int16_t> block) {
    if (!running->load(std::memory_order_relaxed)) return;
    const std::vector<float> floats = i16_to_f32(block);
    deliver_block(floats, channels, rate, *samples, *level);
  };
  // The stream goes on as it is; the owner is not told.
  callbacks.on_error = [](const std::string& error) {
    logging::error(kTarget, "audio stream error", {logging::text("err", error)});
  };
  return callbacks;
}

// The swap keeps the lock short however many samples there are. The reserved buffer leaves with
// them, so after a drain the list grows from nothing again.
std::vector<std::int16_t> take(SampleList& list) {
  std::vector<std::int16_t> out;
  std::lock_guard lock(list.mutex);
  out.swap(list.samples);
  return out;
}

}  // namespace

SharedSamples make_sample_list() {
  auto list = std::make_shared<SampleList>();
  list->samples.reserve(kReservedSamples);
  return list;
}

SharedLevel make_level() {
  return std::make_shared<std::atomic<std::uint32_t>>(level_to_bits(0.0f));
}

SharedFlag make_running_flag() {
  return std::make_shared<std::atomic<bool>>(true);
}

Capture::Capture(SharedSamples samples, SharedLevel level, SharedFlag running,
                 std::unique_ptr<StreamKeeper> keeper)
    : samples_(std::move(samples)),
      level_(std::move(level)),
      running_(std::move(running)),
      keeper_(std::move(keeper)) {}

// A named device that is not found is an error; there is no fallback to the default one.
tl::expected<Capture, std::string> Capture::start(const std::optional<std::string>& device_name) {
  auto host = native::AudioHost::connect();
  if (!host) return tl::unexpected(host.error());
  auto device = device_name ? find_device(*host, *device_name) : default_device(*host);
  if (!device) return tl::unexpected(device.error());
  auto config = host->default_input_config(*device);
  if (!config) return tl::unexpected(config.error());
  return from_device(*host, *device, *config);
}

tl::expected<Capture, std::string> Capture::from_device(native::AudioHost& host,
                                                        const std::string& device,
                                                        const native::InputConfig& config) {
  // Checked before anything is opened, because device_callbacks fills in sample handlers for these
  // two formats and no other.
  if (config.format != native::SampleFormat::F32 && config.format != native::SampleFormat::I16) {
    return tl::unexpected("unsupported sample format: " +
                          std::string(native::sample_format_name(config.format)));
  }
  SharedSamples samples = make_sample_list();
  SharedLevel level = make_level();
  SharedFlag running = make_running_flag();
  auto stream =
      host.build_input_stream(device, config, device_callbacks(config, samples, level, running));
  if (!stream) return tl::unexpected(stream.error());
  if (auto played = (*stream)->play(); !played) return tl::unexpected(played.error());
  return Capture(std::move(samples), std::move(level), std::move(running),
                 std::make_unique<DeviceKeeper>(std::move(*stream)));
}

tl::expected<Capture, std::string> Capture::start_loopback() {
  SharedSamples samples = make_sample_list();
  SharedLevel level = make_level();
  SharedFlag running = make_running_flag();
  // The stream returned here is itself the keeper, so no DeviceKeeper is wrapped around it.
  auto stream = sysaudio::SystemAudioStream::start(samples, level, running);
  if (!stream) return tl::unexpected(stream.error());
  return Capture(std::move(samples), std::move(level), std::move(running), std::move(*stream));
}

std::vector<std::int16_t> Capture::stop() && {
  // Clearing the flag first makes the device callbacks turn new blocks away while the list is
  // taken and the input released. Relaxed order is enough: the flag guards no data, the list has
  // its mutex. A moved-from capture must not be stopped, as its pointers are null.
  running_->store(false, std::memory_order_relaxed);
  std::vector<std::int16_t> out = take(*samples_);
  keeper_.reset();
  return out;
}

std::vector<std::int16_t> Capture::drain_16k() {
  return take(*samples_);
}

}  // namespace speech::capture
