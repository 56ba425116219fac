#include <array>
#include <bit>
#include <cctype>

#include "dictation/chord.h"

namespace chord {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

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

constexpr std::array<Named, 23> kNamedKeys{{
    {"Tab", 0x09},       {"Enter", 0x0D},        {"Pause", 0x13},     {"CapsLock", 0x14},
    {"Space", 0x20},     {"PageUp", 0x21},       {"PageDown", 0x22},  {"End", 0x23},
    {"Home", 0x24},      {"Insert", 0x2D},       {"Delete", 0x2E},    {"ScrollLock", 0x91},
    {"Semicolon", 0xBA}, {"Equal", 0xBB},        {"Comma", 0xBC},     {"Minus", 0xBD},
    {"Period", 0xBE},    {"Slash", 0xBF},        {"Backquote", 0xC0}, {"BracketLeft", 0xDB},
    {"Backslash", 0xDC}, {"BracketRight", 0xDD}, {"Quote", 0xDE},
}};

// macOS key codes 0 to 122; 0 means no virtual-key code.
constexpr std::array<std::uint16_t, 123> kMacTable = [] {
  std::array<std::uint16_t, 123> t{};
  constexpr std::uint16_t head[] = {
      0x41, 0x53, 0x44, 0x46, 0x48, 0x47, 0x5A, 0x58, 0x43, 0x56,  // 0-9: A S D F H G Z X C V
      0,                                                           // 10
      0x42, 0x51, 0x57, 0x45, 0x52, 0x59, 0x54,                    // 11-17: B Q W E R Y T
      0x31, 0x32, 0x33, 0x34, 0x36, 0x35,                          // 18-23: 1 2 3 4 6 5
      0xBB, 0x39, 0x37, 0xBD, 0x38, 0x30,                          // 24-29: = 9 7 - 8 0
      0xDD, 0x4F, 0x55, 0xDB, 0x49, 0x50,                          // 30-35: ] O U [ I P
      0x0D, 0x4C, 0x4A, 0xDE, 0x4B, 0xBA,                          // 36-41: Return L J ' K ;
      0xDC, 0xBC, 0xBF, 0x4E, 0x4D, 0xBE,                          // 42-47: \ , / N M .
      0x09, 0x20, 0xC0,                                            // 48-50: Tab Space `
  };
  for (std::size_t i = 0; i < std::size(head); ++i) t[i] = head[i];
  t[96] = 0x74;   // F5
  t[97] = 0x75;   // F6
  t[98] = 0x76;   // F7
  t[99] = 0x72;   // F3
  t[100] = 0x77;  // F8
  t[101] = 0x78;  // F9
  t[103] = 0x7A;  // F11
  t[109] = 0x79;  // F10
  t[111] = 0x7B;  // F12
  t[114] = 0x2D;  // Help, the code of Insert
  t[115] = 0x24;  // Home
  t[116] = 0x21;  // Page Up
  t[117] = 0x2E;  // Forward Delete, the code of Delete
  t[118] = 0x73;  // F4
  t[119] = 0x23;  // End
  t[120] = 0x71;  // F2
  t[121] = 0x22;  // Page Down
  t[122] = 0x70;  // F1
  return t;
}();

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
      if (n > 12) return std::nullopt;
    }
    if (n >= 1) return static_cast<std::uint16_t>(0x6F + n);
    return std::nullopt;
  }
  for (const auto& k : kNamedKeys)
    if (k.name == code) return k.vk;
  return std::nullopt;
}

std::optional<std::uint16_t> vk_for_mac_keycode(std::uint16_t mac_keycode) {
  if (mac_keycode >= kMacTable.size() || kMacTable[mac_keycode] == 0) return std::nullopt;
  return kMacTable[mac_keycode];
}

std::vector<std::uint16_t> mac_keycodes_for_vk(std::uint16_t vk) {
  std::vector<std::uint16_t> out;
  for (std::uint16_t i = 0; i < kMacTable.size(); ++i)
    if (kMacTable[i] == vk) out.push_back(i);
  return out;
}

std::optional<Binding> parse_binding(std::string_view text) {
  std::vector<std::string_view> parts;
  while (true) {
    auto plus = text.find('+');
    auto part = trim(text.substr(0, plus));
    if (!part.empty()) parts.push_back(part);
    if (plus == std::string_view::npos) break;
    text.remove_prefix(plus + 1);
  }
  if (parts.empty()) return std::nullopt;

  Binding b;
  for (std::size_t i = 0; i < parts.size(); ++i) {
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
  if (b.mods == kFn || std::popcount(b.mods) >= 2) return b;
  return std::nullopt;
}

}  // namespace chord
