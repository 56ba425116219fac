// The audio input device service on PulseAudio (and PipeWire's Pulse server): one threaded
// mainloop and context per host; streams are recorded as 16 kHz mono float, the server doing the
// conversion from whatever the source delivers.
#include "native/audio_capture.h"

#include <cstring>
#include <utility>

#include "native/linux/pulse_handles.h"
#include "native/linux/pulse_host.h"

namespace native {

namespace {

// Answers questions about the sound server's sources and records from one of them, turning
// PulseAudio's callbacks into blocking calls. A query takes the mainloop lock, hands a struct on
// its own stack to a callback and waits for the callback to signal the host; a lost connection
// becomes an error text. Recording goes from build_input_stream(), which connects a corked stream,
// through play(), which uncorks it, to on_stream_read(), which passes blocks to the caller's
// callbacks. The stream shares ownership of the host, so the connection lasts as long as the
// stream needs it.
constexpr std::uint32_t kRecordRate = 16000;
constexpr std::uint16_t kRecordChannels = 1;
// Blocks of 20 ms reach the callback promptly; the server's own default would hold up to
// seconds of audio before the first delivery.
constexpr std::uint32_t kFragmentMs = 20;

}  // namespace

std::string_view sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8:
      return "I8";
    case SampleFormat::I16:
      return "I16";
    case SampleFormat::I32:
      return "I32";
    case SampleFormat::I64:
      return "I64";
    case SampleFormat::U8:
      return "U8";
    case SampleFormat::U16:
      return "U16";
    case SampleFormat::U32:
      return "U32";
    case SampleFormat::U64:
      return "U64";
    case SampleFormat::F32:
      return "F32";
    case SampleFormat::F64:
      return "F64";
  }
  // Reached only by a value that no case names; build_input_stream() puts this text into its error
  // message.
  return "unknown";
}

// ---------------------------------------------------------------------------------------------
// Host

namespace {

struct ServerNames {
  AudioHost::Impl* host;
  std::string default_source;
  std::string default_sink;
};

// A null `info` means the request failed; the names then stay empty, which callers read as "no
// default". The signal is sent either way, or the waiting thread would not wake.
void on_server_info(pa_context*, const pa_server_info* info, void* userdata) {
  auto* names = static_cast<ServerNames*>(userdata);
  if (info) {
    if (info->default_source_name) names->default_source = info->default_source_name;
    if (info->default_sink_name) names->default_sink = info->default_sink_name;
  }
  names->host->signal();
}

struct SourceList {
  AudioHost::Impl* host;
  std::vector<std::optional<std::string>> names;
  bool failed = false;
};

// Called once per source with eol 0, then once more with a positive eol at the end or a negative
// one on failure. Two sources make three calls: two add an entry, the third only signals.
void on_source_list(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  auto* list = static_cast<SourceList*>(userdata);
  if (eol < 0) list->failed = true;
  if (eol != 0) {
    list->host->signal();
    return;
  }
  if (info && info->name) {
    list->names.emplace_back(info->name);
  } else {
    // A source without a name keeps its place as an empty entry, so the list is as long as the
    // server's.
    list->names.emplace_back(std::nullopt);
  }
}

struct OneSource {
  AudioHost::Impl* host;
  bool found = false;
  bool monitor = false;  // the monitor of an output device
};

// An unknown name brings only the call with a negative eol, so `found` stays false while the
// connection is still good. That is how a missing device is told from a lost server.
void on_one_source(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  auto* one = static_cast<OneSource*>(userdata);
  if (eol == 0 && info) {
    one->found = true;
    one->monitor = info->monitor_of_sink != PA_INVALID_INDEX;
  }
  if (eol != 0) one->host->signal();
}

struct OneSink {
  AudioHost::Impl* host;
  std::optional<std::string> monitor;
};

// `monitor` stays empty when the sink is unknown or has no monitor source.
void on_one_sink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  auto* one = static_cast<OneSink*>(userdata);
  if (eol == 0 && info && info->monitor_source_name) one->monitor = info->monitor_source_name;
  if (eol != 0) one->host->signal();
}

// Call with the mainloop lock held, as both callers do. `names` lives in this frame, so the
// callback may use its address only until the wait ends.
tl::expected<ServerNames, std::string> server_names(AudioHost::Impl& host) {
  ServerNames names{&host, {}, {}};
  host.await(pa_context_get_server_info(host.context.get(), on_server_info, &names));
  if (!host.connected()) return tl::unexpected(pulse::context_error(host.context.get()));
  return names;
}

