/*
 * Translates binding texts, web code names and the key tap's keys into virtual-key codes, and
 * codes back into keys. parse_binding splits a text at its plus signs, tries each part as a
 * modifier and hands the remaining one to vk_for_code. vk_for_key and key_for_vk read one table in
 * opposite directions, relying on the order of the enum. No function keeps state, and an
 * unrecognised input gives an empty optional.
 */
#include <array>
#include <bit>
#include <cctype>

#include "dictation/chord.h"

namespace dictation::chord {
namespace {

// The casts matter for bytes above 0x7F: passing a negative char to isspace is undefined
// behaviour.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Names match exactly, case included. "ctrl" is no modifier, so parse_binding goes on to try it as
// a key and rejects the whole text.
std::optional<std::uint8_t> modifier_bit(std::string_view name) {
  if (name == "Ctrl" || name == "Control") return kCtrl;
  if (name == "Shift") return kShift;
  if (name == "Alt") return kAlt;
  if (name == "Cmd" || name == "Win" || name == "Meta" || name == "Super" || name == "Command")
    return kCmd;
  if (name == "Fn") return kFn;
  return std::nullopt;
}

struct Named {
  std::string_view name;
  std::uint16_t vk;
};

// Pause, CapsLock and ScrollLock appear here but not in kVkForKey, so they can be parsed in a
// binding while key_for_vk finds no key for them.
constexpr std::array<Named, 23> kNamedKeys{{
    {"Tab", 0x09},       {"Enter", 0x0D},        {"Pause", 0x13},     {"CapsLock", 0x14},
    {"Space", 0x20},     {"PageUp", 0x21},       {"PageDown", 0x22},  {"End", 0x23},
    {"Home", 0x24},      {"Insert", 0x2D},       {"Delete", 0x2E},    {"ScrollLock", 0x91},
    {"Semicolon", 0xBA}, {"Equal", 0xBB},        {"Comma", 0xBC},     {"Minus", 0xBD},
    {"Period", 0xBE},    {"Slash", 0xBF},        {"Backquote", 0xC0}, {"BracketLeft", 0xDB},
    {"Backslash", 0xDC}, {"BracketRight", 0xDD}, {"Quote", 0xDE},
}};

// Virtual-key codes in the order of native::Key, from A on (Unnamed has none).
constexpr std::array<std::uint16_t, 68> kVkForKey = [] {
  // The groups must fill the array exactly: 26 letters, 10 digits, 12 function keys and 20 others
  // make 68. Being evaluated at compile time, a write past the end would not compile.
  std::array<std::uint16_t, 68> t{};
  std::size_t i = 0;
  for (std::uint16_t vk = 0x41; vk <= 0x5A; ++vk) t[i++] = vk;  // A-Z
  for (std::uint16_t vk = 0x30; vk <= 0x39; ++vk) t[i++] = vk;  // Digit0-Digit9
  for (std::uint16_t vk = 0x70; vk <= 0x7B; ++vk) t[i++] = vk;  // F1-F12
  constexpr std::uint16_t rest[] = {
      0x09, 0x0D, 0x20, 0x21, 0x22, 0x23, 0x24,
      0x2D, 0x2E,                                // Tab Enter Space PgUp PgDn End Home Ins Del
      0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xC0,  // ; = , - . / `
      0xDB, 0xDC, 0xDD, 0xDE,                    // [ \ ] '
  };
  for (std::uint16_t vk : rest) t[i++] = vk;
  return t;
}();
// Holds when Quote is the 68th key after the zero value. It catches a key added or removed before
// Quote, but not two keys that swap places.
static_assert(static_cast<std::size_t>(native::Key::Quote) == kVkForKey.size());

}  // namespace

std::optional<std::uint16_t> vk_for_code(std::string_view code) {
  if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z')
    return static_cast<std::uint16_t>(code[3]);
  if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9')
    return static_cast<std::uint16_t>(code[5]);
  if (code.size() >= 2 && code[0] == 'F') {
    unsigned n = 0;
    for (char c : code.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<unsigned>(c - '0');
      // Checking inside the loop also keeps a long run of digits from overflowing n.
      if (n > 12) return std::nullopt;
    }
    // F1 gives 0x70 and F12 gives 0x7B.
    if (n >= 1) return static_cast<std::uint16_t>(0x6F + n);
    return std::nullopt;
  }
  for (const auto& k : kNamedKeys)
    if (k.name == code) return k.vk;
  return std::nullopt;
}

std::optional<std::uint16_t> vk_for_key(native::Key key) {
  const auto index = static_cast<std::size_t>(key);
  // Zero is Unnamed, which has no table entry, so the other keys are shifted down by one.
  if (index == 0 || index > kVkForKey.size()) return std::nullopt;
  return kVkForKey[index - 1];
}

std::optional<native::Key> key_for_vk(std::uint16_t vk) {
  for (std::size_t i = 0; i < kVkForKey.size(); ++i)
    if (kVkForKey[i] == vk) return static_cast<native::Key>(i + 1);
  return std::nullopt;
}

std::optional<Binding> parse_binding(std::string_view text) {
  std::vector<std::string_view> parts;
  while (true) {
    auto plus = text.find('+');
    auto part = trim(text.substr(0, plus));
    // Empty parts are skipped, so "Ctrl++Space" reads the same as "Ctrl+Space".
    if (!part.empty()) parts.push_back(part);
    if (plus == std::string_view::npos) break;
    text.remove_prefix(plus + 1);
  }
  if (parts.empty()) return std::nullopt;

  Binding b;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // "Ctrl+Win+Space" collects 1 and 8 into mods 9, then takes 0x20 as its key. Repeating a
    // modifier changes nothing.
    if (auto bit = modifier_bit(parts[i])) {
      b.mods |= *bit;
      continue;
    }
    if (i + 1 != parts.size()) return std::nullopt;  // the key must be the last part
    auto vk = vk_for_code(parts[i]);
    if (!vk) return std::nullopt;
    b.key = *vk;
  }
  if (b.key) return b;
  // Without a key, the chord needs Fn alone or two different modifiers. Bits are counted rather
  // than parts, so "Ctrl+Control" is refused.
  if (b.mods == kFn || std::popcount(b.mods) >= 2) return b;
  return std::nullopt;
}

}  // namespace dictation::chord
