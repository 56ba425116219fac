// The key tap over X11. Raw XInput 2 key events on the root window (master devices only: the
// slave devices would report each key a second time) are turned into neutral key events, named
// by position (evdev key codes), and modifier changes with the whole modifier set.
//
// Swallowing: X cannot drop another client's events, so the bound combinations are grabbed
// synchronously. The grab's key press waits in the server until the listener has judged the raw
// press; it is then consumed (the grab stays until the key is released, and the key's repeats
// and release come to us alone) or replayed to the focused window as if there were no grab.
// While our grab is active the server sends the grabbing client no raw events, so the grab's core
// events feed the listener instead.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/logging.h"
#include "native/key_tap.h"
#include "native/linux/x11_fence.h"

namespace {

using native::Key;
namespace mod = native::modifier;

constexpr std::string_view kTarget = "quorbin::hotkey";
constexpr int kEvdevOffset = 8;  // X key codes are evdev codes plus 8

// evdev key code -> the named key at that position; Unnamed for every other key.
constexpr std::array<Key, 256> kKeyForEvdev = [] {
  std::array<Key, 256> t{};
  constexpr std::pair<int, Key> pairs[] = {
      {2, Key::Digit1},
      {3, Key::Digit2},
      {4, Key::Digit3},
      {5, Key::Digit4},
      {6, Key::Digit5},
      {7, Key::Digit6},
      {8, Key::Digit7},
      {9, Key::Digit8},
      {10, Key::Digit9},
      {11, Key::Digit0},
      {12, Key::Minus},
      {13, Key::Equal},
      {15, Key::Tab},
      {16, Key::Q},
      {17, Key::W},
      {18, Key::E},
      {19, Key::R},
      {20, Key::T},
      {21, Key::Y},
      {22, Key::U},
      {23, Key::I},
      {24, Key::O},
      {25, Key::P},
      {26, Key::BracketLeft},
      {27, Key::BracketRight},
      {28, Key::Enter},
      {30, Key::A},
      {31, Key::S},
      {32, Key::D},
      {33, Key::F},
      {34, Key::G},
      {35, Key::H},
      {36, Key::J},
      {37, Key::K},
      {38, Key::L},
      {39, Key::Semicolon},
      {40, Key::Quote},
      {41, Key::Backquote},
      {43, Key::Backslash},
      {44, Key::Z},
      {45, Key::X},
      {46, Key::C},
      {47, Key::V},
      {48, Key::B},
      {49, Key::N},
      {50, Key::M},
      {51, Key::Comma},
      {52, Key::Period},
      {53, Key::Slash},
      {57, Key::Space},
      {59, Key::F1},
      {60, Key::F2},
      {61, Key::F3},
      {62, Key::F4},
      {63, Key::F5},
      {64, Key::F6},
      {65, Key::F7},
      {66, Key::F8},
      {67, Key::F9},
      {68, Key::F10},
      {87, Key::F11},
      {88, Key::F12},
      {102, Key::Home},
      {104, Key::PageUp},
      {107, Key::End},
      {109, Key::PageDown},
      {110, Key::Insert},
      {111, Key::Delete},
  };
  for (auto [evdev, key] : pairs) t[evdev] = key;
  return t;
}();

std::optional<int> x_keycode_for(Key key) {
  if (key == Key::Unnamed) return std::nullopt;
  for (int evdev = 0; evdev < 256 - kEvdevOffset; ++evdev)
    if (kKeyForEvdev[evdev] == key) return evdev + kEvdevOffset;
  return std::nullopt;
}

Key key_for_x_keycode(int x_keycode) {
  const int evdev = x_keycode - kEvdevOffset;
  return evdev >= 0 && evdev < 256 ? kKeyForEvdev[evdev] : Key::Unnamed;
}

// Modifier bit of a key by its first keysym; left and right keys are not told apart.
std::uint8_t modifier_for_keysym(KeySym sym) {
  switch (sym) {
    case XK_Control_L:
    case XK_Control_R:
      return mod::kControl;
    case XK_Shift_L:
    case XK_Shift_R:
      return mod::kShift;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
      return mod::kAlt;
    case XK_Super_L:
    case XK_Super_R:
      return mod::kSuper;
    default:
      return 0;
  }
}

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// The open tap's connection and key state; used on the tap thread only.
struct Connection {
  DisplayPtr dpy;
  Window root = 0;
  Window fence_window = 0;
  Atom fence_atom = 0;
  int xi_opcode = 0;

  std::array<KeySym, 256> first_keysym{};
  std::array<std::uint8_t, 256> modifier_bit{};  // per X key code; 0: not a modifier
  std::array<bool, 256> modifier_down{};
  std::uint8_t modifiers = 0;
  unsigned alt_mask = 0, super_mask = 0, numlock_mask = 0;

