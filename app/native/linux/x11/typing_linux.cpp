// Keyboard synthesis over XTest. Each call opens its own display connection and marks its start
// and end in the key tap's event stream, so the tap never takes our own synthetic keys for a
// hotkey.
//
// Typing starts only once no key at all is down on the server: a dictation ends at the first
// release of its chord (or, hands-free, on a press), often while another key of the chord is
// still held. A modifier still down turns every character into a shortcut (Ctrl+C, Super+D); the
// hands-free chord's key still down keeps the key tap's grab active, and the server sends every
// key typed then to the grabbing client instead of the focused window. The server's key state is
// asked again every few characters, so a key pressed mid-text waits too. A key still held when
// the wait's limit is reached is released on our side; typing never presses a modifier of its
// own except Shift for the character that needs it.
//
// Nothing waits a fixed time per key. The server takes XTest events in order and queues the key
// events for the focused client in that order, so a text sent in one go arrives in one go, as
// long as every key means the same thing when the client reads it as when it was sent. That is
// what the spare keys must keep true: a client reads the keyboard map only when it gets to a key
// (Xlib fetches a changed map lazily, at the next lookup), possibly long after the key was sent.
// So the spare keys a text needs are bound before its first key, in one batch, and a spare key
// that was typed on is bound again (or given back) only once it has been quiet for a while, and
// typed on again only once clients that keep a keymap of their own (Chromium's GTK one) have had
// a while to take its new binding.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "native/linux/x11_fence.h"
#include "native/typing.h"

namespace native {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// How long one typing call waits, in all, for the user to let go of the keys.
constexpr auto kKeyWaitLimit = 2s;
constexpr auto kKeyPoll = 2ms;
// The server's key state is asked after this many characters (the answer is also the proof
// that the server took every event before it).
constexpr int kCharsPerKeyCheck = 16;
// A spare key typed on is bound again or given back only this long after its last keystroke:
// a client behind on its events still looks that key up in the map it finds then.
constexpr auto kSpareQuiet = 400ms;
// A key bound again from one keysym to another is typed on only this long after the new binding.
// Chromium looks its keys up in GTK's keymap, which is kept over a second display connection and
// brought up to date only when the browser's main loop gets to that connection's events: a key
// typed at once on a rebound key was read with its old keysym. A key bound from empty needs no
// wait: the old map gives it no character, and Chromium takes the one its own connection reads.
constexpr auto kRebindSettle = 200ms;
// Bindings left unused this long are given back.
constexpr auto kReleaseAfterIdle = 5min;
// Empty key codes left to other programs that bind keys of their own (xdotool and the like).
constexpr std::size_t kSparesLeft = 2;
constexpr int kFirstKeycode = 8;  // X key codes 0 to 7 do not exist

struct DisplayClose {
  void operator()(Display* d) const {
    XCloseDisplay(d);  // still watched while it closes: a loss found then fails no process
    x11::unwatch_display(d);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayClose>;

DisplayPtr open_display() {
  XInitThreads();
  Display* d = XOpenDisplay(nullptr);
  if (d) x11::watch_display(d);  // a lost display fails the typing, not the process
  return DisplayPtr(d);
}

struct XkbFree {
  void operator()(XkbDescPtr x) const { XkbFreeKeyboard(x, 0, True); }
};
using XkbPtr = std::unique_ptr<XkbDescRec, XkbFree>;

// Sends one fence mark to the key tap; the server queues it behind every earlier request of this
// connection, including the synthetic key events.
void send_fence(Display* d, unsigned long window, Atom atom, long mark) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = atom;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = mark;
  XSendEvent(d, window, False, NoEventMask, &ev);
  XFlush(d);
}

// Marks the typing span; the end mark goes out even when typing fails.
class OwnTypingSpan {
 public:
  explicit OwnTypingSpan(Display* d) : d_(d), window_(x11::keytap_fence_window()) {
    if (!window_) return;
    atom_ = XInternAtom(d_, x11::kFenceAtom, False);
    send_fence(d_, window_, atom_, x11::kFenceBegin);
  }
  ~OwnTypingSpan() {
    XSync(d_, False);  // every synthetic key is processed before the end mark is sent
    if (window_) send_fence(d_, window_, atom_, x11::kFenceEnd);
  }
  OwnTypingSpan(const OwnTypingSpan&) = delete;
  OwnTypingSpan& operator=(const OwnTypingSpan&) = delete;

