// Keyboard synthesis over XTest through libxdo. Each call opens its own xdo context (its own
// display connection) and marks its start and end in the key tap's event stream, so the tap
// never takes our own synthetic keys for a hotkey.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>
extern "C" {  // xdo.h has no C++ guard
#include <xdo.h>
}

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "native/typing.h"
#include "native/x11_fence.h"

namespace native {
namespace {

struct XdoFree {
  void operator()(xdo_t* x) const {
    if (x->xdpy) x11::unwatch_display(x->xdpy);
    xdo_free(x);
  }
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

// Decodes one UTF-8 sequence at `i`; invalid bytes come back as U+FFFD, one byte each.
char32_t next_codepoint(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  const int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return ++i, U'\uFFFD';
  char32_t cp = len == 1 ? b : b & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c >> 6) != 2) return ++i, U'\uFFFD';
    cp = (cp << 6) | (c & 0x3F);
  }
  i += len;
  return cp;
}

KeySym keysym_for(char32_t cp) {
  if ((cp >= 0x20 && cp < 0x7F) || (cp >= 0xA0 && cp < 0x100)) return cp;
  return 0x01000000 | cp;
}

bool on_keyboard(Display* d, char32_t cp) {
  return cp < 0x80 || XKeysymToKeycode(d, keysym_for(cp)) != 0;
}

// Characters outside the keyboard map are typed on spare key codes (those without keysyms).
// xdo binds them all to one spare key and takes each binding back right after the keystroke, so
// an application that reads the key a moment late finds the next binding or none and gets a
// wrong character or drops it; and its single upper-case keysym reads as the lower-case letter.
// Here each character keeps its spare key for the whole text (the least recently used key is
// rebound when they run out), bound to the keysym on both levels, and the bindings are taken
// back only after a pause at the end.
class SpareKeys {
 public:
  explicit SpareKeys(Display* d) : d_(d) {
    int min_kc = 0, max_kc = 0, per = 0;
    XDisplayKeycodes(d, &min_kc, &max_kc);
    KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(min_kc), max_kc - min_kc + 1, &per);
    if (!syms) return;
    for (int kc = min_kc; kc <= max_kc; ++kc) {
      bool empty = true;
      for (int i = 0; i < per; ++i) empty = empty && syms[(kc - min_kc) * per + i] == NoSymbol;
      if (empty) slots_.push_back({static_cast<KeyCode>(kc), NoSymbol, 0});
    }
    XFree(syms);
  }
  ~SpareKeys() {
    if (clock_ == 0) return;
    usleep(kSettleUs);  // let every application read its last keys first
    for (const auto& slot : slots_) {
      if (slot.sym == NoSymbol) continue;
      KeySym none[2] = {NoSymbol, NoSymbol};
      XChangeKeyboardMapping(d_, slot.kc, 2, none, 1);
    }
    XSync(d_, False);
  }
  SpareKeys(const SpareKeys&) = delete;
  SpareKeys& operator=(const SpareKeys&) = delete;

  bool available() const { return !slots_.empty(); }

  // Types the keysym on its spare key, binding one first when it has none.
  void type(KeySym sym) {
    Slot* slot = &slots_.front();
    for (auto& s : slots_) {
      if (s.sym == sym) {
        slot = &s;
        break;
      }
      if (s.last_use < slot->last_use) slot = &s;
    }
    slot->last_use = ++clock_;
    if (slot->sym != sym) {
      slot->sym = sym;
      KeySym both[2] = {sym, sym};
      XChangeKeyboardMapping(d_, slot->kc, 2, both, 1);
      XSync(d_, False);
    }
    XTestFakeKeyEvent(d_, slot->kc, True, CurrentTime);
    XTestFakeKeyEvent(d_, slot->kc, False, CurrentTime);
    XFlush(d_);
  }

 private:
  struct Slot {
    KeyCode kc;
    KeySym sym;
    std::uint64_t last_use;
  };
  static constexpr unsigned kSettleUs = 500000;
  Display* d_;
  std::vector<Slot> slots_;
  std::uint64_t clock_ = 0;
};

// Types the text in runs: characters of the keyboard map through xdo's text input, the others
// one by one on spare keys.
int type_runs(xdo_t* xdo, std::string_view text, const TypingDelays& delays) {
  SpareKeys spare(xdo->xdpy);
  std::string run;
  const auto flush = [&] {
    if (run.empty()) return XDO_SUCCESS;
    int rc = xdo_enter_text_window(xdo, CURRENTWINDOW, run.c_str(), delays.keyboard_us);
    run.clear();
    return rc;
  };
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t cp = next_codepoint(text, i);
    if (on_keyboard(xdo->xdpy, cp) || !spare.available()) {
      run.append(text.substr(start, i - start));
      continue;
    }
    if (flush() != XDO_SUCCESS) return XDO_ERROR;
    spare.type(keysym_for(cp));
    usleep(delays.bound_us);
  }
  return flush();
}

}  // namespace

tl::expected<void, std::string> type_text(std::string_view utf8, TypingDelays delays) {
  XInitThreads();
  XdoPtr xdo(xdo_new(nullptr));
  if (!xdo || !xdo->xdpy)
    return tl::unexpected(std::string("xdo init failed: cannot open the X display"));
  xdo->quiet = 1;
  x11::watch_display(xdo->xdpy);  // a lost display fails the typing, not the process
  if (int op, ev, err; !XQueryExtension(xdo->xdpy, "XTEST", &op, &ev, &err))
    return tl::unexpected(std::string("xdo init failed: the X display offers no XTEST extension"));
  const std::string text(utf8.substr(0, utf8.find('\0')));
  int rc = 0;
  {
    OwnTypingSpan span(xdo->xdpy);
    rc = type_runs(xdo.get(), text, delays);
  }
  if (rc != XDO_SUCCESS)
    return tl::unexpected(std::string("xdo text input failed: some characters could not be typed"));
  return {};
}

}  // namespace native
