// The key tap over X11. Raw XInput 2 key events on the root window (master devices only: the
// slave devices would report each key a second time) are turned into what the macOS tap reports:
// macOS key codes for keys and a modifier-change event with the whole modifier mask. Keys are
// identified by position (evdev key codes), as macOS key codes and web code names are.
//
// Swallowing: X cannot drop another client's events, so the bound combinations are grabbed
// synchronously. The grab's key press waits in the server until the callback has judged the raw
// press; it is then consumed (the grab stays until the key is released, and the key's repeats
// and release come to us alone) or replayed to the focused window as if there were no grab.
// While our grab is active the server sends the grabbing client no raw events, so the grab's core
// events feed the callback instead.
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

constexpr std::string_view kTarget = "quorbin::hotkey";
constexpr int kEvdevOffset = 8;  // X key codes are evdev codes plus 8

// evdev key code -> macOS key code for the non-modifier keys; -1 for keys the macOS tap never
// reports as key events (modifiers, Caps Lock, Pause, Scroll Lock) or that have no macOS key.
// Such keys are still reported, above the macOS range, unless they are modifiers or locks.
constexpr std::array<std::int16_t, 256> kMacForEvdev = [] {
  std::array<std::int16_t, 256> t{};
  for (auto& v : t) v = -1;
  constexpr std::pair<int, int> pairs[] = {
      {1, 53},    {2, 18},    {3, 19},    {4, 20},    {5, 21},    {6, 23},    {7, 22},
      {8, 26},    {9, 28},    {10, 25},   {11, 29},   {12, 27},   {13, 24},   {14, 51},
      {15, 48},   {16, 12},   {17, 13},   {18, 14},   {19, 15},   {20, 17},   {21, 16},
      {22, 32},   {23, 34},   {24, 31},   {25, 35},   {26, 33},   {27, 30},   {28, 36},
      {30, 0},    {31, 1},    {32, 2},    {33, 3},    {34, 5},    {35, 4},    {36, 38},
      {37, 40},   {38, 37},   {39, 41},   {40, 39},   {41, 50},   {43, 42},   {44, 6},
      {45, 7},    {46, 8},    {47, 9},    {48, 11},   {49, 45},   {50, 46},   {51, 43},
      {52, 47},   {53, 44},   {55, 67},   {57, 49},   {59, 122},  {60, 120},  {61, 99},
      {62, 118},  {63, 96},   {64, 97},   {65, 98},   {66, 100},  {67, 101},  {68, 109},
      {69, 71},   {71, 89},   {72, 91},   {73, 92},   {74, 78},   {75, 86},   {76, 87},
      {77, 88},   {78, 69},   {79, 83},   {80, 84},   {81, 85},   {82, 82},   {83, 65},
      {86, 10},   {87, 103},  {88, 111},  {96, 76},   {98, 75},   {102, 115}, {103, 126},
      {104, 116}, {105, 123}, {106, 124}, {107, 119}, {108, 125}, {109, 121}, {110, 114},
      {111, 117}, {113, 74},  {114, 73},  {115, 72},  {117, 81},  {183, 105}, {184, 107},
      {185, 113}, {186, 106}, {187, 64},  {188, 79},  {189, 80},  {190, 90},
  };
  for (auto [evdev, mac] : pairs) t[evdev] = static_cast<std::int16_t>(mac);
  return t;
}();

std::optional<int> x_keycode_for_mac(std::uint16_t mac) {
  for (int evdev = 0; evdev < 256 - kEvdevOffset; ++evdev)
    if (kMacForEvdev[evdev] == mac) return evdev + kEvdevOffset;
  return std::nullopt;
}