 private:
  Display* d_;
  unsigned long window_;
  Atom atom_ = None;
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

// The keysym a character is typed as: line breaks and tabs as their keys, other control
// characters not at all (NoSymbol).
KeySym keysym_for(char32_t cp) {
  if (cp == U'\n' || cp == U'\r') return XK_Return;
  if (cp == U'\t') return XK_Tab;
  if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) return NoSymbol;
  return xkb_utf32_to_keysym(cp);
}

struct Stroke {
  KeyCode kc = 0;
  bool shift = false;
};

// The keyboard map as the server has it now, for the current group and the locked modifiers:
// which key (with or without Shift) gives which keysym.
class Keymap {
 public:
  // Two round trips: the map and the modifier keys.
  bool load(Display* d, int group, unsigned locked_mods) {
    group_ = group;
    locked_ = locked_mods;
    xkb_.reset(XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd));
    if (!xkb_) return false;
    XModifierKeymap* mods = XGetModifierMapping(d);
    if (mods) {
      for (int i = 0; i < 8 * mods->max_keypermod; ++i) {
        const KeyCode kc = mods->modifiermap[i];
        if (!kc) continue;
        modifier_keys_.push_back(kc);
        if (i < mods->max_keypermod && !shift_key_) shift_key_ = kc;
      }
      XFreeModifiermap(mods);
    }
    return true;
  }

  // Which key gives which keysym, our own spare keys left out (they may be bound again).
  void index(const std::vector<KeyCode>& spares) {
    strokes_.clear();
    for (const bool shift : {false, true}) {
      for (int kc = xkb_->min_key_code; kc <= xkb_->max_key_code; ++kc) {
        const auto code = static_cast<KeyCode>(kc);
        if (is_modifier(code) || std::find(spares.begin(), spares.end(), code) != spares.end())
          continue;
        const KeySym sym = produces(static_cast<KeyCode>(kc), shift);
        if (sym == NoSymbol || IsKeypadKey(sym) || (sym >= 0xFE50 && sym <= 0xFE8F)) continue;
        if (shift && !shift_key_) continue;
        strokes_.emplace(sym, Stroke{code, shift});
      }
    }
  }

  // The keysym the key gives with the locked modifiers, and Shift when asked.
  KeySym produces(KeyCode kc, bool shift) const {
    const int groups = XkbKeyNumGroups(xkb_.get(), kc);
    if (groups == 0) return NoSymbol;
    int g = group_;
    if (g >= groups) {
      const unsigned info = XkbKeyGroupInfo(xkb_.get(), kc);
      const int redirect = static_cast<int>(XkbOutOfRangeGroupNumber(info));
      if ((info & 0xC0) == XkbRedirectIntoRange)
        g = redirect < groups ? redirect : 0;
      else if ((info & 0xC0) == XkbClampIntoRange)
        g = groups - 1;
      else
        g %= groups;
    }
    const XkbKeyTypePtr type = XkbKeyKeyType(xkb_.get(), kc, g);
    const unsigned mods = (locked_ | (shift ? ShiftMask : 0)) & type->mods.mask;
    int level = 0;
    for (int i = 0; i < type->map_count; ++i) {
      if (type->map[i].active && type->map[i].mods.mask == mods) {
        level = type->map[i].level;
        break;
      }
    }
    if (level >= XkbKeyGroupWidth(xkb_.get(), kc, g)) return NoSymbol;
    return XkbKeySymEntry(xkb_.get(), kc, level, g);
  }

