// The small face of the running dictation that the page commands and the shell hold: they reach
// the run loop only through it.
#pragma once

#include <string>

namespace dictation {

class Control {
 public:
  virtual ~Control() = default;
  // Discards a running recording (the page's Cancel); nothing happens when none runs.
  virtual void cancel_recording() = 0;
  // New chords after a saved settings change; main thread only. Ends a hotkey pause.
  virtual void rebind_hotkeys(const std::string& push_to_talk, const std::string& hands_free,
                              bool double_tap) = 0;
  // Ends the hotkeys, the run loop and every thread it started, and waits for them (the
  // process quits); nothing is recorded or sent after it.
  virtual void stop() = 0;
  // Whether a dictation records, or its text is on the way to the focused window (transcribing,
  // cleaning, typing): no window of ours may take the focus from that window meanwhile.
  virtual bool busy() const = 0;
};

}  // namespace dictation