// Modifier flag of a key by its first keysym; left and right keys are not told apart.
std::uint64_t modifier_flag_for_keysym(KeySym sym) {
  switch (sym) {
    case XK_Control_L:
    case XK_Control_R:
      return kDictoraFlagControl;
    case XK_Shift_L:
    case XK_Shift_R:
      return kDictoraFlagShift;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
      return kDictoraFlagAlternate;
    case XK_Super_L:
    case XK_Super_R:
      return kDictoraFlagCommand;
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

struct Tap {
  DisplayPtr dpy;
  Window root = 0;
  Window fence_window = 0;
  Atom fence_atom = 0;
  int xi_opcode = 0;
  Fd wake{-1};
  dictora_keytap_callback callback = nullptr;

  std::array<KeySym, 256> first_keysym{};
  std::array<std::uint64_t, 256> modifier_flag{};  // per X key code; 0: not a modifier
  std::array<bool, 256> modifier_down{};
  std::uint64_t flags = 0;
  unsigned alt_mask = 0, super_mask = 0, numlock_mask = 0;

  std::vector<std::pair<xcb_keycode_t, std::uint16_t>> grabbed;
  bool grab_active = false;
  int grab_keycode = 0;
  std::array<bool, 256> swallow_press{};  // the callback's answer to each key's latest press
  int own_typing_depth = 0;
};

// Written and used on the tap thread only. Never freed: the detached tap thread may still be
// inside it while the process runs its exit handlers.
Tap* g_tap = nullptr;
std::atomic<unsigned long> g_fence_window{0};
std::atomic<int> g_wake_fd{-1};
thread_local bool t_own_input = false;

std::mutex g_grab_mutex;
std::vector<DictoraKeyGrab> g_wanted_grabs;
bool g_grabs_dirty = true;

void wake_tap() {
  int fd = g_wake_fd.load();
  if (fd < 0) return;
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = write(fd, &one, sizeof one);
}

void load_keymap(Tap& t) {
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
  for (int kc = 0; kc < 256; ++kc)
    t.modifier_flag[kc] = modifier_flag_for_keysym(t.first_keysym[kc]);
  t.alt_mask = t.super_mask = t.numlock_mask = 0;
  if (XModifierKeymap* map = XGetModifierMapping(d)) {
    for (int mod = 7; mod >= 3; --mod) {  // Mod5..Mod1; the lowest holder wins
      for (int i = 0; i < map->max_keypermod; ++i) {
        KeyCode kc = map->modifiermap[mod * map->max_keypermod + i];
        if (!kc) continue;
        KeySym sym = t.first_keysym[kc];
        if (sym == XK_Alt_L || sym == XK_Alt_R) t.alt_mask = 1u << mod;
        if (sym == XK_Super_L || sym == XK_Super_R) t.super_mask = 1u << mod;
        if (sym == XK_Num_Lock) t.numlock_mask = 1u << mod;
      }
    }
    XFreeModifiermap(map);
  }
}

std::optional<std::uint16_t> x_modifiers(const Tap& t, std::uint64_t flags) {
  if (flags & kDictoraFlagSecondaryFn) return std::nullopt;  // X never delivers an Fn key
  unsigned m = 0;
  if (flags & kDictoraFlagControl) m |= ControlMask;
  if (flags & kDictoraFlagShift) m |= ShiftMask;
  if (flags & kDictoraFlagAlternate) {
    if (!t.alt_mask) return std::nullopt;
    m |= t.alt_mask;
  }
  if (flags & kDictoraFlagCommand) {
    if (!t.super_mask) return std::nullopt;
    m |= t.super_mask;
  }
  return static_cast<std::uint16_t>(m);
}

void apply_grabs(Tap& t) {
  std::vector<DictoraKeyGrab> wanted;
  {
    std::lock_guard lock(g_grab_mutex);
    if (!g_grabs_dirty) return;
    g_grabs_dirty = false;
    wanted = g_wanted_grabs;
  }
  xcb_connection_t* c = XGetXCBConnection(t.dpy.get());
  for (auto [kc, mods] : t.grabbed) xcb_ungrab_key(c, kc, t.root, mods);
  t.grabbed.clear();
  // Caps Lock and Num Lock must not keep a chord from matching.
  const std::uint16_t locks[] = {0, XCB_MOD_MASK_LOCK, static_cast<std::uint16_t>(t.numlock_mask),
                                 static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | t.numlock_mask)};
  for (const auto& g : wanted) {
    auto kc = x_keycode_for_mac(g.mac_keycode);
    auto mods = x_modifiers(t, g.flags);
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

// One key event, raw or from our grab. Returns the callback's swallow answer.
bool deliver_key(Tap& t, int x_keycode, bool down) {
  if (x_keycode < 0 || x_keycode >= 256) return false;
  t_own_input = t.own_typing_depth > 0;
  std::uint8_t swallow = 0;
  if (t.modifier_flag[x_keycode]) {
    t.modifier_down[x_keycode] = down;
    std::uint64_t flags = 0;
    for (int kc = 0; kc < 256; ++kc)
      if (t.modifier_down[kc]) flags |= t.modifier_flag[kc];
    if (flags != t.flags) {
      t.flags = flags;
      t.callback(-1, true, flags, &swallow);  // modifier changes are never dropped
    }
    return false;
  }
  const int evdev = x_keycode - kEvdevOffset;
  std::int64_t code = evdev >= 0 ? kMacForEvdev[evdev] : -1;
  if (code < 0) {
    // Lock and shift-level keys (Caps Lock, Num Lock, AltGr) are no key presses of their own;
    // every other key is reported, so that it interrupts a modifier-only hold.
    if (IsModifierKey(t.first_keysym[x_keycode])) return false;
    code = kDictoraOtherKeyBase + x_keycode;
  }
  t.callback(code, down, t.flags, &swallow);
  if (down) t.swallow_press[x_keycode] = swallow != 0;
  return swallow != 0;
}

void on_raw(Tap& t, XGenericEventCookie& cookie) {
  if (cookie.evtype != XI_RawKeyPress && cookie.evtype != XI_RawKeyRelease) return;
  if (t.grab_active) return;  // the grab's core events carry the keyboard now
  const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
  deliver_key(t, raw->detail, cookie.evtype == XI_RawKeyPress);
}

void on_core_key(Tap& t, const XKeyEvent& ev) {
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
  deliver_key(t, kc, down);
  if (!down && kc == t.grab_keycode) t.grab_active = false;  // the server ends the grab here
}

void on_event(Tap& t, XEvent& ev) {
  switch (ev.type) {
    case GenericEvent:
      if (ev.xcookie.extension == t.xi_opcode && XGetEventData(t.dpy.get(), &ev.xcookie)) {
        on_raw(t, ev.xcookie);
        XFreeEventData(t.dpy.get(), &ev.xcookie);
      }
      break;
    case KeyPress:
    case KeyRelease:
      on_core_key(t, ev.xkey);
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

std::mutex g_io_mutex;
std::vector<Display*> g_watched;
std::vector<Display*> g_lost;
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

}  // namespace

namespace native::x11 {

unsigned long keytap_fence_window() {
  return g_fence_window.load();
}

void watch_display(Display* d) {
  static std::once_flag once;
  std::call_once(once, [] { g_previous_io_handler = XSetIOErrorHandler(on_io_error); });
  std::lock_guard lock(g_io_mutex);
  g_watched.push_back(d);
  std::erase(g_lost, d);
  XSetIOErrorExitHandler(d, on_io_exit, nullptr);
}

void unwatch_display(Display* d) {
  std::lock_guard lock(g_io_mutex);
  std::erase(g_watched, d);
  std::erase(g_lost, d);
}

bool display_lost(Display* d) {
  std::lock_guard lock(g_io_mutex);
  return contains(g_lost, d);
}

}  // namespace native::x11

std::int32_t dictora_keytap_create(dictora_keytap_callback callback) {
  XInitThreads();
  auto t = std::make_unique<Tap>();
  t->dpy.reset(XOpenDisplay(nullptr));
  if (!t->dpy) return -1;
  Display* d = t->dpy.get();
  int event = 0, error = 0, major = 2, minor = 2;
  if (!XQueryExtension(d, "XTEST", &t->xi_opcode, &event, &error)) return -1;
  if (!XQueryExtension(d, "XInputExtension", &t->xi_opcode, &event, &error)) return -1;
  // 2.2: raw events reach us even while another client holds a grab.
  if (XIQueryVersion(d, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2))
    return -1;
  t->wake.fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (t->wake.fd < 0) return -1;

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

  t->callback = callback;
  g_wake_fd.store(t->wake.fd);
  g_fence_window.store(t->fence_window);
  {
    std::lock_guard lock(g_grab_mutex);
    g_grabs_dirty = true;
  }
  g_tap = t.release();
  return 0;
}

void dictora_keytap_run() {
  if (!g_tap) return;
  Tap& t = *g_tap;
  Display* d = t.dpy.get();
  pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {t.wake.fd, POLLIN, 0}};
  while (true) {
    apply_grabs(t);
    while (XPending(d) > 0) {
      XEvent ev;
      XNextEvent(d, &ev);
      on_event(t, ev);
    }
    if (native::x11::display_lost(d)) break;
    fds[0].revents = fds[1].revents = 0;
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) break;  // the server is gone
    if (fds[1].revents & POLLIN) {
      std::uint64_t n;
      [[maybe_unused]] auto r = read(t.wake.fd, &n, sizeof n);
    }
  }
  g_fence_window.store(0);
  g_wake_fd.store(-1);
}

void dictora_keytap_set_grabs(const DictoraKeyGrab* grabs, std::size_t count) {
  {
    std::lock_guard lock(g_grab_mutex);
    g_wanted_grabs.assign(grabs, grabs + count);
    g_grabs_dirty = true;
  }
  wake_tap();
}

bool dictora_keytap_own_input() {
  return t_own_input;
}
