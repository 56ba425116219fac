#include "native/linux/wayland/virtual_keyboard.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <unordered_map>
#include <vector>

#include <glib.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "core/logging.h"
#include "native/linux/wayland/virtual-keyboard-unstable-v1-client-protocol.h"

namespace native::wayland {
namespace {

constexpr std::string_view kTarget = "quorbin::virtual_keyboard";
using Clock = std::chrono::steady_clock;

// Our keymap binds one keysym per key code; a text needing more distinct characters than there
// are codes is typed in parts, each with its own map. The codes are X11's (Xwayland's clients see
// none above 255) and only those of keys that type a character in the US layout, or of none:
// Chromium under XWayland takes a key whose keysym is not a small letter for the US key at its
// code, so that a capital, a brace or the euro sign on Backspace's code (22) deleted the character
// before it (a function key's code may run that key's command).
constexpr auto kCodes = std::to_array<std::uint8_t>(
    {// the rows of characters, space, and the key between left Shift and Z
     10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35,
     38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 65,
     94,
     // codes the US layout leaves without a key
     93, 97, 103, 120, 132, 149, 154, 168, 178, 183, 184, 197, 202, 217, 219, 222, 230, 248});
constexpr std::size_t kCapacity = kCodes.size();
// The keysym bound to each of kCodes; NoSymbol where none is.
using Slots = std::array<xkb_keysym_t, kCapacity>;
// Key events sent between two round trips with the compositor. It forwards each one to the
// focused client at once, into a socket buffer of 4 KiB per client that it does not grow: a
// client that falls that far behind is disconnected. A round trip per batch keeps what is in
// flight well inside it (a key event to the client is 24 bytes, its modifiers 28).
constexpr unsigned kBatchKeys = 64;
constexpr int kFlushTimeoutMs = 2000;
// A virtual keyboard whose first keys follow its keymap request at once loses them in some clients
// (foot: 4 times in 5). Here the keymap is followed by a round trip: the compositor has taken the
// keymap before the first key is sent. Measured on sway 1.7 into foot under the de layout: a new
// keyboard typing at once, 20 of 20 texts arrived whole, with the first character after 4-9 ms.
// The keyboard is made at start-up and kept for the process's life all the same.
//
// A map made anew gives codes already typed on other keysyms. A native client takes the new map in
// order with the keys, but an X client of Xwayland reads the map when it gets to a key (Xlib
// fetches a changed map lazily), possibly after the map has changed again: its keys typed on a
// code read the newer binding. So a text with more distinct characters than the map holds is
// typed in parts of half the map at most, and each new map keeps the previous part's keys as they
// were: a client one map behind still reads them right. As with XTest's spare keys, codes are
// also bound again only once the keys typed on them have been quiet for a while, and typed on
// only a while after (Chromium keeps a keymap of its own over a second connection). Measured
// under sway 1.7 into xterm, a text of 300 distinct characters: without the waits its first part
// was read with the second map; with the waits alone, on two busy cores, a later part was. With
// both, xterm still lost one part of it in one run of ten: into X clients, texts with more
// distinct characters than the map holds are typed as well as this allows, not always exactly.
constexpr auto kQuietBeforeRemap = std::chrono::milliseconds(400);
constexpr auto kSettleAfterRemap = std::chrono::milliseconds(200);

struct Free {
  void operator()(wl_display* d) const { wl_display_disconnect(d); }
  void operator()(wl_registry* r) const { wl_registry_destroy(r); }
  void operator()(wl_seat* s) const { wl_seat_destroy(s); }
  void operator()(zwp_virtual_keyboard_manager_v1* m) const {
    zwp_virtual_keyboard_manager_v1_destroy(m);
  }
  void operator()(zwp_virtual_keyboard_v1* k) const { zwp_virtual_keyboard_v1_destroy(k); }
  void operator()(xkb_context* c) const { xkb_context_unref(c); }
  void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
  void operator()(char* s) const { std::free(s); }
  void operator()(gunichar* s) const { g_free(s); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

xkb_keysym_t keysym_of(char32_t cp) {
  switch (cp) {
    case U'\n':
    case U'\r':
      return XKB_KEY_Return;
    case U'\t':
      return XKB_KEY_Tab;
    default:
      return xkb_utf32_to_keysym(cp);
  }
}

// The keymap's text: one level per key, no modifier, no compatibility actions. Xwayland mirrors
// the keymap for its X clients by compiling it with xkbcomp, and drops (silently) one whose
// compatibility section declares no virtual modifier and no interpretation: its X clients then
// read our key codes with its own US map. The unused modifier and the interpretation that does
// nothing keep that section in.
std::string keymap_source(const Slots& syms) {
  std::string codes, symbols;
  for (std::size_t i = 0; i < syms.size(); ++i) {
    if (syms[i] == XKB_KEY_NoSymbol) continue;
    const auto code = std::to_string(kCodes[i]);
    char name[64];
    xkb_keysym_get_name(syms[i], name, sizeof name);
    codes += "<K" + code + "> = " + code + ";\n";
    symbols += "key <K" + code + "> { [ " + name + " ] };\n";
  }
  return "xkb_keymap {\n"
         "xkb_keycodes \"dictora\" { minimum = 8; maximum = 255;\n" +
         codes +
         "};\n"
         "xkb_types \"dictora\" { type \"ONE_LEVEL\" { modifiers = none; "
         "level_name[Level1] = \"Any\"; }; };\n"
         "xkb_compatibility \"dictora\" { virtual_modifiers Dictora;\n"
         "interpret VoidSymbol { repeat = false; }; };\n"
         "xkb_symbols \"dictora\" {\n" +
         symbols + "};\n};\n";
}

}  // namespace

struct VirtualKeyboard::Connection {
  Owned<wl_display> display;
  Owned<wl_registry> registry;
  Owned<wl_seat> seat;
  Owned<zwp_virtual_keyboard_manager_v1> manager;
  Owned<zwp_virtual_keyboard_v1> keyboard;
  Owned<xkb_context> xkb{xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES)};
  Slots bound{};  // the keymap's keysyms
  std::unordered_map<xkb_keysym_t, std::uint32_t> code_of;
  Clock::time_point made = Clock::now();
  Clock::time_point last_key{};  // when the last key events left for the compositor
  unsigned unsent = 0;           // key events since the last round trip

