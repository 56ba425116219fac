// The dictation orchestrator's place in the setup step. The dictation subsystem is not part of
// this build yet: nothing is started and nothing is registered, so the step always succeeds.
#include "lib/shell.h"

namespace lib {

tl::expected<void, std::string> start_dictation(native::App&) {
  return {};
}

}  // namespace lib
