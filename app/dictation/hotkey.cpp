#include "dictation/hotkey.h"

#include <pthread.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

#include "core/logging.h"
#include "core/quitting.h"
#include "native/permissions.h"

namespace dictation::hotkey {

namespace {

constexpr std::string_view kTarget = "quorbin::hotkey";
constexpr auto kRetryInterval = std::chrono::seconds(3);

using Clock = std::chrono::steady_clock;

Clock::time_point epoch() {
  static const Clock::time_point e = Clock::now();
  return e;
}

std::uint64_t since(std::uint64_t now, std::uint64_t then) {
  return now > then ? now - then : 0;
}

// The tap's modifier bits beside the tracker's: the same meaning, named apart so neither side
// depends on the other's values.
struct ModifierPair {
  std::uint8_t tap;
  std::uint8_t chord;
};
constexpr ModifierPair kModifierPairs[] = {{native::modifier::kControl, chord::kCtrl},
                                           {native::modifier::kShift, chord::kShift},
                                           {native::modifier::kAlt, chord::kAlt},
                                           {native::modifier::kSuper, chord::kCmd},
                                           {native::modifier::kFn, chord::kFn}};

std::uint8_t chord_mods(std::uint8_t modifiers) {
  std::uint8_t m = 0;
  for (const auto& pair : kModifierPairs)
    if (modifiers & pair.tap) m |= pair.chord;
  return m;
}

std::uint8_t tap_modifiers(std::uint8_t m) {
  std::uint8_t out = 0;
  for (const auto& pair : kModifierPairs)
    if (m & pair.chord) out |= pair.tap;
  return out;
}

// The key combinations the tap must be able to swallow: each chord with a non-modifier key.
std::vector<native::KeyGrab> grabs_for(const chord::Tracker& t) {
  std::vector<native::KeyGrab> out;
  for (const auto& b : {t.push_to_talk, t.hands_free}) {
    if (!b || !b->key) continue;
    if (auto key = chord::key_for_vk(*b->key)) out.push_back({*key, tap_modifiers(b->mods)});
  }
  return out;
}

// Virtual-key codes of the keys outside the key table: one per platform key code, in a range no
// binding can name, so they never match a chord or get swallowed.
constexpr std::uint16_t kOtherKeyVkBase = 0x8000;
constexpr std::uint32_t kOtherKeyCodes = 0x2000;

// The tracker's key for a reported key. The arrows, Escape, Backspace, the keypad and every
// other key without a table entry are still keys: pressed during a hold, they interrupt it as a
// named key does (window-manager shortcuts such as Ctrl+Super+Left start no recording). A value
// outside the enum gives no input.
std::optional<std::uint16_t> key_input_for(const native::KeyEvent& event) {
  if (event.key != native::Key::Unnamed) return chord::vk_for_key(event.key);
  if (event.code >= kOtherKeyCodes) return std::nullopt;
  return static_cast<std::uint16_t>(kOtherKeyVkBase + event.code);
}

std::string bool_text(bool b) {
  return b ? "true" : "false";
}

}  // namespace

// Set once by start: a second start keeps the first sender and the first tracker.
struct Hotkeys::State {
  explicit State(native::KeyListener& listener) : tap(listener) {}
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
  // The pause: written by the pause command (the flag, and now on the hotkey clock).
  std::atomic<bool> suspended{false};
  std::atomic<std::uint64_t> suspended_at{0};
  native::KeyTap tap;
  // Last: stopped and joined before the tap and the tracker it feeds go.
  std::jthread tap_thread;

