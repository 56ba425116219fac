#include "dictation/hotkey.h"

#include <pthread.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "build_config.h"
#include "core/logging.h"
#include "native/key_tap.h"
#include "native/permissions.h"

namespace hotkey {

std::atomic<bool> SUSPENDED{false};
std::atomic<std::uint64_t> SUSPENDED_AT{0};

namespace {

constexpr std::string_view kTarget = "quorbin::hotkey";
constexpr auto kRetryInterval = std::chrono::seconds(3);

using Clock = std::chrono::steady_clock;

Clock::time_point epoch() {
  static const Clock::time_point e = Clock::now();
  return e;
}

// The set-once statics: a second start keeps the first sender and the first tracker.
struct Statics {
  std::mutex sender_mutex;
  Sender sender;
  std::atomic<bool> tracker_set{false};
  std::mutex tracker_mutex;
  chord::Tracker tracker;
  std::mutex prev_mods_mutex;
  std::uint8_t prev_mods = 0;
  std::mutex poster_mutex;
  Poster poster;
  std::once_flag init_once;
  std::once_flag thread_once;
};

Statics& statics() {
  static Statics s;
  return s;
}

std::uint64_t since(std::uint64_t now, std::uint64_t then) {
  return now > then ? now - then : 0;
}

// The pause's upper limit. Test builds may shorten it with DICTORA_TEST_SUSPEND_MS, so that a
// test sees the pause end without waiting half a minute.
std::uint64_t suspend_limit_ms() {
  if constexpr (build_config::kTestHooks) {
    static const std::uint64_t limit = [] {
      const char* text = std::getenv("DICTORA_TEST_SUSPEND_MS");
      std::uint64_t value = 0;
      if (text == nullptr) return kSuspendMs;
      const char* end = text + std::strlen(text);
      auto [p, ec] = std::from_chars(text, end, value);
      return ec == std::errc() && p == end && value < kSuspendMs ? value : kSuspendMs;
    }();
    return limit;
  }
  return kSuspendMs;
}

std::uint8_t mods_from_flags(std::uint64_t flags) {
  std::uint8_t m = 0;
  if (flags & kDictoraFlagControl) m |= chord::kCtrl;
  if (flags & kDictoraFlagShift) m |= chord::kShift;
  if (flags & kDictoraFlagAlternate) m |= chord::kAlt;
  if (flags & kDictoraFlagCommand) m |= chord::kCmd;
  if (flags & kDictoraFlagSecondaryFn) m |= chord::kFn;
  return m;
}

std::uint64_t flags_from_mods(std::uint8_t m) {
  std::uint64_t f = 0;
  if (m & chord::kCtrl) f |= kDictoraFlagControl;
  if (m & chord::kShift) f |= kDictoraFlagShift;
  if (m & chord::kAlt) f |= kDictoraFlagAlternate;
  if (m & chord::kCmd) f |= kDictoraFlagCommand;
  if (m & chord::kFn) f |= kDictoraFlagSecondaryFn;
  return f;
}

// The key combinations the tap must be able to swallow: each chord with a non-modifier key.
std::vector<DictoraKeyGrab> grabs_for(const chord::Tracker& t) {
  std::vector<DictoraKeyGrab> out;
  for (const auto& b : {t.push_to_talk, t.hands_free}) {
    if (!b || !b->key) continue;
    for (std::uint16_t mac : chord::mac_keycodes_for_vk(*b->key))
      out.push_back({mac, flags_from_mods(b->mods)});
  }
  return out;
}

// Virtual-key codes of the keys outside the key table: one per reported code, in a range no
// binding can name, so they never match a chord or get swallowed.
constexpr std::uint16_t kOtherKeyVkBase = 0x8000;

// The tracker's key for a reported key code. The arrows, Escape, Backspace, the keypad and every
// other key without a table entry are still keys: pressed during a hold, they interrupt it as a
// mapped key does (window-manager shortcuts such as Ctrl+Super+Left start no recording).
std::optional<std::uint16_t> key_input_for(std::int64_t keycode) {
  if (keycode < kOtherKeyVkBase) {
    if (auto vk = chord::vk_for_mac_keycode(static_cast<std::uint16_t>(keycode))) return vk;
    return static_cast<std::uint16_t>(kOtherKeyVkBase + keycode);
  }
  return std::nullopt;
}

void publish_grabs(const std::vector<DictoraKeyGrab>& grabs) {
  dictora_keytap_set_grabs(grabs.data(), grabs.size());
}

void keytap_thread() {
  pthread_setname_np(pthread_self(), "keytap");
  bool warned = false;
  // Trust on X11 means a display with XTEST; the tap itself also needs XInput 2.2.
  while (!quor_ax_trusted(false) || dictora_keytap_create(&key_cb) != 0) {
    if (!warned) {
      logging::warn(kTarget,
                    "keyboard event tap not installed (no Accessibility grant yet); retrying");
      warned = true;
    }
    std::this_thread::sleep_for(kRetryInterval);
  }
  logging::info(kTarget, "keyboard event tap installed");
  dictora_keytap_run();
  logging::error(kTarget, "keyboard event tap run loop ended");
}

std::string bool_text(bool b) {
  return b ? "true" : "false";
}

void rebind_now(const std::string& ptt, const std::string& toggle, bool double_tap) {
  SUSPENDED.store(false);
  auto& s = statics();
  if (!s.tracker_set.load()) return;
  std::vector<DictoraKeyGrab> grabs;
  {
    std::lock_guard lock(s.tracker_mutex);
    auto p = parse_or_log(ptt, "push-to-talk");
    auto h = parse_or_log(toggle, "hands-free");
    s.tracker.rebind(p, h, double_tap);
    grabs = grabs_for(s.tracker);
  }
  publish_grabs(grabs);
  logging::info(kTarget, "rebound hotkeys",
                {logging::text("ptt", ptt), logging::text("toggle", toggle),
                 logging::display("double_tap", bool_text(double_tap))});
}

}  // namespace

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - epoch()).count());
}

