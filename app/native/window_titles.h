// Titles of the other applications' windows on screen, front to back, for the meeting-window
// detector: the X server's windows (XWayland's in a Wayland session) and, where the session's
// choice says so, the compositor's own list of native Wayland windows.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "native/session.h"

namespace native {

class WindowTitles {
 public:
  // With TitleSource::X11AndForeignToplevel the compositor's list is read on a connection kept
  // until the object is dropped.
  explicit WindowTitles(session::TitleSource source = session::TitleSource::X11);
  ~WindowTitles();
  WindowTitles(const WindowTitles&) = delete;
  WindowTitles& operator=(const WindowTitles&) = delete;

  // The names of the windows on screen joined with "\n" (no line feed at the end), exactly as
  // the windows name themselves (UTF-8 expected, not checked): the compositor's native windows
  // first (the active one leading), then the X server's viewable top-level windows, front to
  // back. A name that both lists hold is given once. Hidden (minimised), desktop and dock windows
  // and empty names are left out. Nothing when no window has a name or neither source can be
  // reached. Lost connections are made anew at the next call. Use from one thread at a time.
  std::optional<std::string> read();

 private:
  struct Sources;
  std::unique_ptr<Sources> sources_;
};

}  // namespace native
