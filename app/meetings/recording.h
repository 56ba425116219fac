// One meeting recording from start to end, on a thread of its own: the two captures, the chunk
// loop, the raw system-audio file, and after the stop the captions or the speaker diarization,
// the notes and the save. `meetings/recorder.h` is the face the rest of the application uses;
// this is what it runs, with the application reached only through `RecorderLinks`.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "account/session.h"
#include "meetings/state.h"
#include "meetings/store.h"

namespace meetings {

// What one recorder thread reaches of the rest of the application.
struct RecorderLinks {
  std::function<std::filesystem::path()> user_dir;  // the account's folder at this moment
  std::function<void(const std::string& event, const std::string& payload)> emit;
  // Empties the stop slot when it still holds this recording (compared by identity).
  std::function<void(const RecordingPtr&)> release;
  // The process's session: the tokens of the transcription, the diarization and the notes.
  std::shared_ptr<account::auth::Session> session;
};

inline constexpr std::string_view kYou = "you";
inline constexpr std::string_view kOthers = "others";
inline constexpr std::string_view kLogTarget = "quorbin::meeting";
inline constexpr std::chrono::milliseconds kChunk{20000};
inline constexpr std::chrono::milliseconds kWaitStep{200};
inline constexpr double kLevelGate = 0.004;
// Ten seconds of raw audio: less is not worth diarizing.
inline constexpr std::uint64_t kMinDiarizeBytes = 320000;
inline constexpr std::size_t kMinCaptions = 3;

// The chunk length: kChunk; in test builds DICTORA_TEST_MEETING_CHUNK_MS (at least kWaitStep) may
// shorten it (meetings/test_hooks.cpp).
std::chrono::milliseconds chunk_length();

// The local time formatted "%Y%m%d-%H%M%S".
std::string base_id(std::chrono::system_clock::time_point at);

// Reserves an id for a new recording: `base`, or `base` with "-2", "-3", ... when "<id>.json" or
// "<id>.others.pcm" exists in `folder` or a recording of this process holds it. Held until
// `release_id`.
std::string claim_id(const std::filesystem::path& folder, const std::string& base);
void release_id(const std::string& id);

// The root mean square of the samples, each divided by 32,768; 0 for none.
double level(std::span<const std::int16_t> samples);

// Keeps the user's segments, appends the diarized ones, and orders all by t_ms (stable: the
// user's first at equal times).
void merge_diarized(std::vector<Segment>& segments, std::vector<Segment> diarized);

// Whether the raw file is worth diarizing: it holds at least ten seconds (a size that cannot be
// read counts as less) and some segment is the other side's.
bool worth_diarizing(const std::filesystem::path& raw, const std::vector<Segment>& segments);

// Starts the recorder thread for `recording`, which already sits in the stop slot, and hands it to
// `owner`; a stop request on the thread stops the recording. The error is the system's text when
// the thread cannot be created.
tl::expected<void, std::string> start_recorder(RecorderLinks links, RecordingPtr recording,
                                               std::string language, Recorders& owner);

}  // namespace meetings
