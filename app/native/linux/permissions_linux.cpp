// The permission shim on X11: trust means an X display with the XTEST extension.
#include "native/permissions.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

constexpr int kMicAuthorized = 3;

struct DisplayClose {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

std::mutex poster_mutex;
native::MainThreadPoster& poster() {
  static native::MainThreadPoster instance;
  return instance;
}

bool display_has_xtest() {
  std::unique_ptr<Display, DisplayClose> display(XOpenDisplay(nullptr));
  if (!display) return false;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  return XTestQueryExtension(display.get(), &event_base, &error_base, &major, &minor) == True;
}

}  // namespace

namespace native {

void set_main_thread_poster(MainThreadPoster new_poster) {
  std::lock_guard lock(poster_mutex);
  poster() = std::move(new_poster);
}

}  // namespace native

extern "C" {

bool quor_ax_trusted(bool /*prompt*/) {
  return display_has_xtest();
}

int quor_mic_auth_status(void) {
  return kMicAuthorized;
}

void quor_run_when_active(quor_callback callback) {
  if (!callback) return;
  native::MainThreadPoster post;
  {
    std::lock_guard lock(poster_mutex);
    post = poster();
  }
  if (post) {
    post([callback] { callback(); });
  } else {
    callback();
  }
}

void quor_request_mic_access_then(quor_callback callback) {
  if (callback) quor_run_when_active(callback);
}

void quor_free_cstr(char* text) {
  std::free(text);
}
}
