// The keys that type a text on a keyboard layout: each character the layout has becomes a key
// press with the Shift and AltGr keys its level needs (as key codes: a keysym alone loses the
// Shift+AltGr level); runs of characters the layout lacks stay text, to go through the
// clipboard in their place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tl/expected.hpp>

struct xkb_keymap;

namespace portal {

// Linux input event codes (linux/input-event-codes.h), as the RemoteDesktop portal takes them.
inline constexpr std::uint32_t kKeyLeftShift = 42;
inline constexpr std::uint32_t kKeyLeftCtrl = 29;
inline constexpr std::uint32_t kKeyInsert = 110;
inline constexpr std::uint32_t kKeyV = 47;

struct KeyStroke {
  std::vector<std::uint32_t> modifiers;  // held down in this order around the key
  std::uint32_t key = 0;
  friend bool operator==(const KeyStroke&, const KeyStroke&) = default;
};

// One key going down or up.
struct KeyEvent {
  std::uint32_t code = 0;
  bool pressed = false;
  bool modifier = false;  // changes the level of the keys after it
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// The events that type `strokes` in order. A run of strokes that need the same modifiers keeps
// them held (a capitalised word, a run of AltGr symbols), as each modifier change costs the
// compositor time to apply; every key pressed is released by the end.
std::vector<KeyEvent> key_events(const std::vector<KeyStroke>& strokes);

// One stretch of a text: keys, or a piece for the clipboard.
struct Piece {
  std::vector<KeyStroke> keys;
  std::string clipboard_text;  // set when the layout lacks these characters
};

class KeyPlan {
 public:
  // The characters of the layout `layout` of a keymap.
  static KeyPlan from_keymap(xkb_keymap* keymap, std::uint32_t layout = 0);
  // A keymap compiled from RMLVO names ("de", "us"), for tests and benchmarks.
  static tl::expected<KeyPlan, std::string> from_layout_name(const std::string& layout);

  // The keys for one character, when the layout has it.
  std::optional<KeyStroke> stroke_for(char32_t c) const;
  // The whole UTF-8 text in order; an error for text that is not UTF-8.
  tl::expected<std::vector<Piece>, std::string> plan(std::string_view utf8) const;

 private:
  std::unordered_map<std::uint32_t, KeyStroke> by_keysym_;
};

}  // namespace portal
