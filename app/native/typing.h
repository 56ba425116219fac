// Keyboard synthesis: types a Unicode text into the application that has the keyboard focus.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace native {

// Per-character delays of the synthesizer. Characters outside the keyboard map are bound to a
// spare key for their keystroke; without a pause the receiving application may read the key only
// after its binding changed again (with no delay at all, such characters are dropped).
struct TypingDelays {
  unsigned keyboard_us = 3000;  // characters of the keyboard map
  unsigned bound_us = 8000;     // characters bound to a spare key
};

// Types the whole UTF-8 text; the error texts name the facility ("xdo init failed: ...",
// "xdo text input failed: ..."). Each call opens and releases its own synthesizer. Each character
// waits until no key is down on the X server (2 s in all per call; a key held longer is
// released), so the text never arrives as shortcuts nor goes to a hotkey's grab; no modifier is
// left down.
tl::expected<void, std::string> type_text(std::string_view utf8, TypingDelays delays = {});

}  // namespace native