  std::optional<Stroke> find(KeySym sym) const {
    auto it = strokes_.find(sym);
    if (it == strokes_.end()) return std::nullopt;
    return it->second;
  }
  bool empty_key(KeyCode kc) const {
    const int groups = XkbKeyNumGroups(xkb_.get(), kc);
    for (int g = 0; g < groups; ++g)
      for (int l = 0; l < XkbKeyGroupWidth(xkb_.get(), kc, g); ++l)
        if (XkbKeySymEntry(xkb_.get(), kc, l, g) != NoSymbol) return false;
    return true;
  }
  // Sets the keys to the keysyms (two levels: ALPHABETIC for a case pair, TWO_LEVEL otherwise;
  // NoSymbol: the key is emptied) in one request over the range of key codes they span; the
  // keys between them are sent as they are. One request makes one notification, which window
  // managers answer by grabbing their shortcuts again, so a batch of bindings costs them once.
  // XWayland (22.1) refuses every key of XkbSetMap, whatever its type: there (`core`) the core
  // request binds them, which the server turns into the same types, one request for each run of
  // keys with only empty ones between them.
  void set_keys(Display* d, std::vector<std::pair<KeyCode, std::array<KeySym, 2>>> keys,
                bool core) {
    if (keys.empty()) return;
    std::sort(keys.begin(), keys.end());
    std::size_t first = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      set_key(keys[i].first, keys[i].second);
      const bool last = i + 1 == keys.size();
      if (!last && (!core || empty_between(keys[i].first, keys[i + 1].first))) continue;
      if (core)
        send_core(d, {keys.begin() + first, keys.begin() + i + 1});
      else
        send_xkb(d, keys[first].first, keys[i].first);
      first = i + 1;
    }
  }
  int min_key() const { return xkb_->min_key_code; }
  int max_key() const { return xkb_->max_key_code; }
  KeyCode shift_key() const { return shift_key_; }

 private:
  void set_key(KeyCode kc, const std::array<KeySym, 2>& syms) {
    XkbMapChangesRec ignored{};
    if (syms[0] == NoSymbol) {
      int none[XkbNumKbdGroups] = {};
      XkbChangeTypesOfKey(xkb_.get(), kc, 0, XkbGroup1Mask, none, &ignored);
      return;
    }
    KeySym lower = syms[0], upper = syms[0];
    XConvertCase(syms[0], &lower, &upper);
    const bool pair = lower == syms[0] && upper == syms[1] && lower != upper;
    int types[XkbNumKbdGroups] = {pair ? XkbAlphabeticIndex : XkbTwoLevelIndex};
    XkbChangeTypesOfKey(xkb_.get(), kc, 1, XkbGroup1Mask, types, &ignored);
    if (KeySym* out = XkbResizeKeySyms(xkb_.get(), kc, 2)) {
      out[0] = syms[0];
      out[1] = syms[1];
    }
  }

  void send_xkb(Display* d, KeyCode lo, KeyCode hi) {
    XkbMapChangesRec changes{};
    changes.changed = XkbKeySymsMask;
    changes.first_key_sym = lo;
    changes.num_key_syms = static_cast<unsigned char>(hi - lo + 1);
    XkbChangeMap(d, xkb_.get(), &changes);
  }

  // The keys, sorted, with only empty keys between them.
  static void send_core(Display* d,
                        const std::vector<std::pair<KeyCode, std::array<KeySym, 2>>>& keys) {
    const KeyCode lo = keys.front().first;
    std::vector<KeySym> syms(2 * (keys.back().first - lo + 1), NoSymbol);
    for (const auto& [kc, pair] : keys) {
      syms[2 * (kc - lo)] = pair[0];
      syms[2 * (kc - lo) + 1] = pair[0] == NoSymbol ? NoSymbol : pair[1];
    }
    XChangeKeyboardMapping(d, lo, 2, syms.data(), static_cast<int>(syms.size() / 2));
  }

