// Command-line tools on the test desktop (xdotool, xwininfo, xprop): a shell runner and the
// window look-ups and key presses that the suites make as a user would.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

// Runs a command line through the shell; its standard output without the final line breaks.
std::string sh(const std::string& command);

// The X window id of a visible window whose title is exactly `title`, once it exists (empty when
// none appeared within the harness's patience).
std::string window_titled(const std::string& title);

// Focuses a window and sends it keys (xdotool key names) as the user would type them.
void press(const std::string& window, const std::string& keys);

// The visible window titled `title` right now, without waiting for one to appear (empty if none).
std::string window_titled_now(const std::string& title);

// Types `path` into the location entry of the GTK file chooser `chooser` (its text replaced) and
// presses Return, as the user does.
void type_into_file_chooser(const std::string& chooser, const std::string& path);

// A bare X server of its own (tests/harness/xserver.sh: no window manager, D-Bus or sound),
// started one at a time with every other X server the tests start, and ended with this object.
class XServer {
 public:
  // `args` go to Xvfb, for example {"-extension", "XTEST"} for a display without XTEST. Throws
  // when the server does not come up.
  explicit XServer(const std::vector<std::string>& args);
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // ":N", for DISPLAY.
  const std::string& display() const { return display_; }

 private:
  void stop();
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace testsupport
