// The release values of the web windows' seams (native/linux/test_hooks.cpp gives a test
// build's).
#include "native/linux/gtk_window_list.h"

namespace native::web_hooks {

guint window_grace_ms() {
  return kWindowGraceMs;
}

bool developer_extras() {
  return false;
}

}  // namespace native::web_hooks