// Looks a source up by name; an error only when the server cannot be asked.
tl::expected<OneSource, std::string> find_source(AudioHost::Impl& host, const std::string& name) {
  OneSource one{&host};
  host.await(
      pa_context_get_source_info_by_name(host.context.get(), name.c_str(), on_one_source, &one));
  if (!host.connected()) return tl::unexpected(pulse::context_error(host.context.get()));
  return one;
}

}  // namespace

AudioHost::AudioHost(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioHost::~AudioHost() = default;
AudioHost::AudioHost(AudioHost&&) noexcept = default;
AudioHost& AudioHost::operator=(AudioHost&&) noexcept = default;

// Everything before the mainloop thread starts runs without the lock, since no other thread
// touches the context yet; from then on the lock is needed. The state callback is set before
// connecting so that no change goes unsignalled.
tl::expected<std::shared_ptr<AudioHost::Impl>, std::string> AudioHost::Impl::connect(
    const char* thread) {
  auto impl = std::make_shared<Impl>();
  impl->mainloop.reset(pa_threaded_mainloop_new());
  if (!impl->mainloop) return tl::unexpected(std::string("cannot create the PulseAudio mainloop"));
  pa_threaded_mainloop_set_name(impl->mainloop.get(), thread);
  impl->context.reset(
      pa_context_new(pa_threaded_mainloop_get_api(impl->mainloop.get()), "Dictora"));
  if (!impl->context) return tl::unexpected(std::string("cannot create the PulseAudio context"));
  pa_context* ctx = impl->context.get();
  pa_context_set_state_callback(
      ctx, [](pa_context*, void* userdata) { signal_host(userdata); }, impl.get());
  // With NOAUTOSPAWN a missing server is an error here; the library does not start one.
  if (pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return tl::unexpected(pulse::context_error(ctx));
  }
  if (pa_threaded_mainloop_start(impl->mainloop.get()) < 0) {
    return tl::unexpected(std::string("cannot start the PulseAudio mainloop"));
  }
  impl->running = true;
  // Declared after `impl`, so an early return releases the lock before the host is destroyed.
  pulse::MainloopLock lock(impl->mainloop.get());
  // The state is tested before each wait: a context that became ready before the lock was taken
  // would send no further signal to wake us.
  for (;;) {
    pa_context_state_t state = pa_context_get_state(ctx);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state)) return tl::unexpected(pulse::context_error(ctx));
    impl->wait();
  }
  return impl;
}

tl::expected<AudioHost, std::string> AudioHost::connect() {
  return Impl::connect("pulse-audio").map([](auto impl) { return AudioHost(std::move(impl)); });
}

// Output monitors are listed too, as nothing here filters them out.
tl::expected<std::vector<std::optional<std::string>>, std::string> AudioHost::input_devices() {
  pulse::MainloopLock lock(impl_->mainloop.get());
  SourceList list{impl_.get(), {}, false};
  impl_->await(pa_context_get_source_info_list(impl_->context.get(), on_source_list, &list));
  if (list.failed || !impl_->connected()) {
    return tl::unexpected(pulse::context_error(impl_->context.get()));
  }
  return std::move(list.names);
}

// An empty optional means there is no usable input; an error means the server could not be asked.
tl::expected<std::optional<std::string>, std::string> AudioHost::default_input_device() {
  pulse::MainloopLock lock(impl_->mainloop.get());
  auto names = server_names(*impl_);
  if (!names) return tl::unexpected(names.error());
  if (names->default_source.empty()) return std::optional<std::string>{};
  auto source = find_source(*impl_, names->default_source);
  if (!source) return tl::unexpected(source.error());
  // Without a microphone the server makes an output's monitor the default source; recording it
  // would capture what the computer plays, so there is no default input device then.
  if (!source->found || source->monitor) return std::optional<std::string>{};
  return std::optional<std::string>{names->default_source};
}

