// The keyboard event tap: sees every key press, key release and modifier change of the session
// and hands them to a listener on the tap's own thread, in neutral terms (keys by position,
// modifier bits), so the chord tables above it know no platform's key codes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace native {

// Keys by their position on a US layout. Every key the tap reports without a name here is
// `Unnamed`; KeyEvent::code tells such keys apart.
// clang-format off
enum class Key : std::uint16_t {
  Unnamed,
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Tab, Enter, Space, PageUp, PageDown, End, Home, Insert, Delete,
  Semicolon, Equal, Comma, Minus, Period, Slash, Backquote, BracketLeft, Backslash, BracketRight,
  Quote,
};
// clang-format on

// Modifier bits; left and right keys are not told apart.
namespace modifier {
inline constexpr std::uint8_t kControl = 1;
inline constexpr std::uint8_t kShift = 2;
inline constexpr std::uint8_t kAlt = 4;
inline constexpr std::uint8_t kSuper = 8;
inline constexpr std::uint8_t kFn = 16;
}  // namespace modifier

// A non-modifier key going down (key repeats included) or up.
struct KeyEvent {
  Key key = Key::Unnamed;
  std::uint32_t code = 0;  // the platform's code of the key: the same for its press and release
  bool down = false;
  std::uint8_t modifiers = 0;  // the modifier bits held at the time
  bool own_input = false;      // arrived while this process's own typing ran
};

// The modifiers held changed; carries the whole new set.
struct ModifierEvent {
  std::uint8_t modifiers = 0;
  bool own_input = false;
};

// Called on the tap's thread, one event at a time.
class KeyListener {
 public:
  virtual ~KeyListener() = default;
  // True asks for the key event to be dropped; only a grabbed combination's events can be.
  virtual bool on_key(const KeyEvent& event) = 0;
  // Modifier changes always reach the focused application.
  virtual void on_modifiers(const ModifierEvent& event) = 0;
};

// A key combination whose key events may be dropped: a named key and the exact modifiers that
// must be down with it.
struct KeyGrab {
  Key key = Key::Unnamed;
  std::uint8_t modifiers = 0;
  friend bool operator==(const KeyGrab&, const KeyGrab&) = default;
};

// One tap per process (a second would report every key twice). The listener must outlive it.
class KeyTap {
 public:
  explicit KeyTap(KeyListener& listener);
  ~KeyTap();
  KeyTap(const KeyTap&) = delete;
  KeyTap& operator=(const KeyTap&) = delete;

  // Connects the tap on the calling thread: false when the session offers no global key events
  // (no X display, no XInput 2.2 or no XTEST); may be tried again.
  bool open();

  // Runs the tap loop on the thread that opened it; returns when the display is gone or once
  // stop() is called.
  void run();

  // Ends run() soon, from any thread; a run() after it returns at once.
  void stop();

  // Replaces the combinations the tap may drop (from any thread, before or after open; applied
  // on the tap thread). A key outside them always reaches the focused application, whatever the
  // listener answers; a combination's key press reaches it when the listener does not drop it.
  void set_grabs(std::vector<KeyGrab> grabs);

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace native
