// The release value of the seam that a test build fills from its environment
// (dictation/test_hooks.cpp).
#include "dictation/hotkey.h"

namespace dictation::hotkey {

std::uint64_t suspend_limit_ms() {
  return kSuspendMs;
}

}  // namespace dictation::hotkey