// Gives the name of the default sink's monitor source, which can be recorded like any other
// source. Empty when there is no default sink or it has no monitor.
tl::expected<std::optional<std::string>, std::string> AudioHost::system_audio_device() {
  pulse::MainloopLock lock(impl_->mainloop.get());
  auto names = server_names(*impl_);
  if (!names) return tl::unexpected(names.error());
  if (names->default_sink.empty()) return std::optional<std::string>{};
  OneSink one{impl_.get(), std::nullopt};
  impl_->await(pa_context_get_sink_info_by_name(impl_->context.get(), names->default_sink.c_str(),
                                                on_one_sink, &one));
  if (!impl_->connected()) return tl::unexpected(pulse::context_error(impl_->context.get()));
  return one.monitor;
}

// The device is looked up only to check that it exists; the answer is the same for every source
// because the server converts to it.
tl::expected<InputConfig, std::string> AudioHost::default_input_config(const std::string& device) {
  pulse::MainloopLock lock(impl_->mainloop.get());
  auto source = find_source(*impl_, device);
  if (!source) return tl::unexpected(source.error());
  if (!source->found) return tl::unexpected(pulse::error_text(PA_ERR_NOENTITY));
  return InputConfig{kRecordRate, kRecordChannels, SampleFormat::F32};
}

// ---------------------------------------------------------------------------------------------
// Stream

struct InputStream::Impl {
  std::shared_ptr<AudioHost::Impl> host;
  pulse::Stream stream;
  InputCallbacks callbacks;
  SampleFormat format = SampleFormat::F32;
  bool closing = false;         // set before our own disconnect: no error for that
  bool error_reported = false;  // a failure is reported once
  std::vector<float> aligned_f32;
  std::vector<std::int16_t> aligned_i16;

  // Takes the mainloop lock, which PulseAudio forbids on its own loop thread, so the stream must
  // not be destroyed from inside one of its callbacks. Clearing the callbacks under the lock
  // ensures that none runs later with a pointer to this object.
  ~Impl() {
    if (!stream) return;
    pulse::MainloopLock lock(host->mainloop.get());
    closing = true;
    pa_stream_set_read_callback(stream.get(), nullptr, nullptr);
    pa_stream_set_state_callback(stream.get(), nullptr, nullptr);
    pa_stream_disconnect(stream.get());
    stream.reset();
  }

  void report(const std::string& text) {
    if (closing || error_reported) return;
    error_reported = true;
    if (callbacks.on_error) callbacks.on_error(text);
  }

  void deliver(const void* data, std::size_t bytes) {
    if (format == SampleFormat::I16) {
      deliver_as(data, bytes, aligned_i16, callbacks.on_i16);
    } else {
      deliver_as(data, bytes, aligned_f32, callbacks.on_f32);
    }
  }

  // Passes the server's buffer on in place when it is aligned for T, else copies it to `scratch`,
  // which is kept between blocks to save allocations. Either way the span is valid only during the
  // call. A 1280-byte block of floats gives 320 samples.
  template <typename T, typename Fn>
  static void deliver_as(const void* data, std::size_t bytes, std::vector<T>& scratch,
                         const Fn& fn) {
    if (!fn) return;
    std::size_t count = bytes / sizeof(T);
    if (reinterpret_cast<std::uintptr_t>(data) % alignof(T) == 0) {
      fn(std::span<const T>(static_cast<const T*>(data), count));
      return;
    }
    scratch.resize(count);
    std::memcpy(scratch.data(), data, count * sizeof(T));
    fn(std::span<const T>(scratch.data(), count));
  }
};

namespace {

void on_stream_state(pa_stream* s, void* userdata) {
  auto* impl = static_cast<InputStream::Impl*>(userdata);
  switch (pa_stream_get_state(s)) {
    case PA_STREAM_FAILED:
      impl->report(pulse::context_error(pa_stream_get_context(s)));
      break;
    case PA_STREAM_TERMINATED:
      impl->report("the recording stream was terminated by the sound server");
      break;
    default:
      break;
  }
  // Wakes build_input_stream(), which waits for the stream to become ready or fail.
  impl->host->signal();
}

void on_stream_read(pa_stream* s, std::size_t, void* userdata) {
  auto* impl = static_cast<InputStream::Impl*>(userdata);
  // Several fragments may be waiting, so the loop drains them all. An error value of (size_t)-1
  // also passes this test, and the failing peek then reports it.
  while (pa_stream_readable_size(s) > 0) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(s, &data, &bytes) < 0) {
      impl->report(pulse::context_error(pa_stream_get_context(s)));
      return;
    }
    if (bytes == 0) return;                // nothing buffered after all
    if (data) impl->deliver(data, bytes);  // a hole (no data) is skipped
    // Each peeked fragment, a hole included, must be dropped, or the next peek returns the same
    // one. An empty buffer must not be dropped, hence the return above.
    pa_stream_drop(s);
  }
}

