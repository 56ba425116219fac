/*
 * Types text through the native layer and returns its result unchanged.
 */
#include "inject/inject.h"

#include "native/typing.h"

namespace inject {

tl::expected<void, std::string> type_string(std::string_view text) {
  return native::type_text(text);
}

}  // namespace inject