  std::vector<std::pair<xcb_keycode_t, std::uint16_t>> grabbed;
  bool grab_active = false;
  int grab_keycode = 0;
  std::array<bool, 256> swallow_press{};  // the listener's answer to each key's latest press
  int own_typing_depth = 0;
};

// The typing finds the running tap's fence window here (x11_fence.h).
std::atomic<unsigned long> g_fence_window{0};

void load_keymap(Connection& t) {
  Display* d = t.dpy.get();
  int min_kc = 0, max_kc = 0, per = 0;
  XDisplayKeycodes(d, &min_kc, &max_kc);
  KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(min_kc), max_kc - min_kc + 1, &per);
  t.first_keysym.fill(NoSymbol);
  if (syms) {
    for (int kc = min_kc; kc <= max_kc && kc < 256; ++kc)
      t.first_keysym[kc] = syms[(kc - min_kc) * per];
    XFree(syms);
  }
  for (int kc = 0; kc < 256; ++kc) t.modifier_bit[kc] = modifier_for_keysym(t.first_keysym[kc]);
  t.alt_mask = t.super_mask = t.numlock_mask = 0;
  if (XModifierKeymap* map = XGetModifierMapping(d)) {
    for (int m = 7; m >= 3; --m) {  // Mod5..Mod1; the lowest holder wins
      for (int i = 0; i < map->max_keypermod; ++i) {
        KeyCode kc = map->modifiermap[m * map->max_keypermod + i];
        if (!kc) continue;
        KeySym sym = t.first_keysym[kc];
        if (sym == XK_Alt_L || sym == XK_Alt_R) t.alt_mask = 1u << m;
        if (sym == XK_Super_L || sym == XK_Super_R) t.super_mask = 1u << m;
        if (sym == XK_Num_Lock) t.numlock_mask = 1u << m;
      }
    }
    XFreeModifiermap(map);
  }
}

std::optional<std::uint16_t> x_modifiers(const Connection& t, std::uint8_t modifiers) {
  if (modifiers & mod::kFn) return std::nullopt;  // X never delivers an Fn key
  unsigned m = 0;
  if (modifiers & mod::kControl) m |= ControlMask;
  if (modifiers & mod::kShift) m |= ShiftMask;
  if (modifiers & mod::kAlt) {
    if (!t.alt_mask) return std::nullopt;
    m |= t.alt_mask;
  }
  if (modifiers & mod::kSuper) {
    if (!t.super_mask) return std::nullopt;
    m |= t.super_mask;
  }
  return static_cast<std::uint16_t>(m);
}

void grab_keys(Connection& t, const std::vector<native::KeyGrab>& wanted) {
  xcb_connection_t* c = XGetXCBConnection(t.dpy.get());
  for (auto [kc, mods] : t.grabbed) xcb_ungrab_key(c, kc, t.root, mods);
  t.grabbed.clear();
  // Caps Lock and Num Lock must not keep a chord from matching.
  const std::uint16_t locks[] = {0, XCB_MOD_MASK_LOCK, static_cast<std::uint16_t>(t.numlock_mask),
                                 static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | t.numlock_mask)};
  for (const auto& g : wanted) {
    auto kc = x_keycode_for(g.key);
    auto mods = x_modifiers(t, g.modifiers);
    if (!kc || !mods) continue;
    bool refused = false;
    for (std::size_t i = 0; i < std::size(locks); ++i) {
      if (i > 0 && locks[i] == 0) continue;
      const auto m = static_cast<std::uint16_t>(*mods | locks[i]);
      auto cookie = xcb_grab_key_checked(c, 0, t.root, m, static_cast<xcb_keycode_t>(*kc),
                                         XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_SYNC);
      if (xcb_generic_error_t* e = xcb_request_check(c, cookie)) {
        refused = true;
        free(e);
        continue;
      }
      t.grabbed.emplace_back(static_cast<xcb_keycode_t>(*kc), m);
    }
    if (refused)
      logging::warn(kTarget, "key grab refused; the hotkey's key also reaches the focused app",
                    {logging::display("keycode", static_cast<long long>(*kc))});
  }
  xcb_flush(c);
}

