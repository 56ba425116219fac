/*
 * Passes the text to the given typer, or to native::type_text when that is null.
 */
#include "dictation/typing.h"

#include "native/typing.h"

namespace dictation::typing {

tl::expected<void, std::string> type_string(std::string_view text, native::TypingBackend* typer) {
  return typer ? typer->type(text) : native::type_text(text);
}

}  // namespace dictation::typing