  // Whether only empty keys lie strictly between the two: a core request rewrites the keys
  // between as they are, which keeps only what the core map shows of them.
  bool empty_between(KeyCode from, KeyCode to) const {
    for (int kc = from + 1; kc < to; ++kc)
      if (!empty_key(static_cast<KeyCode>(kc))) return false;
    return true;
  }

  bool is_modifier(KeyCode kc) const {
    return std::find(modifier_keys_.begin(), modifier_keys_.end(), kc) != modifier_keys_.end();
  }

  XkbPtr xkb_;
  int group_ = 0;
  unsigned locked_ = 0;
  KeyCode shift_key_ = 0;
  std::vector<KeyCode> modifier_keys_;
  std::unordered_map<KeySym, Stroke> strokes_;
};

// A spare key code and the two keysyms bound to it (without and with Shift).
struct Slot {
  KeyCode kc = 0;
  KeySym syms[2] = {NoSymbol, NoSymbol};
  std::uint64_t last_use = 0;    // the typer's clock at its last keystroke
  Clock::time_point last_typed;  // when that was
  bool holds(KeySym s) const { return s != NoSymbol && (syms[0] == s || syms[1] == s); }
  bool free() const { return syms[0] == NoSymbol; }
};

// Two keysyms that share a spare key: a letter's lower and upper case, or two caseless ones.
struct Unit {
  KeySym syms[2];
};

KeySym case_partner(KeySym s) {
  KeySym lower = s, upper = s;
  XConvertCase(s, &lower, &upper);
  return s == lower ? upper : lower;
}

// The keysyms still missing, packed two to a key.
std::vector<Unit> pack(const std::vector<KeySym>& missing) {
  std::vector<Unit> units;
  std::vector<KeySym> caseless;
  for (KeySym s : missing) {
    const KeySym p = case_partner(s);
    if (p == s) {
      caseless.push_back(s);
      continue;
    }
    KeySym lower = s, upper = s;
    XConvertCase(s, &lower, &upper);
    const bool have =
        std::any_of(units.begin(), units.end(), [&](const Unit& u) { return u.syms[0] == lower; });
    if (!have) units.push_back({{lower, upper}});
  }
  for (std::size_t i = 0; i < caseless.size(); i += 2)
    units.push_back({{caseless[i], i + 1 < caseless.size() ? caseless[i + 1] : caseless[i]}});
  return units;
}

// Waits until no key is down on the server; the wait shares one limit per typing call.
// XQueryKeymap is a round trip, so every key event sent before it on this connection counts.
class KeyGate {
 public:
  KeyGate(Display* d, TypingTrace& trace) : d_(d), trace_(trace) {}

  void wait_until_free() {
    const auto start = Clock::now();
    for (;;) {
      const auto down = held();
      if (down.empty()) break;
      if (spent_ >= kKeyWaitLimit) {
        release(down);
        break;
      }
      std::this_thread::sleep_for(kKeyPoll);
      spent_ += kKeyPoll;
    }
    trace_.key_wait_ms += ms_since(start);
  }

 private:
  std::vector<KeyCode> held() const {
    char map[32] = {};
    XQueryKeymap(d_, map);
    ++trace_.round_trips;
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
    ++trace_.round_trips;
  }

  Display* d_;
  TypingTrace& trace_;
  std::chrono::milliseconds spent_{0};
};

// Caps Lock would turn the typed letters (and the spare keys' keysyms) to upper case in the
// clients: it is unlocked while typing and locked again afterwards.
class CapsLockOff {
 public:
  CapsLockOff(Display* d, bool locked) : d_(d), locked_(locked) {
    if (locked_) XkbLockModifiers(d_, XkbUseCoreKbd, LockMask, 0);
  }
  ~CapsLockOff() {
    if (locked_) XkbLockModifiers(d_, XkbUseCoreKbd, LockMask, LockMask);
  }
  CapsLockOff(const CapsLockOff&) = delete;
  CapsLockOff& operator=(const CapsLockOff&) = delete;

 private:
  Display* d_;
  bool locked_;
};

