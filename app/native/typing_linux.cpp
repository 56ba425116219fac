// Keyboard synthesis over XTest through libxdo. Each call opens its own xdo context (its own
// display connection) and marks its start and end in the key tap's event stream, so the tap
// never takes our own synthetic keys for a hotkey.
#include <X11/Xlib.h>
extern "C" {  // xdo.h has no C++ guard
#include <xdo.h>
}

#include <memory>
#include <string>

#include "native/typing.h"
#include "native/x11_fence.h"

namespace native {
namespace {

struct XdoFree {
  void operator()(xdo_t* x) const { xdo_free(x); }
};
using XdoPtr = std::unique_ptr<xdo_t, XdoFree>;

// Sends one fence mark to the key tap; the server queues it behind every earlier request of this
// connection, including the synthetic key events.
void send_fence(Display* d, unsigned long window, long mark) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(d, x11::kFenceAtom, False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = mark;
  XSendEvent(d, window, False, NoEventMask, &ev);
  XFlush(d);
}

// Marks the typing span; the end mark goes out even when typing fails.
class OwnTypingSpan {
 public:
  explicit OwnTypingSpan(Display* d) : d_(d), window_(x11::keytap_fence_window()) {
    if (window_) send_fence(d_, window_, x11::kFenceBegin);
  }
  ~OwnTypingSpan() {
    XSync(d_, False);  // every synthetic key is processed before the end mark is sent
    if (window_) send_fence(d_, window_, x11::kFenceEnd);
  }
  OwnTypingSpan(const OwnTypingSpan&) = delete;
  OwnTypingSpan& operator=(const OwnTypingSpan&) = delete;

 private:
  Display* d_;
  unsigned long window_;
};

}  // namespace

tl::expected<void, std::string> type_text(std::string_view utf8, unsigned delay_us) {
  XInitThreads();
  XdoPtr xdo(xdo_new(nullptr));
  if (!xdo || !xdo->xdpy)
    return tl::unexpected(std::string("xdo init failed: cannot open the X display"));
  xdo->quiet = 1;
  if (!xdo_has_feature(xdo.get(), XDO_FEATURE_XTEST))
    return tl::unexpected(std::string("xdo init failed: the X display offers no XTEST extension"));
  const std::string text(utf8);
  int rc = 0;
  {
    OwnTypingSpan span(xdo->xdpy);
    rc = xdo_enter_text_window(xdo.get(), CURRENTWINDOW, text.c_str(), delay_us);
  }
  if (rc != XDO_SUCCESS)
    return tl::unexpected(std::string("xdo text input failed: some characters could not be typed"));
  return {};
}

}  // namespace native
