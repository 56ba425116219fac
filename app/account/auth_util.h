// Small helpers private to the account module.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace auth::detail {

bool valid_utf8(std::string_view s);
// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string lossy_utf8(std::string_view s);
// The value of an environment variable when it is set and valid UTF-8.
std::optional<std::string> env_text(const char* name);

}  // namespace auth::detail
