// Typing a finished transcript into whatever application has the keyboard focus.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "native/typing.h"

namespace dictation::typing {

// Types the whole UTF-8 text with `typer` (the session's), or with an XTest typer made and released
// for this call. Errors: "xtest init failed: ..." when the
// display cannot be used, "xtest text input failed: ..." when typing fails. While it types, the
// hotkeys ignore every key event they see. Typing waits (a bounded time) until the user has let go
// of every key, such as the rest of the dictation chord.
tl::expected<void, std::string> type_string(std::string_view text,
                                            native::TypingBackend* typer = nullptr);

}  // namespace dictation::typing
