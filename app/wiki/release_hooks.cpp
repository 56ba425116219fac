// The release values of the seams that a test build fills from its environment
// (wiki/test_hooks.cpp).
#include "wiki/chat.h"

namespace wiki {

std::chrono::milliseconds backoff_step() {
  return kBackoffStep;
}

}  // namespace wiki
