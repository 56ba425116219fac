// The test build's values of the wiki's seams (wiki/release_hooks.cpp gives a release's): what
// the tests put into the environment (tests/fakes/README.md).
#include <cstdlib>

#include "build_config.h"
#include "wiki/chat.h"

static_assert(build_config::kTestHooks, "compiled only into a test build");

namespace wiki {

std::chrono::milliseconds backoff_step() {
  if (const char* v = std::getenv("DICTORA_TEST_WIKI_BACKOFF_MS")) {
    char* end = nullptr;
    const long long ms = std::strtoll(v, &end, 10);
    if (end != v && *end == '\0' && ms >= 0) return std::chrono::milliseconds(ms);
  }
  return kBackoffStep;
}

}  // namespace wiki
