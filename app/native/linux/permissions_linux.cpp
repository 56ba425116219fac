// Input access on X11: trust means an X display with the XTEST extension.
#include "native/permissions.h"

#include <memory>
#include <utility>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace native {
namespace {

struct DisplayClose {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

// Opens a connection of its own to the display that DISPLAY names and closes it on every return,
// so each call sees the present state. The four numbers are there because the query needs
// somewhere to write them.
bool display_has_xtest() {
  std::unique_ptr<Display, DisplayClose> display(XOpenDisplay(nullptr));
  if (!display) return false;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  return XTestQueryExtension(display.get(), &event_base, &error_base, &major, &minor) == True;
}

}  // namespace

InputAccess::InputAccess(MainThreadPoster poster) : poster_(std::move(poster)) {}

bool InputAccess::trusted() const {
  return display_has_xtest();
}

bool InputAccess::request_trust() const {
  return display_has_xtest();
}

MicAccess InputAccess::microphone() const {
  return MicAccess::Authorized;
}

void InputAccess::request_microphone(std::function<void()> then) const {
  run_when_active(std::move(then));
}

// An empty task is dropped. With a poster the task is handed over to it; without one it runs here,
// before this call returns.
void InputAccess::run_when_active(std::function<void()> task) const {
  if (!task) return;
  if (poster_)
    poster_(std::move(task));
  else
    task();
}

}  // namespace native