  static void on_global(void* data, wl_registry* registry, std::uint32_t id, const char* interface,
                        std::uint32_t version) {
    auto* c = static_cast<Connection*>(data);
    if (!c->seat && std::strcmp(interface, wl_seat_interface.name) == 0) {
      c->seat.reset(static_cast<wl_seat*>(
          wl_registry_bind(registry, id, &wl_seat_interface, std::min(version, 1u))));
    } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
      c->manager.reset(static_cast<zwp_virtual_keyboard_manager_v1*>(
          wl_registry_bind(registry, id, &zwp_virtual_keyboard_manager_v1_interface, 1)));
    }
  }
  static void on_global_remove(void*, wl_registry*, std::uint32_t) {}
  static constexpr wl_registry_listener kListener{on_global, on_global_remove};

  std::string failure(std::string_view what) const {
    const int code = display ? wl_display_get_error(display.get()) : 0;
    return "virtual keyboard: " + std::string(what) +
           (code ? ": " + std::string(strerror(code)) : "");
  }

  // Sends what is queued, waiting while the socket is full rather than failing.
  bool flush() {
    while (wl_display_flush(display.get()) < 0) {
      if (errno != EAGAIN) return false;
      pollfd p{wl_display_get_fd(display.get()), POLLOUT, 0};
      if (poll(&p, 1, kFlushTimeoutMs) <= 0) return false;
    }
    return true;
  }
  bool round_trip(TypingTrace& trace) {
    ++trace.round_trips;
    if (unsent > 0) last_key = Clock::now();
    unsent = 0;
    return flush() && wl_display_roundtrip(display.get()) >= 0;
  }

  tl::expected<void, std::string> open(TypingTrace& trace) {
    display.reset(wl_display_connect(nullptr));
    if (!display) return tl::unexpected(std::string("virtual keyboard: no Wayland compositor"));
    registry.reset(wl_display_get_registry(display.get()));
    wl_registry_add_listener(registry.get(), &kListener, this);
    if (!round_trip(trace)) return tl::unexpected(failure("the compositor did not answer"));
    if (!seat) return tl::unexpected(std::string("virtual keyboard: the compositor has no seat"));
    if (!manager) {
      return tl::unexpected(
          std::string("virtual keyboard: the compositor does not offer the protocol"));
    }
    keyboard.reset(
        zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager.get(), seat.get()));
    made = Clock::now();
    Slots first{};
    first[0] = XKB_KEY_space;
    if (auto uploaded = upload(first, trace); !uploaded) return uploaded;
    if (!round_trip(trace)) return tl::unexpected(failure("the keyboard was refused"));
    return {};
  }

