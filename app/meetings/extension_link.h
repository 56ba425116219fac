// The loopback bridge for the browser extension (call state and captions of video calls).
#pragma once

#include "native/framework.h"

namespace extension_link {

// Starts the bridge on a thread of its own and returns at once; never reports to its caller.
void spawn(native::App& app);

}  // namespace extension_link
