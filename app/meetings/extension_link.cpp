#include "meetings/extension_link.h"

namespace extension_link {

// The meeting recorder is not part of this build yet: the bridge would have nothing to report
// to, so it does not listen.
void spawn(native::App&) {}

}  // namespace extension_link
