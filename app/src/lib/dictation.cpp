// The dictation orchestrator's places in the shell: its start in the setup step and the hotkey
// rebind after a settings save. The dictation subsystem is not part of this build yet: nothing is
// started, registered or rebound, so the start always succeeds.
#include "lib/shell.h"

namespace lib {

tl::expected<void, std::string> start_dictation(native::App&) {
  return {};
}

void rebind_hotkeys(native::App& app, const std::string&, const std::string&, bool) {
  app.assert_main_thread();
}

}  // namespace lib
