// The meeting subsystem's shared slots: the recording in progress (its stop flag and the browser
// extension's captions sent for it) and the pending recording suggestion.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/locked.h"
#include "meetings/captions.h"

namespace meetings {

// A recording in progress: the flag that stops it and the captions the extension sends for it.
// Each recording has its own, so a new start never touches the captions of one still finishing.
struct Recording {
  std::atomic<bool> stop{false};
  std::atomic<bool> ended{false};  // its recorder has finished (saved, or given up)
  std::mutex captions_mutex;
  extension_link::CaptionStore captions;  // under captions_mutex
};
using RecordingPtr = std::shared_ptr<Recording>;

// The recorders' threads, one per recording: each is kept until a later start finds it ended;
// stop() ends and joins them all.
class Recorders {
 public:
  Recorders() = default;
  ~Recorders() { stop(); }
  Recorders(const Recorders&) = delete;
  Recorders& operator=(const Recorders&) = delete;

  void add(RecordingPtr recording, std::jthread thread);
  // The process quits: asks every recording to stop and waits for its recorder, which saves what
  // it has (its backend requests end at once, core/quitting.h). A later add is stopped at once.
  void stop();

 private:
  std::mutex mutex_;
  std::vector<std::pair<RecordingPtr, std::jthread>> threads_;
  bool stopped_ = false;
};

struct State {
  // Holds the recording while nobody has asked it to stop (see meetings/recorder.h).
  locked::Locked<std::optional<RecordingPtr>> stop;
  locked::Locked<std::optional<std::string>> suggestion;
  // What the user is told while another program holds the extension bridge's port.
  locked::Locked<std::optional<std::string>> bridge_problem;
  Recorders recorders;
};

inline constexpr std::string_view kStopBeforeDeletion =
    "Stop the meeting recording first, then delete the account.";

// Why the account may not be deleted now: a meeting is being recorded.
std::optional<std::string> deletion_refusal(const State& state);

}  // namespace meetings