void sleep_until(Clock::time_point t) {
  if (t > Clock::now()) std::this_thread::sleep_until(t);
}

}  // namespace

struct Typer::impl {
  const bool core_bindings;  // Keymap::set_keys's
  std::mutex mutex;          // serialises typing calls and the clean-up
  std::condition_variable_any wake;
  std::vector<Slot> slots;  // our spare keys, as we last bound them
  std::uint64_t clock = 0;
  Clock::time_point last_call = Clock::now();
  std::jthread cleaner;  // last: stopped and joined before the rest goes

  explicit impl(bool core_bindings)
      : core_bindings(core_bindings), cleaner([this](std::stop_token stop) { clean_up(stop); }) {}

  bool bound() const {
    return std::any_of(slots.begin(), slots.end(), [](const Slot& s) { return !s.free(); });
  }

  // Gives the bindings back after an idle while, and when the typer goes.
  void clean_up(std::stop_token stop) {
    std::unique_lock lock(mutex);
    while (!stop.stop_requested()) {
      if (!bound()) {
        wake.wait(lock, stop, [&] { return bound(); });
        continue;
      }
      const auto due = last_call + kReleaseAfterIdle;
      if (Clock::now() >= due) {
        give_back();
        continue;
      }
      wake.wait_until(lock, stop, due, [] { return false; });
    }
    give_back();
  }

  void give_back() {
    if (!bound()) return;
    Clock::time_point quiet_from{};
    for (const auto& s : slots) quiet_from = std::max(quiet_from, s.last_typed);
    sleep_until(quiet_from + kSpareQuiet);
    DisplayPtr d = open_display();
    if (d) {
      Keymap map;
      XkbStateRec state{};
      if (XkbGetState(d.get(), XkbUseCoreKbd, &state) == Success &&
          map.load(d.get(), state.group, 0)) {
        std::vector<std::pair<KeyCode, std::array<KeySym, 2>>> keys;
        for (const auto& s : slots) {
          // Only bindings still ours: a layout loaded since has put its own keys there.
          if (s.free() || map.produces(s.kc, false) != s.syms[0]) continue;
          keys.push_back({s.kc, {NoSymbol, NoSymbol}});
        }
        map.set_keys(d.get(), keys, core_bindings);
        XSync(d.get(), False);
      }
    }
    slots.clear();
  }

  // The spare keys as the server has them now: ours still bound as we left them, plus the key
  // codes now empty (less a few left to others).
  void refresh(const Keymap& map) {
    std::vector<Slot> next;
    std::vector<KeyCode> empty;
    // Key code 8 is evdev's reserved key 0, which no keyboard sends: clients that read the map
    // lazily were seen to drop the character typed on it, so it is never a spare.
    for (int kc = std::max(map.min_key(), kFirstKeycode + 1); kc <= map.max_key(); ++kc) {
      const auto code = static_cast<KeyCode>(kc);
      auto it =
          std::find_if(slots.begin(), slots.end(), [&](const Slot& s) { return s.kc == code; });
      if (it != slots.end() && !it->free() && map.produces(code, false) == it->syms[0] &&
          map.produces(code, true) == it->syms[1])
        next.push_back(*it);
      else if (map.empty_key(code))
        empty.push_back(code);
    }
    const std::size_t keep = empty.size() > kSparesLeft ? empty.size() - kSparesLeft : 0;
    for (std::size_t i = 0; i < keep; ++i) {
      Slot s;
      s.kc = empty[i];
      auto it =
          std::find_if(slots.begin(), slots.end(), [&](const Slot& o) { return o.kc == s.kc; });
      if (it != slots.end()) s.last_typed = it->last_typed;  // its keys may still be read
      next.push_back(s);
    }
    std::sort(next.begin(), next.end(), [](const Slot& a, const Slot& b) { return a.kc < b.kc; });
    slots = std::move(next);
  }

