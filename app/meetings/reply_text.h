// Reply bodies as text, the way the backend clients of the meeting subsystem read them.
#pragma once

#include <string>
#include <string_view>

#include "core/http.h"

namespace meetings {

// The body decoded by the character set its content type names (UTF-8 when it names none, or
// one that is not known); bytes that do not decode become U+FFFD. Labels of the Latin-1 family
// are read as windows-1252, as web clients do.
std::string reply_text(const http::Response& response);

// `text` decoded from `charset` in the same way.
std::string decode_text(std::string_view bytes, std::string_view charset);

// The first `count` characters (code points) of UTF-8 text.
std::string first_characters(std::string_view text, std::size_t count);

}  // namespace meetings
