// Titles of the other applications' windows on screen, front to back, for the meeting-window
// detector. Reads the X server on a connection of its own.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace native {

class WindowTitles {
 public:
  WindowTitles();
  ~WindowTitles();
  WindowTitles(const WindowTitles&) = delete;
  WindowTitles& operator=(const WindowTitles&) = delete;

  // The names of the viewable top-level windows, front to back, joined with "\n" (no line feed
  // at the end), exactly as the windows name themselves (UTF-8 expected, not checked). Hidden
  // (minimised), desktop and dock windows and empty names are left out. Nothing when no window
  // has a name or the display cannot be reached. The connection is opened on first use and again
  // after it broke. Use from one thread at a time.
  std::optional<std::string> read();

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

}  // namespace native
