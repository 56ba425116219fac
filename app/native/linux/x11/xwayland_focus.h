// Whether the window that has the focus in a Wayland session is an X11 one, running through
// XWayland. The compositor is XWayland's window manager: it names the focused X11 window in the
// root window's _NET_ACTIVE_WINDOW, and sets it to None while a Wayland window has the focus.
#pragma once

#include <string_view>

namespace native::x11 {

// Whether `display` (DISPLAY's form, ":N" or ":N.S") is served by an Xwayland of this user that
// already runs. Mutter starts XWayland on demand, when a client connects to its socket: asking
// the server itself would start it, while without it no X11 window can have the focus.
bool xwayland_runs(std::string_view display);

// Whether DISPLAY's Xwayland runs and one of its windows has the focus now.
bool xwayland_window_focused();

}  // namespace native::x11
