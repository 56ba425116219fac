#include "meetings/recorder.h"

#include "commands/rows.h"

namespace meetings {

tl::expected<void, std::string> start_meeting_now(const RecorderContext&,
                                                  std::optional<std::string>) {
  return tl::unexpected(std::string(commands::kNotAvailable));
}

bool stop_meeting_now(State&) {
  return false;
}

bool meeting_active(const State&) {
  return false;
}

bool add_captions(State&, std::vector<extension_link::CaptionEvent>) {
  return false;
}

}  // namespace meetings
