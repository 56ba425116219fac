// Hotkey chords: the binding syntax ("Ctrl+Win+Space"), the two key tables (web code names and
// the key tap's keys into one Windows-style virtual-key space) and the tracker that turns key
// presses and releases into dictation events. No platform calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "dictation/state_machine.h"
#include "native/key_tap.h"

namespace dictation::chord {

// Modifier bits, the same in bindings, in the tracker and in the key tap's flag reading.
inline constexpr std::uint8_t kCtrl = 1;
inline constexpr std::uint8_t kShift = 2;
inline constexpr std::uint8_t kAlt = 4;
inline constexpr std::uint8_t kCmd = 8;
inline constexpr std::uint8_t kFn = 16;

// A parsed chord; without a key it is a modifier-only chord.
struct Binding {
  std::uint8_t mods = 0;
  std::optional<std::uint16_t> key;  // virtual-key code
  friend bool operator==(const Binding&, const Binding&) = default;
};

// One input to the tracker: a modifier (its bit) or a key (its virtual-key code).
struct KeyInput {
  enum class Kind : std::uint8_t { Modifier, Key };
  Kind kind;
  std::uint16_t value;
  static constexpr KeyInput modifier(std::uint8_t bit) { return {Kind::Modifier, bit}; }
  static constexpr KeyInput key(std::uint16_t vk) { return {Kind::Key, vk}; }
};

// The tracker's answer to one input: at most one event, and whether the key event must not
// reach any application.
struct KeyOutcome {
  std::vector<state_machine::Event> events;
  bool swallow = false;
};

// A quick release of the push-to-talk chord counts as a tap below this hold time.
inline constexpr std::uint64_t kTapThresholdMs = 250;

struct Tracker {
  std::vector<std::uint16_t> held_keys;  // press order, no duplicates
  std::uint64_t ptt_pressed_at = 0;      // hotkey-clock ms of the last push-to-talk match
  std::optional<Binding> push_to_talk;
  std::optional<Binding> hands_free;
  bool double_tap = false;
  bool ptt_active = false;
  bool interrupted = false;
  bool hands_free_active = false;
  std::uint8_t held_mods = 0;

  Tracker() = default;
  Tracker(std::optional<Binding> ptt, std::optional<Binding> hf, bool double_tap_on)
      : push_to_talk(ptt), hands_free(hf), double_tap(double_tap_on) {}

  // Advances the tracker by one press (down) or release at `now_ms` on the hotkey clock.
  KeyOutcome on_key(KeyInput input, bool down, std::uint64_t now_ms);

  // A chord the desktop reports whole (its key binding runs `dictora --chord`): the push-to-talk
  // chord going down or up, judged by the same tap time as keys, or the hands-free chord pressed.
  // A second down without an up is a key repeat; an up without a down does nothing.
  KeyOutcome push_to_talk_down(std::uint64_t now_ms);
  KeyOutcome push_to_talk_up(std::uint64_t now_ms);
  KeyOutcome hands_free_press();

  // New bindings; both chords become inactive (a chord held across this gives no release
  // event), while held keys, held modifiers, interrupted and the press time stay.
  void rebind(std::optional<Binding> ptt, std::optional<Binding> hf, bool double_tap_on);

 private:
  KeyOutcome press(KeyInput input, std::uint64_t now_ms);
  KeyOutcome release(KeyInput input, std::uint64_t now_ms);
  KeyOutcome start_push_to_talk(std::uint64_t now_ms, bool swallow);
  state_machine::Event end_push_to_talk(std::uint64_t now_ms);
  bool matches(const std::optional<Binding>& b) const;
  bool swallows_key(std::uint16_t vk) const;
};

// "Ctrl+Win+Space" and the like; no binding for unusable texts.
std::optional<Binding> parse_binding(std::string_view text);

// Web KeyboardEvent code names ("KeyA", "Space", "F5") to virtual-key codes.
std::optional<std::uint16_t> vk_for_code(std::string_view code);

// The key tap's named keys to virtual-key codes; none for Key::Unnamed and values outside the enum.
std::optional<std::uint16_t> vk_for_key(native::Key key);

// The named key of a virtual-key code (for key grabs); none when no key has that code.
std::optional<native::Key> key_for_vk(std::uint16_t vk);

}  // namespace dictation::chord
