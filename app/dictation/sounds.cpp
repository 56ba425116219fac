#include "dictation/sounds.h"

#include <chrono>

#include "core/jobs.h"
#include "core/logging.h"
#include "core/quitting.h"
#include "native/audio_playback.h"

namespace dictation::sounds {

namespace detail {
extern const std::uint8_t kCueMp3[];
extern const std::size_t kCueMp3_size;
}  // namespace detail

namespace {

constexpr std::string_view kTarget = "quorbin::sounds";
constexpr std::chrono::milliseconds kUnknownDuration{2000};
constexpr std::chrono::milliseconds kTail{100};

}  // namespace

std::span<const std::uint8_t> cue_mp3() {
  return {detail::kCueMp3, detail::kCueMp3_size};
}

tl::expected<void, std::string> play_blocking() {
  auto output = native::OutputStream::open_default("Dictora cue");
  if (!output) return tl::unexpected(output.error());
  auto decoded = native::decode_mp3(cue_mp3());
  if (!decoded) return tl::unexpected(decoded.error());
  const auto duration = decoded->duration.value_or(kUnknownDuration);
  if (auto written = output->write(decoded->samples); !written) {
    return tl::unexpected(written.error());
  }
  // Quitting cuts the cue short.
  (void)quitting::sleep_for(duration + kTail);
  return {};  // the stream closes here
}

void play() {
  // On the shared pool, which joins it at shutdown; a cue still queued then is not played.
  jobs::spawn([] {
    if (quitting::begun()) return;
    if (auto played = play_blocking(); !played) {
      logging::warn(kTarget, "sound playback failed", {logging::text("e", played.error())});
    }
  });
}

}  // namespace dictation::sounds