std::optional<chord::Binding> parse_or_log(std::string_view text, std::string_view which) {
  if (text.empty()) return std::nullopt;
  auto b = chord::parse_binding(text);
  if (!b)
    logging::error(kTarget, "unusable hotkey; this shortcut is off",
                   {logging::text("chord", text), logging::text("which", which)});
  return b;
}

tl::expected<std::shared_ptr<SharedIds>, std::string> init_on_main_thread(
    std::string_view push_to_talk, std::string_view hands_free, bool double_tap, Sender sender) {
  epoch();
  auto& s = statics();
  std::call_once(s.init_once, [&] {
    {
      std::lock_guard lock(s.sender_mutex);
      s.sender = std::move(sender);
    }
    auto p = parse_or_log(push_to_talk, "push-to-talk");
    auto h = parse_or_log(hands_free, "hands-free");
    std::lock_guard lock(s.tracker_mutex);
    s.tracker = chord::Tracker(p, h, double_tap);
    publish_grabs(grabs_for(s.tracker));
    s.tracker_set.store(true);
  });
  // One tap per process: a second one would report every key twice.
  std::string spawn_error;
  std::call_once(s.thread_once, [&] {
    try {
      std::thread(keytap_thread).detach();
    } catch (const std::system_error& e) {
      spawn_error = e.what();
    }
  });
  if (!spawn_error.empty()) return tl::unexpected(spawn_error);
  logging::info(kTarget, "event tap hotkeys ready",
                {logging::text("ptt", push_to_talk), logging::text("toggle", hands_free),
                 logging::display("double_tap", bool_text(double_tap))});
  return std::make_shared<SharedIds>();
}

void set_main_thread_poster(Poster poster) {
  auto& s = statics();
  std::lock_guard lock(s.poster_mutex);
  s.poster = std::move(poster);
}

void rebind_on_main_thread(std::string push_to_talk, std::string hands_free, bool double_tap) {
  Poster poster;
  {
    auto& s = statics();
    std::lock_guard lock(s.poster_mutex);
    poster = s.poster;
  }
  auto task = [ptt = std::move(push_to_talk), toggle = std::move(hands_free), double_tap] {
    rebind_now(ptt, toggle, double_tap);
  };
  if (poster)
    poster(std::move(task));
  else
    task();
}

void key_cb(std::int64_t keycode, bool down, std::uint64_t flags, std::uint8_t* swallow) {
  const std::uint64_t now = now_ms();
  auto& s = statics();
  if (!s.tracker_set.load()) return;

  std::vector<state_machine::Event> events;
  bool take = false;
  {
    std::lock_guard lock(s.tracker_mutex);
    if (keycode >= 0) {
      if (auto vk = key_input_for(keycode)) {
        auto out = s.tracker.on_key(chord::KeyInput::key(*vk), down, now);
        events = std::move(out.events);
        take = out.swallow;
      }
    } else {
      const std::uint8_t next = mods_from_flags(flags);
      std::uint8_t prev;
      {
        std::lock_guard mods_lock(s.prev_mods_mutex);
        prev = s.prev_mods;
        s.prev_mods = next;
      }
      for (std::uint8_t bit : {chord::kCtrl, chord::kShift, chord::kAlt, chord::kCmd, chord::kFn}) {
        if (!((prev ^ next) & bit)) continue;
        auto out = s.tracker.on_key(chord::KeyInput::modifier(bit), (next & bit) != 0, now);
        events.insert(events.end(), out.events.begin(), out.events.end());
      }
    }
  }

  if (SUSPENDED.load() && since(now, SUSPENDED_AT.load()) < suspend_limit_ms()) {
    // Logged, so that a caller can tell a chord judged during the pause from one still on its way.
    if (!events.empty())
      logging::info(kTarget, "paused; chord not acted on",
                    {logging::debug("events", state_machine::to_string(events))});
    return;
  }
  // Keys that arrive while our own typing runs are never a hotkey (the tracker still follows
  // them, so held keys stay right).
  if (dictora_keytap_own_input()) return;

  if (!events.empty()) {
    logging::info(kTarget, "hotkey chord",
                  {logging::debug("events", state_machine::to_string(events))});
    std::lock_guard lock(s.sender_mutex);
    if (s.sender)
      for (auto e : events) s.sender(e);
  }
  if (take && swallow) *swallow = 1;
}

}  // namespace hotkey
