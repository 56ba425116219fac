// The push-to-talk chord held by the desktop's own shortcut service (KDE Plasma's KGlobalAccel on
// Wayland, where no key tap hears the keys): the service reports both the press and the release.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <tl/expected.hpp>

namespace native {

// A chord as Settings has it: modifier bits (Ctrl 1, Shift 2, Alt 4, Meta 8, Fn 16) and a
// Windows-style virtual-key code; without a key it is a modifier-only chord.
struct ShortcutChord {
  std::uint8_t mods = 0;
  std::optional<std::uint16_t> vk;
};

class DesktopShortcut {
 public:
  // Called on the service's own thread: true at the press, false at the release.
  using Callback = std::function<void(bool pressed)>;

  // Registers the chord. A chord the service cannot take (a modifier-only one) is refused with
  // the reason in the user's words.
  static tl::expected<std::unique_ptr<DesktopShortcut>, std::string> start(
      const ShortcutChord& chord, Callback callback);
  ~DesktopShortcut();  // the shortcut goes inactive; no callback runs after it
  DesktopShortcut(const DesktopShortcut&) = delete;
  DesktopShortcut& operator=(const DesktopShortcut&) = delete;

  struct impl;

 private:
  explicit DesktopShortcut(std::unique_ptr<impl> impl);
  std::unique_ptr<impl> impl_;
};

}  // namespace native