// One key event, raw or from our grab. Returns the listener's swallow answer.
bool deliver_key(Connection& t, native::KeyListener& listener, int x_keycode, bool down) {
  if (x_keycode < 0 || x_keycode >= 256) return false;
  const bool own_input = t.own_typing_depth > 0;
  if (t.modifier_bit[x_keycode]) {
    t.modifier_down[x_keycode] = down;
    std::uint8_t modifiers = 0;
    for (int kc = 0; kc < 256; ++kc)
      if (t.modifier_down[kc]) modifiers |= t.modifier_bit[kc];
    if (modifiers != t.modifiers) {
      t.modifiers = modifiers;
      listener.on_modifiers({modifiers, own_input});  // modifier changes are never dropped
    }
    return false;
  }
  const Key key = key_for_x_keycode(x_keycode);
  // Lock and shift-level keys (Caps Lock, Num Lock, AltGr) are no key presses of their own;
  // every other key is reported, so that it interrupts a modifier-only hold.
  if (key == Key::Unnamed && IsModifierKey(t.first_keysym[x_keycode])) return false;
  const bool swallow =
      listener.on_key({key, static_cast<std::uint32_t>(x_keycode), down, t.modifiers, own_input});
  if (down) t.swallow_press[x_keycode] = swallow;
  return swallow;
}

void on_raw(Connection& t, native::KeyListener& listener, XGenericEventCookie& cookie) {
  if (cookie.evtype != XI_RawKeyPress && cookie.evtype != XI_RawKeyRelease) return;
  if (t.grab_active) return;  // the grab's core events carry the keyboard now
  const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
  deliver_key(t, listener, raw->detail, cookie.evtype == XI_RawKeyPress);
}

void on_core_key(Connection& t, native::KeyListener& listener, const XKeyEvent& ev) {
  const int kc = static_cast<int>(ev.keycode);
  const bool down = ev.type == KeyPress;
  if (!t.grab_active) {
    if (!down) return;
    // The press that activated a grab: its raw event has already been judged.
    if (kc >= 0 && kc < 256 && t.swallow_press[kc]) {
      XAllowEvents(t.dpy.get(), AsyncKeyboard, ev.time);
      t.grab_active = true;
      t.grab_keycode = kc;
    } else {
      XAllowEvents(t.dpy.get(), ReplayKeyboard, ev.time);
    }
    XFlush(t.dpy.get());
    return;
  }
  deliver_key(t, listener, kc, down);
  if (!down && kc == t.grab_keycode) t.grab_active = false;  // the server ends the grab here
}

void on_event(Connection& t, native::KeyListener& listener, XEvent& ev) {
  switch (ev.type) {
    case GenericEvent:
      if (ev.xcookie.extension == t.xi_opcode && XGetEventData(t.dpy.get(), &ev.xcookie)) {
        on_raw(t, listener, ev.xcookie);
        XFreeEventData(t.dpy.get(), &ev.xcookie);
      }
      break;
    case KeyPress:
    case KeyRelease:
      on_core_key(t, listener, ev.xkey);
      break;
    case ClientMessage:
      if (ev.xclient.message_type == t.fence_atom) {
        if (ev.xclient.data.l[0] == native::x11::kFenceBegin)
          ++t.own_typing_depth;
        else if (t.own_typing_depth > 0)
          --t.own_typing_depth;
      }
      break;
    case MappingNotify:
      XRefreshKeyboardMapping(&ev.xmapping);
      load_keymap(t);
      break;
    default:
      break;
  }
}

// The connection with raw key events selected, the fence window made and the keymap read; none
// when the display offers no global key events.
std::unique_ptr<Connection> connect() {
  XInitThreads();
  auto t = std::make_unique<Connection>();
  t->dpy.reset(XOpenDisplay(nullptr));
  if (!t->dpy) return nullptr;
  Display* d = t->dpy.get();
  int event = 0, error = 0, major = 2, minor = 2;
  if (!XQueryExtension(d, "XTEST", &t->xi_opcode, &event, &error)) return nullptr;
  if (!XQueryExtension(d, "XInputExtension", &t->xi_opcode, &event, &error)) return nullptr;
  // 2.2: raw events reach us even while another client holds a grab.
  if (XIQueryVersion(d, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2))
    return nullptr;

  native::x11::watch_display(d);
  t->root = DefaultRootWindow(d);
  unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(mask, XI_RawKeyPress);
  XISetMask(mask, XI_RawKeyRelease);
  XIEventMask em{XIAllMasterDevices, sizeof mask, mask};
  XISelectEvents(d, t->root, &em, 1);

  XSetWindowAttributes attrs{};
  t->fence_window =
      XCreateWindow(d, t->root, -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent, 0, &attrs);
  t->fence_atom = XInternAtom(d, native::x11::kFenceAtom, False);
  load_keymap(*t);
  XSync(d, False);
  return t;
}

std::mutex g_io_mutex;
std::vector<Display*> g_watched;
std::vector<Display*> g_lost;
std::vector<Display*> g_refused;
XIOErrorHandler g_previous_io_handler = nullptr;

bool contains(const std::vector<Display*>& v, Display* d) {
  return std::find(v.begin(), v.end(), d) != v.end();
}

