// Which kind of window has the focus, asked of the accessibility bus (AT-SPI): the one window
// that is active, and whether its focused object is a terminal. GNOME tells clients nothing else
// of a native Wayland window. Only accessible applications answer (GTK, LibreOffice, the
// browsers with accessibility on); foot and the other terminals without it do not.
#pragma once

#include "native/linux/gobject.h"
#include "native/linux/portal/paste_keys.h"

typedef struct _GDBusConnection GDBusConnection;

namespace portal {

class AccessibleFocus {
 public:
  // Unknown when the bus is missing or no accessible application has an active window. A slow
  // application is given up on, and the answer comes within about a second.
  FocusedWindow focused_window();

 private:
  bool connect();
  native::GRef<GDBusConnection> bus_;
};

}  // namespace portal
