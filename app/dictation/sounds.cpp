#include "dictation/sounds.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "core/logging.h"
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
  std::this_thread::sleep_for(duration + kTail);
  return {};  // the stream closes here
}

void play() {
  try {
    std::thread([] {
      if (auto played = play_blocking(); !played) {
        logging::warn(kTarget, "sound playback failed", {logging::text("e", played.error())});
      }
    }).detach();
  } catch (const std::system_error& e) {
    // No thread for the cue: dictation goes on without it.
    logging::warn(kTarget, "sound playback failed", {logging::text("e", e.what())});
  }
}

}  // namespace dictation::sounds
