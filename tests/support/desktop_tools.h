// Command-line tools on the test desktop (xdotool, xwininfo, xprop): a shell runner and the
// window look-ups and key presses that the suites make as a user would.
#pragma once

#include <string>

namespace testsupport {

// Runs a command line through the shell; its standard output without the final line breaks.
std::string sh(const std::string& command);

// The X window id of a visible window whose title is exactly `title`, once it exists (empty when
// none appeared within the harness's patience).
std::string window_titled(const std::string& title);

// Focuses a window and sends it keys (xdotool key names) as the user would type them.
void press(const std::string& window, const std::string& keys);

}  // namespace testsupport
