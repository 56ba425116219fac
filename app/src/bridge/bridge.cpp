#include "bridge/bridge.h"

namespace bridge {

// The meeting recorder is not part of this build yet: the bridge would have nothing to report
// to, so it does not listen.
void spawn(native::App&) {}

}  // namespace bridge
