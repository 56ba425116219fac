// The short sound cue (recording starts, recording stops, transcription still busy), played on
// the default output device.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include <tl/expected.hpp>

namespace dictation::sounds {

// Plays the cue on the shared job pool and returns at once; a failure is logged there.
void play();

// Plays the cue on the calling thread, which stays blocked until the cue is over (or the
// application quits).
tl::expected<void, std::string> play_blocking();

// The embedded MP3 file.
std::span<const std::uint8_t> cue_mp3();

}  // namespace dictation::sounds
