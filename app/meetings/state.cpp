/*
 * Refuses account deletion during a recording and owns the recorder threads until they are joined.
 * Threads leave the list under mutex_ but are joined after it is released, so a slow recorder does
 * not hold up other callers.
 */
#include "meetings/state.h"

#include <algorithm>
#include <iterator>

namespace meetings {

std::optional<std::string> deletion_refusal(const State& state) {
  const bool recording = state.stop.with([](const auto& flag) { return flag.has_value(); });
  if (recording) return std::string(kStopBeforeDeletion);
  return std::nullopt;
}

void Recorders::add(RecordingPtr recording, std::jthread thread) {
  std::vector<std::pair<RecordingPtr, std::jthread>> ended;  // joined outside the lock
  {
    std::lock_guard lock(mutex_);
    if (!stopped_) {
      auto first_running = std::stable_partition(
          threads_.begin(), threads_.end(), [](const auto& r) { return r.first->ended.load(); });
      std::move(threads_.begin(), first_running, std::back_inserter(ended));
      threads_.erase(threads_.begin(), first_running);
      threads_.emplace_back(std::move(recording), std::move(thread));
      return;
    }
  }
  // Reached only after stop(); the thread is joined when the parameter is destroyed.
  thread.request_stop();
}

void Recorders::stop() {
  std::vector<std::pair<RecordingPtr, std::jthread>> all;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    all.swap(threads_);
  }
  // Asking all first lets them finish in parallel; clear() alone would stop and join one by one.
  for (auto& [recording, thread] : all) thread.request_stop();
  all.clear();  // joins
}

}  // namespace meetings
