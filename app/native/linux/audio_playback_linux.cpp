// Cue playback: libmpg123 decodes from memory (feed mode), a PulseAudio stream of its own
// connection plays on the default sink.
#include "native/audio_playback.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "native/linux/pulse_handles.h"
#include "native/linux/pulse_host.h"

namespace native {

namespace {

std::string mpg123_error(mpg123_handle* h, int code) {
  const char* text = h ? mpg123_strerror(h) : mpg123_plain_strerror(code);
  return std::string("mp3 decoding failed: ") + (text ? text : "unknown error");
}

// Decodes until the fed data is used up; every format is fixed beforehand, so a new-format
// notice only needs acknowledging.
tl::expected<void, std::string> decode_all(mpg123_handle* h, std::vector<std::int16_t>& out) {
  std::vector<unsigned char> buffer(16384);
  for (;;) {
    std::size_t done = 0;
    int rc = mpg123_read(h, buffer.data(), buffer.size(), &done);
    const auto* pcm = reinterpret_cast<const std::int16_t*>(buffer.data());
    out.insert(out.end(), pcm, pcm + done / sizeof(std::int16_t));
    if (rc == MPG123_OK || rc == MPG123_NEW_FORMAT) continue;
    if (rc == MPG123_NEED_MORE || rc == MPG123_DONE) return {};
    return tl::unexpected(mpg123_error(h, rc));
  }
}

}  // namespace

tl::expected<DecodedAudio, std::string> decode_mp3(std::span<const std::uint8_t> mp3) {
  static std::once_flag init_once;
  std::call_once(init_once, [] { mpg123_init(); });
  int err = MPG123_OK;
  pulse::Mpg123 handle(mpg123_new(nullptr, &err));
  if (!handle) return tl::unexpected(mpg123_error(nullptr, err));
  mpg123_handle* h = handle.get();
  mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
  if (mpg123_format_none(h) != MPG123_OK ||
      mpg123_format(h, kPlaybackRate, MPG123_STEREO, MPG123_ENC_SIGNED_16) != MPG123_OK ||
      mpg123_open_feed(h) != MPG123_OK || mpg123_feed(h, mp3.data(), mp3.size()) != MPG123_OK) {
    return tl::unexpected(mpg123_error(h, MPG123_ERR));
  }
  DecodedAudio decoded;
  auto result = decode_all(h, decoded.samples);
  if (!result) return tl::unexpected(result.error());
  if (decoded.samples.empty()) {
    return tl::unexpected(std::string("mp3 decoding failed: no audio frames"));
  }
  off_t frames = mpg123_length(h);
  if (frames > 0) {
    decoded.duration = std::chrono::milliseconds(frames * 1000 / kPlaybackRate);
  }
  return decoded;
}

// ---------------------------------------------------------------------------------------------
// Playback

struct OutputStream::Impl {
  std::shared_ptr<AudioHost::Impl> host;
  pulse::Stream stream;
  pulse::Operation timing;  // the latest request for the server's playback position
  bool corked = true;       // until the first samples are queued

  ~Impl() {
    if (!stream) return;
    pulse::MainloopLock lock(host->mainloop.get());
    if (timing) pa_operation_cancel(timing.get());
    timing.reset();
    pa_stream_set_state_callback(stream.get(), nullptr, nullptr);
    pa_stream_set_write_callback(stream.get(), nullptr, nullptr);
    pa_stream_disconnect(stream.get());
    stream.reset();
  }

  bool ready() const { return pa_stream_get_state(stream.get()) == PA_STREAM_READY; }

