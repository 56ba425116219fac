// Cue playback: libmpg123 decodes from memory (feed mode), the PulseAudio simple API plays on
// the default sink.
#include "native/audio_playback.h"

#include <mutex>
#include <utility>

#include "native/linux/pulse_handles.h"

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

struct OutputStream::Impl {
  pulse::Simple simple;
};

OutputStream::OutputStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
OutputStream::~OutputStream() = default;
OutputStream::OutputStream(OutputStream&&) noexcept = default;
OutputStream& OutputStream::operator=(OutputStream&&) noexcept = default;

tl::expected<OutputStream, std::string> OutputStream::open_default(const std::string& name) {
  pa_sample_spec spec{PA_SAMPLE_S16LE, kPlaybackRate, kPlaybackChannels};
  // No pre-buffering: a cue is shorter than the server's default buffer and must start at once.
  pa_buffer_attr attr{static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1), 0,
                      static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1)};
  int err = 0;
  auto impl = std::make_unique<Impl>();
  impl->simple.reset(pa_simple_new(nullptr, "Dictora", PA_STREAM_PLAYBACK, nullptr, name.c_str(),
                                   &spec, nullptr, &attr, &err));
  if (!impl->simple) return tl::unexpected("no output device: " + pulse::error_text(err));
  return OutputStream(std::move(impl));
}

tl::expected<void, std::string> OutputStream::write(std::span<const std::int16_t> samples) {
  int err = 0;
  if (pa_simple_write(impl_->simple.get(), samples.data(), samples.size_bytes(), &err) < 0) {
    return tl::unexpected("playback failed: " + pulse::error_text(err));
  }
  return {};
}

}  // namespace native
