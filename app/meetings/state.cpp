#include "meetings/state.h"

namespace meetings {

std::optional<std::string> deletion_refusal(const State& state) {
  const bool recording = state.stop.with([](const auto& flag) { return flag.has_value(); });
  if (recording) return std::string(kStopBeforeDeletion);
  return std::nullopt;
}

}  // namespace meetings
