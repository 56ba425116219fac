/*
 * Turns presses and releases into dictation events by recording which modifiers and keys are down
 * and comparing them with two bindings. on_key updates that record, while the calls for chords
 * reported whole leave it alone and share the same start and end steps. A push-to-talk chord is
 * active from start_push_to_talk until end_push_to_talk or rebind, and interrupted notes that
 * other input joined it. All times must come from one clock, since the hold time is a difference.
 */
#include <algorithm>

#include "dictation/chord.h"

namespace dictation::chord {

using state_machine::Event;

KeyOutcome Tracker::on_key(KeyInput input, bool down, std::uint64_t now_ms) {
  return down ? press(input, now_ms) : release(input, now_ms);
}

void Tracker::rebind(std::optional<Binding> ptt, std::optional<Binding> hf, bool double_tap_on) {
  push_to_talk = ptt;
  hands_free = hf;
  double_tap = double_tap_on;
  ptt_active = false;
  hands_free_active = false;
}

// The match is exact: for mods 9 and key 0x20, an extra Shift or a second held key prevents it. A
// modifier-only chord requires that no key is down.
bool Tracker::matches(const std::optional<Binding>& b) const {
  if (!b || held_mods != b->mods) return false;
  if (b->key) return held_keys.size() == 1 && held_keys.front() == *b->key;
  return held_keys.empty();
}

bool Tracker::swallows_key(std::uint16_t vk) const {
  return (ptt_active && push_to_talk && push_to_talk->key == vk) ||
         (hands_free_active && hands_free && hands_free->key == vk);
}

KeyOutcome Tracker::press(KeyInput input, std::uint64_t now_ms) {
  const bool is_key = input.kind == KeyInput::Kind::Key;
  if (!is_key) {
    const auto bit = static_cast<std::uint8_t>(input.value);
    if (held_mods & bit) return {};
    held_mods |= bit;
  } else {
    // A repeat raises no event but gets the same swallow answer while its chord is active, so
    // applications do not see the repeats of a swallowed key.
    if (std::find(held_keys.begin(), held_keys.end(), input.value) != held_keys.end())
      return {{}, swallows_key(input.value)};  // an automatic repeat
    held_keys.push_back(input.value);
  }
  const auto is_binding_key = [&](const Binding& b) { return is_key && b.key == input.value; };

  // Tested before the interruption below: with Ctrl+Win for push-to-talk and Ctrl+Win+Space for
  // hands-free, the Space press must start hands-free, not count as a stray key.
  if (matches(hands_free)) {
    hands_free_active = true;
    return {hands_free_press().events, is_binding_key(*hands_free)};
  }
  if (!ptt_active && matches(push_to_talk))
    return start_push_to_talk(now_ms, is_binding_key(*push_to_talk));
  if (ptt_active && !interrupted) {
    // Only the first extra input is reported; the flag stays set until the next push-to-talk
    // start.
    interrupted = true;
    return {{Event::ChordInterrupted}, false};
  }
  return {};
}

KeyOutcome Tracker::release(KeyInput input, std::uint64_t now_ms) {
  const bool is_key = input.kind == KeyInput::Kind::Key;
  KeyOutcome out;
  // Decided before the chord flags are cleared below, otherwise the release of a swallowed key
  // would reach applications without its press.
  out.swallow = is_key && swallows_key(input.value);

  if (is_key)
    std::erase(held_keys, input.value);
  else
    held_mods &= static_cast<std::uint8_t>(~input.value);

  const auto belongs = [&](const Binding& b) {
    return is_key ? b.key == input.value : (b.mods & input.value) != 0;
  };
  // Releasing any one part of a chord ends it, even while the rest is still held.
  if (hands_free_active && hands_free && belongs(*hands_free)) hands_free_active = false;
  if (ptt_active && push_to_talk && belongs(*push_to_talk))
    out.events.push_back(end_push_to_talk(now_ms));
  return out;
}

KeyOutcome Tracker::start_push_to_talk(std::uint64_t now_ms, bool swallow) {
  ptt_active = true;
  interrupted = false;
  ptt_pressed_at = now_ms;
  return {{Event::CtrlWinPress}, swallow};
}

Event Tracker::end_push_to_talk(std::uint64_t now_ms) {
  ptt_active = false;
  // An earlier release time counts as a hold of 0, where the unsigned subtraction would wrap to a
  // huge value. Pressed at 1000, a release at 1249 can be a tap and one at 1250 cannot.
  const std::uint64_t held = now_ms > ptt_pressed_at ? now_ms - ptt_pressed_at : 0;
  const bool tap = !interrupted && double_tap && held < kTapThresholdMs;
  return tap ? Event::TapRelease : Event::CtrlWinRelease;
}

KeyOutcome Tracker::push_to_talk_down(std::uint64_t now_ms) {
  if (ptt_active) return {};
  return start_push_to_talk(now_ms, false);
}

KeyOutcome Tracker::push_to_talk_up(std::uint64_t now_ms) {
  if (!ptt_active) return {};
  return {{end_push_to_talk(now_ms)}, false};
}

KeyOutcome Tracker::hands_free_press() {
  // Marks the running push-to-talk as used, so that even a quick release afterwards gives
  // CtrlWinRelease, not TapRelease.
  if (ptt_active) interrupted = true;
  return {{Event::SpacePressWhileCtrlWinHeld}, false};
}

}  // namespace dictation::chord
