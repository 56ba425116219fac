// Keyboard synthesis: types a Unicode text into the application that has the keyboard focus.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace native {

// Per-character delay of the synthesizer: without one, characters outside the keyboard layout
// (accents, dashes, CJK) are dropped by the receiving application.
inline constexpr unsigned kTypingDelayUs = 4000;

// Types the whole UTF-8 text; the error texts name the facility ("xdo init failed: ...",
// "xdo text input failed: ..."). Each call opens and releases its own synthesizer.
tl::expected<void, std::string> type_text(std::string_view utf8,
                                          unsigned delay_us = kTypingDelayUs);

}  // namespace native