  tl::expected<void, std::string> upload(const Slots& syms, TypingTrace& trace) {
    const auto source = keymap_source(syms);
    const Owned<xkb_keymap> keymap(xkb_keymap_new_from_string(
        xkb.get(), source.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap) return tl::unexpected(std::string("virtual keyboard: keymap not compiled"));
    const Owned<char> text(xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1));
    const std::size_t size = std::strlen(text.get()) + 1;
    const int fd = memfd_create("dictora-keymap", MFD_CLOEXEC);
    if (fd < 0) return tl::unexpected(std::string("virtual keyboard: memfd: ") + strerror(errno));
    const bool written = write(fd, text.get(), size) == static_cast<ssize_t>(size);
    if (written) {
      zwp_virtual_keyboard_v1_keymap(keyboard.get(), WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                     static_cast<std::uint32_t>(size));
    }
    close(fd);  // the request carries a duplicate
    if (!written) return tl::unexpected(std::string("virtual keyboard: keymap not written"));
    zwp_virtual_keyboard_v1_modifiers(keyboard.get(), 0, 0, 0, 0);
    ++trace.mapping_changes;
    bound = syms;
    code_of.clear();
    for (std::size_t i = 0; i < bound.size(); ++i) {
      if (bound[i] != XKB_KEY_NoSymbol) code_of[bound[i]] = kCodes[i];
    }
    return {};
  }

  // Binds the keysyms of `part` that the keymap lacks on free codes. Without room for them, the map
  // is made anew with the keysyms of `part` and `kept` where they are, and the others dropped.
  tl::expected<void, std::string> bind(const std::vector<xkb_keysym_t>& part,
                                       const std::vector<xkb_keysym_t>& kept, TypingTrace& trace) {
    std::vector<xkb_keysym_t> missing;
    for (auto sym : part) {
      if (!code_of.contains(sym)) missing.push_back(sym);  // `part` holds each keysym once
    }
    if (missing.empty()) return {};
    ++trace.rebinds;
    const auto free_codes = std::count(bound.begin(), bound.end(), XKB_KEY_NoSymbol);
    if (missing.size() <= static_cast<std::size_t>(free_codes)) {
      // The codes bound so far keep their keysyms: keys still unread mean what they meant.
      return send_map(with(bound, missing), trace);
    }
    Slots next{};
    for (std::size_t i = 0; i < bound.size(); ++i) {
      const auto sym = bound[i];
      const auto in = [sym](const std::vector<xkb_keysym_t>& v) {
        return std::find(v.begin(), v.end(), sym) != v.end();
      };
      if (in(part) || in(kept)) next[i] = sym;
    }
    const auto settle = Clock::now();
    // The keys typed so far leave our buffer first: the quiet time counts from their sending.
    if (unsent > 0 && !round_trip(trace)) return tl::unexpected(failure("typing failed"));
    std::this_thread::sleep_until(last_key + kQuietBeforeRemap);
    auto replaced = send_map(with(next, missing), trace);
    if (replaced) std::this_thread::sleep_for(kSettleAfterRemap);
    trace.settle_ms += ms_since(settle);
    return replaced;
  }

  // `slots` with `syms` on its free codes, which are enough.
  static Slots with(Slots slots, const std::vector<xkb_keysym_t>& syms) {
    auto sym = syms.begin();
    for (auto& slot : slots) {
      if (sym == syms.end()) break;
      if (slot == XKB_KEY_NoSymbol) slot = *sym++;
    }
    return slots;
  }

  tl::expected<void, std::string> send_map(const Slots& syms, TypingTrace& trace) {
    if (auto uploaded = upload(syms, trace); !uploaded) return uploaded;
    if (!round_trip(trace)) return tl::unexpected(failure("the keymap was refused"));
    return {};
  }

  bool key(std::uint32_t code, TypingTrace& trace) {
    const auto time = static_cast<std::uint32_t>(ms_since(made));
    zwp_virtual_keyboard_v1_key(keyboard.get(), time, code - 8, WL_KEYBOARD_KEY_STATE_PRESSED);
    zwp_virtual_keyboard_v1_key(keyboard.get(), time, code - 8, WL_KEYBOARD_KEY_STATE_RELEASED);
    unsent += 2;
    if (unsent < kBatchKeys) return true;
    return round_trip(trace);
  }

