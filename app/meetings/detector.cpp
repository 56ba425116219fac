#include "meetings/detector.h"

namespace detector {

// The meeting recorder is not part of this build yet: there is nothing to watch for, so no thread
// is started.
void spawn(native::App&) {}

}  // namespace detector
