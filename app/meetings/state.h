// The meeting subsystem's shared slots: the stop flag of the recording in progress, the pending
// recording suggestion and the browser extension's captions of the running meeting.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/locked.h"
#include "meetings/captions.h"

namespace meetings {

using StopFlag = std::shared_ptr<std::atomic<bool>>;

struct State {
  concurrency::Locked<std::optional<StopFlag>> stop;  // set while a meeting is being recorded
  concurrency::Locked<std::optional<std::string>> suggestion;
  concurrency::Locked<extension_link::CaptionStore> captions;
};

inline constexpr std::string_view kStopBeforeDeletion =
    "Stop the meeting recording first, then delete the account.";

// Why the account may not be deleted now: a meeting is being recorded.
std::optional<std::string> deletion_refusal(const State& state);

}  // namespace meetings