  void rebind_now(const std::string& ptt, const std::string& toggle, bool double_tap);
  void run_tap(std::stop_token stop);
  void send(const std::vector<state_machine::Event>& events);
};

void Hotkeys::State::run_tap(std::stop_token stop) {
  pthread_setname_np(pthread_self(), "keytap");
  const std::stop_callback end_tap(stop, [this] { tap.stop(); });
  bool warned = false;
  // Trust on X11 means a display with XTEST; the tap itself also needs XInput 2.2.
  while (!native::InputAccess().trusted() || !tap.open()) {
    if (!warned) {
      logging::warn(kTarget,
                    "keyboard event tap not installed (no Accessibility grant yet); retrying");
      warned = true;
    }
    if (!quitting::sleep_for(stop, kRetryInterval)) return;
  }
  logging::info(kTarget, "keyboard event tap installed");
  tap.run();
  if (!stop.stop_requested()) logging::error(kTarget, "keyboard event tap run loop ended");
}

void Hotkeys::State::rebind_now(const std::string& ptt, const std::string& toggle,
                                bool double_tap) {
  suspended.store(false);
  if (!tracker_set.load()) return;
  std::vector<native::KeyGrab> grabs;
  {
    std::lock_guard lock(tracker_mutex);
    auto p = parse_or_log(ptt, "push-to-talk");
    auto h = parse_or_log(toggle, "hands-free");
    tracker.rebind(p, h, double_tap);
    grabs = grabs_for(tracker);
  }
  tap.set_grabs(std::move(grabs));
  logging::info(kTarget, "rebound hotkeys",
                {logging::text("ptt", ptt), logging::text("toggle", toggle),
                 logging::display("double_tap", bool_text(double_tap))});
}

void Hotkeys::State::send(const std::vector<state_machine::Event>& events) {
  logging::info(kTarget, "hotkey chord",
                {logging::debug("events", state_machine::to_string(events))});
  std::lock_guard lock(sender_mutex);
  if (sender)
    for (auto e : events) sender(e);
}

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

Hotkeys::Hotkeys(Passkey) : state_(std::make_unique<State>(*this)) {}

Hotkeys::~Hotkeys() {
  stop();
}

void Hotkeys::stop() {
  if (!state_->tap_thread.joinable()) return;
  state_->tap_thread.request_stop();
  state_->tap_thread.join();
}

std::shared_ptr<Hotkeys> Hotkeys::create() {
  return std::make_shared<Hotkeys>(Passkey{});
}

tl::expected<void, std::string> Hotkeys::start(std::string_view push_to_talk,
                                               std::string_view hands_free, bool double_tap,
                                               Sender sender) {
  epoch();
  State& s = *state_;
  std::call_once(s.init_once, [&] {
    {
      std::lock_guard lock(s.sender_mutex);
      s.sender = std::move(sender);
    }
    auto p = parse_or_log(push_to_talk, "push-to-talk");
    auto h = parse_or_log(hands_free, "hands-free");
    std::lock_guard lock(s.tracker_mutex);
    s.tracker = chord::Tracker(p, h, double_tap);
    s.tap.set_grabs(grabs_for(s.tracker));
    s.tracker_set.store(true);
  });
  // One tap for these hotkeys: a second one would report every key twice. It runs until the
  // display is gone or the hotkeys stop.
  std::string spawn_error;
  std::call_once(s.thread_once, [&] {
    try {
      s.tap_thread = std::jthread([&s](std::stop_token stop) { s.run_tap(std::move(stop)); });
    } catch (const std::system_error& e) {
      spawn_error = e.what();
    }
  });
  if (!spawn_error.empty()) return tl::unexpected(spawn_error);
  logging::info(kTarget, "event tap hotkeys ready",
                {logging::text("ptt", push_to_talk), logging::text("toggle", hands_free),
                 logging::display("double_tap", bool_text(double_tap))});
  return {};
}

void Hotkeys::set_main_thread_poster(Poster poster) {
  std::lock_guard lock(state_->poster_mutex);
  state_->poster = std::move(poster);
}

void Hotkeys::rebind_on_main_thread(std::string push_to_talk, std::string hands_free,
                                    bool double_tap) {
  Poster poster;
  {
    std::lock_guard lock(state_->poster_mutex);
    poster = state_->poster;
  }
  auto task = [self = shared_from_this(), ptt = std::move(push_to_talk),
               toggle = std::move(hands_free),
               double_tap] { self->state_->rebind_now(ptt, toggle, double_tap); };
  if (poster)
    poster(std::move(task));
  else
    task();
}

void Hotkeys::suspend(bool on, std::uint64_t at_ms) {
  // The time first: a key event that sees the flag then also sees this call's time.
  state_->suspended_at.store(at_ms);
  state_->suspended.store(on);
}

bool Hotkeys::suspended() const {
  return state_->suspended.load();
}

std::optional<DesktopChord> parse_desktop_chord(std::string_view text) {
  if (text == "press") return DesktopChord::Press;
  if (text == "release") return DesktopChord::Release;
  if (text == "toggle") return DesktopChord::Toggle;
  return std::nullopt;
}

bool Hotkeys::on_desktop_chord(DesktopChord chord) {
  const std::uint64_t now = now_ms();
  State& s = *state_;
  if (!s.tracker_set.load()) return false;
  chord::KeyOutcome out;
  {
    std::lock_guard lock(s.tracker_mutex);
    switch (chord) {
      case DesktopChord::Press:
        out = s.tracker.push_to_talk_down(now);
        break;
      case DesktopChord::Release:
        out = s.tracker.push_to_talk_up(now);
        break;
      case DesktopChord::Toggle:
        out = s.tracker.hands_free_press();
        break;
    }
  }
  if (acts_on(out.events, now, false) && !out.events.empty()) s.send(out.events);
  return true;
}

bool Hotkeys::on_key(const native::KeyEvent& event) {
  const std::uint64_t now = now_ms();
  State& s = *state_;
  if (!s.tracker_set.load()) return false;

  chord::KeyOutcome out;
  if (auto vk = key_input_for(event)) {
    std::lock_guard lock(s.tracker_mutex);
    out = s.tracker.on_key(chord::KeyInput::key(*vk), event.down, now);
  }
  if (!acts_on(out.events, now, event.own_input)) return false;
  if (!out.events.empty()) s.send(out.events);
  return out.swallow;
}

void Hotkeys::on_modifiers(const native::ModifierEvent& event) {
  const std::uint64_t now = now_ms();
  State& s = *state_;
  if (!s.tracker_set.load()) return;

  std::vector<state_machine::Event> events;
  {
    std::lock_guard lock(s.tracker_mutex);
    const std::uint8_t next = chord_mods(event.modifiers);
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
  if (acts_on(events, now, event.own_input) && !events.empty()) s.send(events);
}

bool Hotkeys::acts_on(const std::vector<state_machine::Event>& events, std::uint64_t now,
                      bool own_input) const {
  const State& s = *state_;
  if (s.suspended.load() && since(now, s.suspended_at.load()) < suspend_limit_ms()) {
    // Logged, so that a caller can tell a chord judged during the pause from one still on its way.
    if (!events.empty())
      logging::info(kTarget, "paused; chord not acted on",
                    {logging::debug("events", state_machine::to_string(events))});
    return false;
  }
  // Keys that arrive while our own typing runs are never a hotkey (the tracker still follows
  // them, so held keys stay right).
  return !own_input;
}

}  // namespace dictation::hotkey
