// The keyboard event tap: sees every key down, key up and modifier change of the session and
// reports them as the macOS tap does (macOS virtual key codes, CGEventFlags modifier masks), so
// the chord tables above it stay platform-neutral. Plain functions; the callback is a plain
// function pointer and runs on the thread that called dictora_keytap_run.
#pragma once

#include <cstddef>
#include <cstdint>

// Arguments: the macOS key code (-1 for a modifier change; kDictoraOtherKeyBase and above for a
// key macOS has no code for), the down flag, the event's modifier
// flags and one swallow byte (may be null); writing 1 to it asks for the key event to be dropped.
using dictora_keytap_callback = void (*)(std::int64_t keycode, bool down, std::uint64_t flags,
                                         std::uint8_t* swallow);

// Modifier flag masks as the tap reports them.
inline constexpr std::uint64_t kDictoraFlagShift = 0x20000;
inline constexpr std::uint64_t kDictoraFlagControl = 0x40000;
inline constexpr std::uint64_t kDictoraFlagAlternate = 0x80000;
inline constexpr std::uint64_t kDictoraFlagCommand = 0x100000;
inline constexpr std::uint64_t kDictoraFlagSecondaryFn = 0x800000;

// Key codes above the macOS range: a non-modifier key that has no macOS key code is reported as
// this base plus its X key code, so that it still counts as a key pressed during a hold.
inline constexpr std::int64_t kDictoraOtherKeyBase = 0x1000;

// Installs the tap for the calling thread and stores the callback: 0 on success, -1 when the
// display offers no global key events (no X display, no XInput 2.2 or no XTEST).
std::int32_t dictora_keytap_create(dictora_keytap_callback callback);

// Runs the calling thread's tap loop; returns only when the loop ends (the display is gone).
void dictora_keytap_run();

// A key combination whose key events may be swallowed: the macOS key code of a non-modifier key
// and the exact modifier flags that must be down with it.
struct DictoraKeyGrab {
  std::uint16_t mac_keycode;
  std::uint64_t flags;
};

// Replaces the combinations the tap may swallow (from any thread; applied on the tap thread).
// A key outside these combinations always reaches the focused application, whatever the callback
// writes; a combination's key press reaches it when the callback does not ask for the swallow.
void dictora_keytap_set_grabs(const DictoraKeyGrab* grabs, std::size_t count);

// Inside a callback: whether the event arrived while this process's own typing ran (the typing
// marks its start and end in the event stream, so the answer is exact).
bool dictora_keytap_own_input();