  tl::expected<void, std::string> type(const std::vector<xkb_keysym_t>& syms, TypingTrace& trace) {
    // One part when the text fits in one map; otherwise parts of half a map, so that each map
    // holds its part and the one before.
    const std::size_t limit = distinct_in(syms, 0, syms.size(), kCapacity + 1).size() <= kCapacity
                                  ? kCapacity
                                  : kCapacity / 2;
    std::vector<xkb_keysym_t> previous;
    for (std::size_t start = 0; start < syms.size();) {
      const auto distinct = distinct_in(syms, start, syms.size(), limit);
      std::size_t end = start;
      while (end < syms.size() &&
             std::find(distinct.begin(), distinct.end(), syms[end]) != distinct.end())
        ++end;
      if (auto bound_ok = bind(distinct, previous, trace); !bound_ok) return bound_ok;
      for (std::size_t i = start; i < end; ++i) {
        if (!key(code_of.at(syms[i]), trace)) return tl::unexpected(failure("typing failed"));
        ++trace.chars;
        ++trace.keymap_chars;
      }
      start = end;
      previous = distinct;
    }
    if (!round_trip(trace)) return tl::unexpected(failure("typing failed"));
    return {};
  }

  // The distinct keysyms of syms[start, end), in order, up to `limit` of them.
  static std::vector<xkb_keysym_t> distinct_in(const std::vector<xkb_keysym_t>& syms,
                                               std::size_t start, std::size_t end,
                                               std::size_t limit) {
    std::vector<xkb_keysym_t> distinct;
    for (std::size_t i = start; i < end && distinct.size() < limit; ++i) {
      if (std::find(distinct.begin(), distinct.end(), syms[i]) == distinct.end())
        distinct.push_back(syms[i]);
    }
    return distinct;
  }
};

VirtualKeyboard::VirtualKeyboard() {
  TypingTrace trace;
  if (auto opened = connect(trace); !opened) {
    logging::warn(kTarget, "virtual keyboard not ready", {logging::debug("e", opened.error())});
  }
}

VirtualKeyboard::~VirtualKeyboard() {
  stop();
}

void VirtualKeyboard::stop() {
  const std::lock_guard lock(mutex_);
  stopped_ = true;
  connection_.reset();
}

tl::expected<void, std::string> VirtualKeyboard::connect(TypingTrace& trace) {
  const std::lock_guard lock(mutex_);
  auto c = std::make_unique<Connection>();
  if (auto opened = c->open(trace); !opened) return opened;
  connection_ = std::move(c);
  return {};
}

tl::expected<void, std::string> VirtualKeyboard::type(std::string_view utf8, TypingTrace* trace) {
  TypingTrace local;
  TypingTrace& t = trace ? *trace : local;
  const auto start = Clock::now();
  const Owned<char> valid(g_utf8_make_valid(utf8.data(), static_cast<gssize>(utf8.size())));
  glong count = 0;
  const Owned<gunichar> cps(g_utf8_to_ucs4_fast(valid.get(), -1, &count));
  std::vector<xkb_keysym_t> syms;
  syms.reserve(static_cast<std::size_t>(count));
  for (glong i = 0; i < count; ++i) {
    if (cps.get()[i] == U'\r' && i + 1 < count && cps.get()[i + 1] == U'\n') continue;
    if (const auto sym = keysym_of(cps.get()[i]); sym != XKB_KEY_NoSymbol) syms.push_back(sym);
  }

  std::unique_lock lock(mutex_);
  if (stopped_) return tl::unexpected(std::string("virtual keyboard: stopped"));
  if (connection_ && wl_display_get_error(connection_->display.get()) != 0) connection_.reset();
  if (!connection_) {
    const auto open_start = Clock::now();
    auto c = std::make_unique<Connection>();
    if (auto opened = c->open(t); !opened) return opened;
    connection_ = std::move(c);
    t.open_ms = ms_since(open_start);
  }
  const auto send_start = Clock::now();
  auto typed = connection_->type(syms, t);
  t.send_ms = ms_since(send_start);
  t.total_ms = ms_since(start);
  return typed;
}

}  // namespace native::wayland
