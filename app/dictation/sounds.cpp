#include "dictation/sounds.h"

#include <algorithm>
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
using std::chrono::milliseconds;

constexpr milliseconds kUnknownDuration{2000};
// How far behind the clock a sound server may fall before the cue is given up.
constexpr milliseconds kLagLimit{2000};
constexpr milliseconds kPoll{20};

// Waits until the server has played what was written: a loaded machine's sound server falls
// behind the clock, and closing the stream earlier would drop the rest of the cue. Quitting, or a
// server that falls further behind than kLagLimit, cuts the cue short.
void wait_until_played(native::OutputStream& output, milliseconds duration) {
  const auto deadline = std::chrono::steady_clock::now() + duration + kLagLimit;
  for (;;) {
    const auto left = output.unplayed();  // nothing until the server's first report
    if (left && left->count() <= 0) return;
    if (std::chrono::steady_clock::now() >= deadline) return;
    const auto nap =
        left ? std::clamp(std::chrono::ceil<milliseconds>(*left), milliseconds(1), kPoll) : kPoll;
    if (!quitting::sleep_for(nap)) return;
  }
}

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
  wait_until_played(*output, duration);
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
