// Typing a finished transcript into whatever application has the keyboard focus.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace dictation::typing {

// Types the whole UTF-8 text with a synthesizer of its own (created and released per call).
// Errors: "xdo init failed: ..." when no synthesizer can be made, "xdo text input failed: ..."
// when typing fails. While it types, the hotkeys ignore every key event they see. Typing waits
// (a bounded time) until the user has let go of every key, such as the rest of the dictation
// chord.
tl::expected<void, std::string> type_string(std::string_view text);

}  // namespace dictation::typing