void on_stream_success(pa_stream*, int success, void* userdata) {
  auto* result = static_cast<std::pair<AudioHost::Impl*, int>*>(userdata);
  result->second = success;
  result->first->signal();
}

}  // namespace

InputStream::InputStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
InputStream::~InputStream() = default;

tl::expected<void, std::string> InputStream::play() {
  AudioHost::Impl& host = *impl_->host;
  pulse::MainloopLock lock(host.mainloop.get());
  if (pa_stream_get_state(impl_->stream.get()) != PA_STREAM_READY) {
    return tl::unexpected(pulse::context_error(host.context.get()));
  }
  // Starts as 0, so a request that never reaches the callback counts as a failure.
  std::pair<AudioHost::Impl*, int> result{&host, 0};
  host.await(pa_stream_cork(impl_->stream.get(), 0, on_stream_success, &result));
  if (!result.second) return tl::unexpected(pulse::context_error(host.context.get()));
  return {};
}

// Blocks until the server accepts or refuses the stream. It comes back corked, so no audio arrives
// before play().
tl::expected<std::unique_ptr<InputStream>, std::string> AudioHost::build_input_stream(
    const std::string& device, const InputConfig& config, InputCallbacks callbacks) {
  pa_sample_spec spec{};
  switch (config.format) {
    case SampleFormat::F32:
      spec.format = PA_SAMPLE_FLOAT32LE;
      break;
    case SampleFormat::I16:
      spec.format = PA_SAMPLE_S16LE;
      break;
    default:
      return tl::unexpected("unsupported sample format: " +
                            std::string(sample_format_name(config.format)));
  }
  spec.rate = config.sample_rate;
  spec.channels = static_cast<std::uint8_t>(config.channels);
  if (!pa_sample_spec_valid(&spec)) return tl::unexpected(pulse::error_text(PA_ERR_INVALID));

  auto impl = std::make_unique<InputStream::Impl>();
  impl->host = impl_;
  impl->callbacks = std::move(callbacks);
  impl->format = config.format;

  pulse::MainloopLock lock(impl_->mainloop.get());
  impl->stream.reset(pa_stream_new(impl_->context.get(), "Dictora recording", &spec, nullptr));
  if (!impl->stream) return tl::unexpected(pulse::context_error(impl_->context.get()));
  pa_stream* s = impl->stream.get();
  // The callbacks keep a raw pointer to the Impl. Moving the unique_ptr into the InputStream at
  // the end does not move the object, so the pointer stays valid.
  pa_stream_set_state_callback(s, on_stream_state, impl.get());
  pa_stream_set_read_callback(s, on_stream_read, impl.get());

  pa_buffer_attr attr;
  std::memset(&attr, 0xff, sizeof attr);  // (uint32_t)-1: the server's choice
  // For 16 kHz mono float, 20 ms is 320 samples or 1280 bytes; for I16 it is 640 bytes.
  // ADJUST_LATENCY below lets the server tune the source's latency to this size.
  attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentMs * 1000, &spec));
  // A chosen device that goes away ends the stream (and is reported) rather than moving it.
  auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                              PA_STREAM_DONT_MOVE);
  if (pa_stream_connect_record(s, device.c_str(), &attr, flags) < 0) {
    return tl::unexpected(pulse::context_error(impl_->context.get()));
  }
  for (;;) {
    pa_stream_state_t state = pa_stream_get_state(s);
    if (state == PA_STREAM_READY) break;
    if (!PA_STREAM_IS_GOOD(state)) {
      std::string error = pulse::context_error(impl_->context.get());
      impl->closing = true;  // a failed build is answered, not reported
      pa_stream_set_read_callback(s, nullptr, nullptr);
      pa_stream_set_state_callback(s, nullptr, nullptr);
      // With the stream gone, the Impl destructor returns at once and does not disconnect it.
      impl->stream.reset();
      return tl::unexpected(error);
    }
    impl_->wait();
  }
  return std::unique_ptr<InputStream>(new InputStream(std::move(impl)));
}

}  // namespace native