  // The keysyms of `need` that no spare key holds yet.
  std::vector<KeySym> missing(const std::vector<KeySym>& need) const {
    std::vector<KeySym> out;
    for (KeySym k : need)
      if (std::none_of(slots.begin(), slots.end(), [&](const Slot& s) { return s.holds(k); }))
        out.push_back(k);
    return out;
  }

  // Whether the spare keysyms fit the spare keys at once.
  bool fits(const std::vector<KeySym>& need) const {
    std::size_t held = 0;
    for (const auto& s : slots)
      held += std::any_of(need.begin(), need.end(), [&](KeySym k) { return s.holds(k); });
    return held + pack(missing(need)).size() <= slots.size();
  }

  // Binds every keysym of `need` that no spare key holds yet, in one mapping request and one
  // round trip.
  void bind(Display* d, Keymap& map, const std::vector<KeySym>& need, TypingTrace& trace) {
    const std::vector<KeySym> unbound = missing(need);
    if (unbound.empty()) return;
    std::vector<Slot*> victims;
    for (auto& s : slots)
      if (std::none_of(need.begin(), need.end(), [&](KeySym k) { return s.holds(k); }))
        victims.push_back(&s);
    std::stable_sort(victims.begin(), victims.end(), [](const Slot* a, const Slot* b) {
      if (a->free() != b->free()) return a->free();
      return a->last_use < b->last_use;
    });
    const auto units = pack(unbound);
    std::vector<Slot*> changed;
    Clock::time_point quiet_from{};
    bool rebound = false;
    for (std::size_t i = 0; i < units.size() && i < victims.size(); ++i) {
      Slot* s = victims[i];
      if (!s->free()) {
        quiet_from = std::max(quiet_from, s->last_typed);
        rebound = true;
      }
      s->syms[0] = units[i].syms[0];
      s->syms[1] = units[i].syms[1];
      changed.push_back(s);
    }
    const auto settle = Clock::now();
    // The keys typed so far leave our buffer first: the quiet time counts from their sending.
    XSync(d, False);
    ++trace.round_trips;
    sleep_until(quiet_from + kSpareQuiet);  // the keys typed on them are read by now
    std::vector<std::pair<KeyCode, std::array<KeySym, 2>>> keys;
    for (const Slot* c : changed) keys.push_back({c->kc, {c->syms[0], c->syms[1]}});
    map.set_keys(d, keys, core_bindings);
    ++trace.mapping_changes;
    XSync(d, False);
    ++trace.round_trips;
    if (rebound) std::this_thread::sleep_for(kRebindSettle);
    ++trace.rebinds;
    trace.settle_ms += ms_since(settle);
  }

  // The spare key and level a keysym is bound to (after bind()).
  Stroke spare_stroke(KeySym sym) {
    for (auto& s : slots) {
      if (!s.holds(sym)) continue;
      s.last_use = ++clock;
      s.last_typed = Clock::now();
      return {s.kc, s.syms[0] != sym};
    }
    return {};
  }

  tl::expected<void, std::string> type(std::string_view utf8, TypingTrace& trace);
};

