// The recording indicator window, which dictation owns.
#pragma once

#include "native/framework.h"

namespace dictation {

// Closes the recording indicator window if one exists (on a later turn of the loop).
void close_indicator_window(native::App& app);

}  // namespace dictation
