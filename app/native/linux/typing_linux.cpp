// Keyboard synthesis over XTest through libxdo. Each call opens its own xdo context (its own
// display connection) and marks its start and end in the key tap's event stream, so the tap
// never takes our own synthetic keys for a hotkey.
//
// Typing starts only once no key at all is down on the server: a dictation ends at the first
// release of its chord (or, hands-free, on a press), often while another key of the chord is
// still held. A modifier still down turns every character into a shortcut (Ctrl+C, Super+D); the
// hands-free chord's key still down keeps the key tap's grab active, and the server sends every
// key typed then to the grabbing client instead of the focused window. The server's key state is
// asked again before each character, so a key pressed mid-text waits too. A key still held when
// the wait's limit is reached is released on our side; typing never presses a modifier of its
// own except for the character that needs it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>
extern "C" {  // xdo.h has no C++ guard
#include <xdo.h>
}

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "native/linux/x11_fence.h"
#include "native/typing.h"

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

// Characters outside the keyboard map are typed on spare key codes (those without keysyms).
// xdo binds them all to one spare key and takes each binding back right after the keystroke, so
// an application that reads the key a moment late (a busy one reads it only when it gets to the
// event) finds the next binding or none and gets a wrong character or drops it; and its single
// upper-case keysym reads as the lower-case letter. Here each character keeps its spare key (the
// least recently used one is rebound when they run out), bound to the keysym on both levels,
// across typing calls; the bindings are taken back only once typing has been idle for a while.
struct Slot {
  KeyCode kc;
  KeySym sym;  // NoSymbol: free
  std::uint64_t last_use;
};

struct SpareTable {
  std::mutex mutex;  // serialises typing calls and the clean-up
  std::vector<Slot> slots;
  std::uint64_t clock = 0;
  std::uint64_t generation = 0;  // one per typing call; a clean-up acts only on the latest
};

SpareTable& spares() {
  static SpareTable t;
  return t;
}

constexpr auto kReleaseAfterIdle = std::chrono::seconds(3);
// How long one typing call waits, in all, for the user to let go of the keys.
constexpr auto kKeyWaitLimit = std::chrono::seconds(2);
constexpr auto kKeyPoll = std::chrono::milliseconds(2);
constexpr int kFirstKeycode = 8;  // X key codes 0 to 7 do not exist

// Waits until no key is down on the server; the wait shares one limit per typing call.
// XQueryKeymap is a round trip, so every key event sent before it on this connection counts.
class KeyGate {
 public:
  explicit KeyGate(Display* d) : d_(d) {}

  void wait_until_free() {
    for (;;) {
      const auto down = held();
      if (down.empty()) return;
      if (spent_ >= kKeyWaitLimit) return release(down);
      std::this_thread::sleep_for(kKeyPoll);
      spent_ += kKeyPoll;
    }
  }

 private:
  std::vector<KeyCode> held() const {
    char map[32] = {};
    XQueryKeymap(d_, map);
    std::vector<KeyCode> out;
    for (int kc = kFirstKeycode; kc < 256; ++kc)
      if (map[kc / 8] & (1 << (kc % 8))) out.push_back(static_cast<KeyCode>(kc));
    return out;
  }
  // A key the user keeps holding past the limit (or one left down by another client): released,
  // so the text cannot turn into shortcuts or go to a grab. It is never pressed again.
  void release(const std::vector<KeyCode>& down) {
    for (KeyCode kc : down) XTestFakeKeyEvent(d_, kc, False, CurrentTime);
    XSync(d_, False);
  }

  Display* d_;
  std::chrono::milliseconds spent_{0};
};

// Under the table's lock: the slots still bound as we left them, plus the key codes now free.
void refresh_slots(Display* d, SpareTable& t) {
  int min_kc = 0, max_kc = 0, per = 0;
  XDisplayKeycodes(d, &min_kc, &max_kc);
  KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(min_kc), max_kc - min_kc + 1, &per);
  std::vector<Slot> next;
  if (syms) {
    // Key code 8 is evdev's reserved key 0, which no keyboard sends: clients that read the map
    // lazily were seen to drop the character typed on it, so it is never a spare.
    for (int kc = std::max(min_kc, 9); kc <= max_kc; ++kc) {
      const KeySym* ks = syms + (kc - min_kc) * per;
      bool empty = true;
      for (int i = 0; i < per; ++i) empty = empty && ks[i] == NoSymbol;
      auto it =
          std::find_if(t.slots.begin(), t.slots.end(), [&](const Slot& s) { return s.kc == kc; });
      if (it != t.slots.end() && it->sym != NoSymbol && ks[0] == it->sym)
        next.push_back(*it);
      else if (empty)
        next.push_back({static_cast<KeyCode>(kc), NoSymbol, 0});
    }
    XFree(syms);
  }
  t.slots = std::move(next);
}

