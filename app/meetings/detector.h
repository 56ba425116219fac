// The meeting-window detector: watches the titles of other applications' windows for meetings,
// suggests a recording and stops one whose meeting window is gone.
#pragma once

#include "native/framework.h"

namespace detector {

// Starts the detector on a thread of its own and returns at once; never reports to its caller.
void spawn(native::App& app);

}  // namespace detector
