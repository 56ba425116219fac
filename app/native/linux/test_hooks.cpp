// The test build's values of the web windows' seams (native/linux/release_hooks.cpp gives a
// release's): what the tests put into the environment (tests/fakes/README.md), and the web
// inspector.
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "build_config.h"
#include "core/logging.h"
#include "native/linux/gtk_window_list.h"

static_assert(build_config::kTestHooks, "compiled only into a test build");

namespace native::web_hooks {

guint window_grace_ms() {
  static const guint grace = [] {
    const char* text = std::getenv("DICTORA_TEST_WINDOW_GRACE_MS");
    if (!text || !*text) return kWindowGraceMs;
    unsigned long ms = 0;
    const char* end = text + std::strlen(text);
    const auto [at, ec] = std::from_chars(text, end, ms);
    if (ec != std::errc() || at != end || ms > kLongestGraceMs) {
      logging::warn(kFrameworkTarget, "ignored DICTORA_TEST_WINDOW_GRACE_MS: not a count of ms",
                    {logging::text("value", text)});
      return kWindowGraceMs;
    }
    return static_cast<guint>(ms);
  }();
  return grace;
}

bool developer_extras() {
  return true;
}

}  // namespace native::web_hooks