void bind(Display* d, KeyCode kc, KeySym sym) {
  KeySym both[2] = {sym, sym};
  XChangeKeyboardMapping(d, kc, 2, both, 1);
}

// Types the keysym on its spare key, binding the least recently used one first when it has none.
void type_on_spare(Display* d, SpareTable& t, KeySym sym, unsigned settle_us) {
  Slot* slot = &t.slots.front();
  for (auto& s : t.slots) {
    if (s.sym == sym) {
      slot = &s;
      break;
    }
    if (s.last_use < slot->last_use) slot = &s;
  }
  slot->last_use = ++t.clock;
  if (slot->sym != sym) {
    slot->sym = sym;
    bind(d, slot->kc, sym);
    XSync(d, False);
    // Give clients a moment to take the new binding before its key arrives: a client that reads
    // the key late would otherwise look it up in the old map and drop the character.
    usleep(settle_us);
  }
  XTestFakeKeyEvent(d, slot->kc, True, CurrentTime);
  XTestFakeKeyEvent(d, slot->kc, False, CurrentTime);
  XFlush(d);
}

// Takes the spare-key bindings back once no typing call followed this one for a while.
void release_spares_later(std::uint64_t generation) {
  auto task = [generation] {
    std::this_thread::sleep_for(kReleaseAfterIdle);
    auto& t = spares();
    std::lock_guard lock(t.mutex);
    if (t.generation != generation) return;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    x11::watch_display(d);
    refresh_slots(d, t);  // only bindings that are still ours
    for (auto& s : t.slots) {
      if (s.sym == NoSymbol) continue;
      bind(d, s.kc, NoSymbol);
      s.sym = NoSymbol;
    }
    XSync(d, False);
    x11::unwatch_display(d);
    XCloseDisplay(d);
  };
  try {
    std::thread(task).detach();
  } catch (const std::system_error&) {
    // The bindings then stay until a later call's clean-up.
  }
}

// Whether xdo types the character from the keyboard map as it was when the context was made;
// characters on our spare keys always go through the spare table, which may rebind those keys.
bool on_keyboard(const xdo_t* xdo, const SpareTable& spare, char32_t cp) {
  if (cp < 0x80) return true;
  for (int i = 0; i < xdo->charcodes_len; ++i) {
    const charcodemap_t& c = xdo->charcodes[i];
    if (static_cast<char32_t>(c.key) != cp || c.code == 0) continue;
    const bool on_spare = std::any_of(spare.slots.begin(), spare.slots.end(),
                                      [&](const Slot& s) { return s.kc == c.code; });
    if (!on_spare) return true;
  }
  return false;
}

// Types the text one character at a time, each once no key is down: characters of the
// keyboard map through xdo's text input, the others on spare keys.
int type_chars(xdo_t* xdo, SpareTable& spare, KeyGate& gate, std::string_view text,
               const TypingDelays& delays) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t cp = next_codepoint(text, i);
    gate.wait_until_free();
    if (spare.slots.empty() || on_keyboard(xdo, spare, cp)) {
      const std::string one(text.substr(start, i - start));
      if (xdo_enter_text_window(xdo, CURRENTWINDOW, one.c_str(), delays.keyboard_us) != XDO_SUCCESS)
        return XDO_ERROR;
      continue;
    }
    type_on_spare(xdo->xdpy, spare, keysym_for(cp), delays.bound_us);
    usleep(delays.bound_us);
  }
  return XDO_SUCCESS;
}

}  // namespace

tl::expected<void, std::string> type_text(std::string_view utf8, TypingDelays delays) {
  XInitThreads();
  auto& spare = spares();
  std::lock_guard lock(spare.mutex);
  XdoPtr xdo(xdo_new(nullptr));
  if (!xdo || !xdo->xdpy)
    return tl::unexpected(std::string("xdo init failed: cannot open the X display"));
  xdo->quiet = 1;
  x11::watch_display(xdo->xdpy);  // a lost display fails the typing, not the process
  if (int op, ev, err; !XQueryExtension(xdo->xdpy, "XTEST", &op, &ev, &err))
    return tl::unexpected(std::string("xdo init failed: the X display offers no XTEST extension"));
  const std::string text(utf8.substr(0, utf8.find('\0')));
  KeyGate gate(xdo->xdpy);
  // The first wait comes before our typing span: the user's own key releases are no typing.
  gate.wait_until_free();
  int rc = 0;
  {
    OwnTypingSpan span(xdo->xdpy);
    refresh_slots(xdo->xdpy, spare);
    rc = type_chars(xdo.get(), spare, gate, text, delays);
  }
  release_spares_later(++spare.generation);
  if (rc != XDO_SUCCESS)
    return tl::unexpected(std::string("xdo text input failed: some characters could not be typed"));
  return {};
}

}  // namespace native
