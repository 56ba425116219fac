// The meeting subsystem's shared slots: the recording in progress (its stop flag and the browser
// extension's captions sent for it) and the pending recording suggestion.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/locked.h"
#include "meetings/captions.h"

namespace meetings {

// A recording in progress: the flag that stops it and the captions the extension sends for it.
// Each recording has its own, so a new start never touches the captions of one still finishing.
struct Recording {
  std::atomic<bool> stop{false};
  std::mutex captions_mutex;
  extension_link::CaptionStore captions;  // under captions_mutex
};
using RecordingPtr = std::shared_ptr<Recording>;

struct State {
  // Holds the recording while nobody has asked it to stop (see meetings/recorder.h).
  locked::Locked<std::optional<RecordingPtr>> stop;
  locked::Locked<std::optional<std::string>> suggestion;
};

inline constexpr std::string_view kStopBeforeDeletion =
    "Stop the meeting recording first, then delete the account.";

// Why the account may not be deleted now: a meeting is being recorded.
std::optional<std::string> deletion_refusal(const State& state);

}  // namespace meetings
