// The test build's value of dictation's seam (dictation/release_hooks.cpp gives a release's): what
// the tests put into the environment (tests/fakes/README.md).
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "build_config.h"
#include "dictation/hotkey.h"

static_assert(build_config::kTestHooks, "compiled only into a test build");

namespace dictation::hotkey {

std::uint64_t suspend_limit_ms() {
  static const std::uint64_t limit = [] {
    const char* text = std::getenv("DICTORA_TEST_SUSPEND_MS");
    std::uint64_t value = 0;
    if (text == nullptr) return kSuspendMs;
    const char* end = text + std::strlen(text);
    auto [p, ec] = std::from_chars(text, end, value);
    return ec == std::errc() && p == end && value < kSuspendMs ? value : kSuspendMs;
  }();
  return limit;
}

}  // namespace dictation::hotkey
