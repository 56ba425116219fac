// Private to the X11 layer: the titles of the X server's windows on screen, on a connection of
// its own: XWayland's windows in a Wayland session.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace native::x11 {

class TitleReader {
 public:
  TitleReader();
  ~TitleReader();
  TitleReader(const TitleReader&) = delete;
  TitleReader& operator=(const TitleReader&) = delete;

  // The names of the viewable top-level windows, front to back, exactly as the windows name
  // themselves (UTF-8 expected, not checked). Hidden (minimised), desktop and dock windows and
  // empty names are left out; nothing when the display cannot be reached. The connection is
  // opened on first use and again after it broke. Use from one thread at a time.
  std::vector<std::string> read();

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

}  // namespace native::x11