int on_io_error(Display* d) {
  {
    std::lock_guard lock(g_io_mutex);
    if (contains(g_watched, d)) return 0;
  }
  return g_previous_io_handler ? g_previous_io_handler(d) : 0;
}

void on_io_exit(Display* d, void*) {
  std::lock_guard lock(g_io_mutex);
  if (!contains(g_lost, d)) g_lost.push_back(d);
}

XErrorHandler g_previous_error_handler = nullptr;

// A request a watched display refused fails its work; Xlib's default would end the process.
int on_error(Display* d, XErrorEvent* e) {
  {
    std::lock_guard lock(g_io_mutex);
    if (contains(g_watched, d)) {
      if (!contains(g_refused, d)) g_refused.push_back(d);
      return 0;
    }
  }
  return g_previous_error_handler ? g_previous_error_handler(d, e) : 0;
}

}  // namespace

namespace native::x11 {

unsigned long keytap_fence_window() {
  return g_fence_window.load();
}

void watch_display(Display* d) {
  static std::once_flag once;
  std::call_once(once, [] {
    g_previous_io_handler = XSetIOErrorHandler(on_io_error);
    g_previous_error_handler = XSetErrorHandler(on_error);
  });
  std::lock_guard lock(g_io_mutex);
  g_watched.push_back(d);
  std::erase(g_lost, d);
  std::erase(g_refused, d);
  XSetIOErrorExitHandler(d, on_io_exit, nullptr);
}

void unwatch_display(Display* d) {
  std::lock_guard lock(g_io_mutex);
  std::erase(g_watched, d);
  std::erase(g_lost, d);
  std::erase(g_refused, d);
}

bool display_lost(Display* d) {
  std::lock_guard lock(g_io_mutex);
  return contains(g_lost, d);
}

bool display_refused(Display* d) {
  std::lock_guard lock(g_io_mutex);
  return contains(g_refused, d);
}

}  // namespace native::x11

namespace native {

struct KeyTap::impl {
  explicit impl(KeyListener& l) : listener(l) {}
  KeyListener& listener;
  Fd wake{eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  std::atomic<bool> stopping{false};
  std::unique_ptr<Connection> connection;

  void poke() {
    if (wake.fd < 0) return;
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(wake.fd, &one, sizeof one);
  }

  std::mutex grab_mutex;
  std::vector<KeyGrab> wanted_grabs;
  bool grabs_dirty = true;

  void apply_grabs() {
    std::vector<KeyGrab> wanted;
    {
      std::lock_guard lock(grab_mutex);
      if (!grabs_dirty) return;
      grabs_dirty = false;
      wanted = wanted_grabs;
    }
    grab_keys(*connection, wanted);
  }
};

KeyTap::KeyTap(KeyListener& listener) : impl_(std::make_unique<impl>(listener)) {}

KeyTap::~KeyTap() {
  if (!impl_->connection) return;
  Display* d = impl_->connection->dpy.get();
  impl_->connection.reset();  // still watched while it closes
  x11::unwatch_display(d);
}

bool KeyTap::open() {
  if (impl_->connection) return true;
  if (impl_->wake.fd < 0) return false;
  impl_->connection = connect();
  if (!impl_->connection) return false;
  {
    std::lock_guard lock(impl_->grab_mutex);
    impl_->grabs_dirty = true;
  }
  g_fence_window.store(impl_->connection->fence_window);
  return true;
}

void KeyTap::run() {
  if (!impl_->connection) return;
  Connection& t = *impl_->connection;
  Display* d = t.dpy.get();
  pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {impl_->wake.fd, POLLIN, 0}};
  while (!impl_->stopping.load()) {
    impl_->apply_grabs();
    while (XPending(d) > 0) {
      XEvent ev;
      XNextEvent(d, &ev);
      on_event(t, impl_->listener, ev);
    }
    if (x11::display_lost(d)) break;
    fds[0].revents = fds[1].revents = 0;
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) break;  // the server is gone
    if (fds[1].revents & POLLIN) {
      std::uint64_t n;
      [[maybe_unused]] auto r = read(impl_->wake.fd, &n, sizeof n);
    }
  }
  g_fence_window.store(0);
  // Stopped with the server still there: the connection closes with the tap.
  if (!x11::display_lost(d) && impl_->stopping.load()) return;
  // The server is gone: closing the connection would make Xlib end the process, so it stays
  // open (and watched) for the rest of the process.
  (void)t.dpy.release();
  impl_->connection.reset();
}

void KeyTap::stop() {
  impl_->stopping.store(true);
  impl_->poke();
}

void KeyTap::set_grabs(std::vector<KeyGrab> grabs) {
  {
    std::lock_guard lock(impl_->grab_mutex);
    impl_->wanted_grabs = std::move(grabs);
    impl_->grabs_dirty = true;
  }
  impl_->poke();
}

}  // namespace native
