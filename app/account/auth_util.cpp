/*
 * Reads environment text as an owned copy, since getenv's pointer may not survive a later change
 * of the environment.
 */
#include "account/auth_util.h"

#include <cstdlib>

#include "core/jsonio.h"

namespace account::auth::detail {

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !jsonio::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

}  // namespace account::auth::detail
