// Private to the X11 layer: how our own typing marks its start and end in the key tap's event
// stream. The typing sends a client message to the tap's fence window on the same connection as
// its synthetic key events, so the tap sees the marks in exactly the order of those events.
#pragma once

struct _XDisplay;

namespace native::x11 {

inline constexpr const char* kFenceAtom = "_DICTORA_OWN_TYPING";
inline constexpr long kFenceBegin = 1;
inline constexpr long kFenceEnd = 0;

// The tap's fence window, 0 while no tap runs.
unsigned long keytap_fence_window();

// A lost connection of a watched display makes its calls fail instead of ending the process
// (Xlib's default). Other displays keep the handler that was installed before.
void watch_display(_XDisplay* d);
void unwatch_display(_XDisplay* d);
bool display_lost(_XDisplay* d);
// Whether the server refused a request of a watched display (an X error, which Xlib's default
// handler answers by ending the process).
bool display_refused(_XDisplay* d);

}  // namespace native::x11
