// The test build's values of core's seams (core/release_hooks.cpp gives a release's): what the
// fakes put into the environment (tests/fakes/README.md).
#include <cstdlib>

#include "build_config.h"
#include "core/http.h"

static_assert(build_config::kTestHooks, "compiled only into a test build");

namespace http {

// Read at every request, so that a test may point it at a fresh CA at any time.
std::optional<std::string> extra_ca_file() {
  const char* file = std::getenv("DICTORA_TEST_CA_FILE");
  if (file == nullptr || *file == '\0') return std::nullopt;
  return std::string(file);
}

}  // namespace http
