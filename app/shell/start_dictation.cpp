// The dictation orchestrator's places in the shell: its start in the setup step and the hotkey
// rebind after a settings save.
#include "dictation/hotkey.h"
#include "dictation/orchestrator.h"
#include "shell/setup.h"

namespace shell {

tl::expected<void, std::string> start_dictation(native::App& app) {
  // Rebinding runs on the main thread, whoever asks for it.
  hotkey::set_main_thread_poster(
      [&app](std::function<void()> task) { (void)app.run_on_main(std::move(task)); });
  auto handle = orchestrator::Orchestrator::start(app);
  if (!handle) return tl::unexpected(handle.error());
  orchestrator::manage(std::move(*handle));
  return {};
}

void rebind_hotkeys(native::App& app, const std::string& push_to_talk, const std::string& toggle,
                    bool double_tap) {
  app.assert_main_thread();
  // Without a running orchestrator there are no hotkeys to rebind.
  if (!orchestrator::managed()) return;
  hotkey::rebind_on_main_thread(push_to_talk, toggle, double_tap);
}

}  // namespace shell