tl::expected<void, std::string> Typer::impl::type(std::string_view utf8, TypingTrace& trace) {
  const auto start = Clock::now();
  DisplayPtr d = open_display();
  if (!d) return tl::unexpected(std::string("xtest init failed: cannot open the X display"));
  Display* x = d.get();
  if (int op, ev, err; !XQueryExtension(x, "XTEST", &op, &ev, &err))
    return tl::unexpected(
        std::string("xtest init failed: the X display offers no XTEST extension"));
  int xkb_op = 0, xkb_ev = 0, xkb_err = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  if (!XkbQueryExtension(x, &xkb_op, &xkb_ev, &xkb_err, &major, &minor))
    return tl::unexpected(
        std::string("xtest init failed: the X display offers no XKEYBOARD extension"));

  std::vector<KeySym> syms;
  for (std::size_t i = 0; i < utf8.size();) {
    const char32_t cp = next_codepoint(utf8, i);
    if (cp == U'\0') break;
    if (cp == U'\r' && i < utf8.size() && utf8[i] == '\n') continue;  // one break for CR LF
    if (const KeySym s = keysym_for(cp); s != NoSymbol) syms.push_back(s);
  }

  KeyGate gate(x, trace);
  // The first wait comes before our typing span: the user's own key releases are no typing.
  gate.wait_until_free();
  XkbStateRec state{};
  Keymap map;
  if (XkbGetState(x, XkbUseCoreKbd, &state) != Success ||
      !map.load(x, state.group, state.locked_mods & ~LockMask))
    return tl::unexpected(std::string("xtest init failed: cannot read the keyboard map"));
  trace.round_trips += 3;
  const bool caps = (state.locked_mods & LockMask) != 0;
  refresh(map);
  std::vector<KeyCode> spare_codes;
  for (const auto& s : slots) spare_codes.push_back(s.kc);
  map.index(spare_codes);
  trace.open_ms = ms_since(start) - trace.key_wait_ms;

  bool failed = false;
  {
    OwnTypingSpan span(x);
    CapsLockOff caps_off(x, caps);
    const KeyCode shift = map.shift_key();
    std::size_t pos = 0;
    int since_check = 0;
    while (pos < syms.size()) {
      // The longest stretch from here whose spare keysyms fit the spare keys at once.
      std::vector<KeySym> need;
      std::size_t end = pos;
      for (; end < syms.size(); ++end) {
        const KeySym s = syms[end];
        if (map.find(s) || std::find(need.begin(), need.end(), s) != need.end()) continue;
        need.push_back(s);
        if (!fits(need)) {
          need.pop_back();
          break;
        }
      }
      if (end == pos) {  // no spare key at all: the character cannot be typed
        failed = true;
        ++pos;
        continue;
      }
      bind(x, map, need, trace);
      for (; pos < end; ++pos) {
        Stroke k;
        if (auto on_map = map.find(syms[pos])) {
          k = *on_map;
          ++trace.keymap_chars;
        } else {
          k = spare_stroke(syms[pos]);
          ++trace.spare_chars;
        }
        if (!k.kc || (k.shift && !shift)) {
          failed = true;
          continue;
        }
        if (k.shift) XTestFakeKeyEvent(x, shift, True, CurrentTime);
        XTestFakeKeyEvent(x, k.kc, True, CurrentTime);
        XTestFakeKeyEvent(x, k.kc, False, CurrentTime);
        if (k.shift) XTestFakeKeyEvent(x, shift, False, CurrentTime);
        ++trace.chars;
        if (++since_check == kCharsPerKeyCheck) {
          since_check = 0;
          gate.wait_until_free();
        }
      }
    }
    // A key of ours that a hotkey's synchronous grab took freezes the keyboard until the key tap
    // has looked at it, and the keys after it wait in the server: the end mark goes out only
    // once the server's key state shows them all processed, so the tap sees them as ours.
    gate.wait_until_free();
    last_call = Clock::now();
  }
  ++trace.round_trips;  // the span's closing XSync
  wake.notify_all();
  trace.total_ms = ms_since(start);
  trace.send_ms = trace.total_ms - trace.open_ms - trace.key_wait_ms - trace.settle_ms;
  if (x11::display_lost(x) || x11::display_refused(x) || failed)
    return tl::unexpected(
        std::string("xtest text input failed: some characters could not be typed"));
  return {};
}

Typer::Typer(Server server) : impl_(std::make_unique<impl>(server == Server::XWayland)) {}

Typer::~Typer() {
  stop();
}

void Typer::stop() {
  impl_->cleaner.request_stop();
  if (impl_->cleaner.joinable()) impl_->cleaner.join();
}

tl::expected<void, std::string> Typer::type(std::string_view utf8, TypingTrace* trace) {
  TypingTrace local;
  std::lock_guard lock(impl_->mutex);
  return impl_->type(utf8, trace ? *trace : local);
}

tl::expected<void, std::string> type_text(std::string_view utf8) {
  Typer typer;
  return typer.type(utf8);
}

}  // namespace native