  // Starts playing what has been queued (lock held); requests are carried out in order.
  void uncork() {
    if (!corked) return;
    corked = false;
    pulse::Operation(pa_stream_cork(stream.get(), 0, nullptr, nullptr));
  }
  std::string error() const { return pulse::context_error(host->context.get()); }
};

OutputStream::OutputStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
OutputStream::~OutputStream() = default;
OutputStream::OutputStream(OutputStream&&) noexcept = default;
OutputStream& OutputStream::operator=(OutputStream&&) noexcept = default;

tl::expected<OutputStream, std::string> OutputStream::open_default(const std::string& name) {
  auto host = AudioHost::Impl::connect("pulse-playback");
  if (!host) return tl::unexpected("no output device: " + host.error());
  auto impl = std::make_unique<Impl>();
  impl->host = std::move(*host);
  pulse::MainloopLock lock(impl->host->mainloop.get());
  pa_sample_spec spec{PA_SAMPLE_S16LE, kPlaybackRate, kPlaybackChannels};
  impl->stream.reset(pa_stream_new(impl->host->context.get(), name.c_str(), &spec, nullptr));
  if (!impl->stream) return tl::unexpected("no output device: " + impl->error());
  pa_stream* s = impl->stream.get();
  pa_stream_set_state_callback(
      s, [](pa_stream*, void* host) { signal_host(host); }, impl->host.get());
  pa_stream_set_write_callback(
      s, [](pa_stream*, std::size_t, void* host) { signal_host(host); }, impl->host.get());
  // No pre-buffering: a cue is shorter than the server's default buffer and must start once
  // queued. The stream starts corked: an uncorked stream without pre-buffering plays silence
  // from the moment it connects, and the server drops what is then written for times already
  // past, which is the start of the cue on a loaded machine.
  pa_buffer_attr attr;
  std::memset(&attr, 0xff, sizeof attr);  // (uint32_t)-1: the server's choice
  attr.prebuf = 0;
  // No device: the default output, or $PULSE_SINK.
  if (pa_stream_connect_playback(s, nullptr, &attr, PA_STREAM_START_CORKED, nullptr, nullptr) < 0) {
    return tl::unexpected("no output device: " + impl->error());
  }
  for (;;) {
    const pa_stream_state_t state = pa_stream_get_state(s);
    if (state == PA_STREAM_READY) break;
    if (!PA_STREAM_IS_GOOD(state)) return tl::unexpected("no output device: " + impl->error());
    impl->host->wait();
  }
  return OutputStream(std::move(impl));
}

tl::expected<void, std::string> OutputStream::write(std::span<const std::int16_t> samples) {
  constexpr std::size_t kFrameBytes = kPlaybackChannels * sizeof(std::int16_t);
  pulse::MainloopLock lock(impl_->host->mainloop.get());
  pa_stream* s = impl_->stream.get();
  const auto* data = reinterpret_cast<const std::uint8_t*>(samples.data());
  std::size_t left = samples.size_bytes();
  while (left > 0) {
    if (!impl_->ready()) return tl::unexpected("playback failed: " + impl_->error());
    const std::size_t writable = pa_stream_writable_size(s);
    if (writable == static_cast<std::size_t>(-1)) {
      return tl::unexpected("playback failed: " + impl_->error());
    }
    const std::size_t bytes = std::min(writable, left) / kFrameBytes * kFrameBytes;
    if (bytes == 0) {
      if (impl_->corked) {
        impl_->uncork();  // the buffer is full: playing makes room
      } else {
        impl_->host->wait();  // the write callback or a state change wakes us
      }
      continue;
    }
    if (pa_stream_write(s, data, bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
      return tl::unexpected("playback failed: " + impl_->error());
    }
    data += bytes;
    left -= bytes;
  }
  impl_->uncork();
  return {};
}

std::optional<std::chrono::microseconds> OutputStream::unplayed() {
  pulse::MainloopLock lock(impl_->host->mainloop.get());
  pa_stream* s = impl_->stream.get();
  if (!impl_->ready()) return std::chrono::microseconds(0);  // nothing more will be heard
  // The server's own report, not an estimate from the clock: a server that falls behind, or a
  // suspended device, is seen as such. The next call sees the answer to this request.
  if (!impl_->timing || pa_operation_get_state(impl_->timing.get()) != PA_OPERATION_RUNNING) {
    impl_->timing.reset(pa_stream_update_timing_info(s, nullptr, nullptr));
  }
  pa_usec_t latency = 0;
  int negative = 0;
  if (pa_stream_get_latency(s, &latency, &negative) < 0) return std::nullopt;  // no report yet
  return std::chrono::microseconds(negative ? 0 : latency);
}

}  // namespace native
