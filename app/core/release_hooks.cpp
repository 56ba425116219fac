// The release values of the seams that a test build fills from its environment
// (core/test_hooks.cpp).
#include "core/http.h"

namespace http {

std::optional<std::string> extra_ca_file() {
  return std::nullopt;
}

}  // namespace http
