// Small helpers private to the account module.
#pragma once

#include <optional>
#include <string>

namespace account::auth::detail {

// The value of an environment variable when it is set and valid UTF-8.
std::optional<std::string> env_text(const char* name);

}  // namespace account::auth::detail
