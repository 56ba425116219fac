// The push-to-talk chord on KDE Plasma: KGlobalAccel (the session's global shortcut service,
// over D-Bus) sends both the press and the release of a registered shortcut, so holding the
// chord works there. It takes no modifier-only shortcut: such a chord is refused with the reason,
// for Settings to propose a chord with a key.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <tl/expected.hpp>

namespace portal {

// A chord as Settings has it: modifier bits and a Windows-style virtual-key code.
struct Chord {
  static constexpr std::uint8_t kCtrl = 1;
  static constexpr std::uint8_t kShift = 2;
  static constexpr std::uint8_t kAlt = 4;
  static constexpr std::uint8_t kMeta = 8;
  static constexpr std::uint8_t kFn = 16;
  std::uint8_t mods = 0;
  std::optional<std::uint16_t> vk;
};

// The chord as one Qt key code (key | modifiers), or why KGlobalAccel cannot take it.
tl::expected<int, std::string> qt_key_code(const Chord& chord);

class KGlobalAccelChords {
 public:
  // Called on the service's own thread: true at the press, false at the release.
  using Callback = std::function<void(bool pressed)>;

  // Registers Dictora's push-to-talk shortcut with `chord` and listens for it.
  static tl::expected<std::unique_ptr<KGlobalAccelChords>, std::string> start(const Chord& chord,
                                                                              Callback callback);
  ~KGlobalAccelChords();  // the shortcut goes inactive, the listening thread stops
  KGlobalAccelChords(const KGlobalAccelChords&) = delete;
  KGlobalAccelChords& operator=(const KGlobalAccelChords&) = delete;

  // A new chord from Settings.
  tl::expected<void, std::string> rebind(const Chord& chord);

  struct impl;

 private:
  explicit KGlobalAccelChords(std::unique_ptr<impl> impl);
  std::unique_ptr<impl> impl_;
};

}  // namespace portal
