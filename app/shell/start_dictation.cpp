// Dictation's places in the shell: its start in the setup step and the hotkey rebind after a
// settings save.
#include "dictation/hotkey.h"
#include "dictation/orchestrator.h"
#include "shell/setup.h"
#include "shell/windows.h"

namespace shell {

tl::expected<void, std::string> start_dictation(native::App& app, Services& services) {
  // Rebinding runs on the main thread, whoever asks for it.
  services.hotkeys->set_main_thread_poster(
      [&app](std::function<void()> task) { (void)app.run_on_main(std::move(task)); });
  auto deps = dictation_deps(services, [&app] { (void)cmd_open_settings_window(app); });
  auto handle = dictation::orchestrator::Orchestrator::start(app, std::move(deps));
  if (!handle) return tl::unexpected(handle.error());
  services.dictation = std::move(*handle);
  return {};
}

void rebind_hotkeys(native::App& app, const Services& services, const std::string& push_to_talk,
                    const std::string& toggle, bool double_tap) {
  app.assert_main_thread();
  // Without a running dictation there are no hotkeys to rebind.
  if (!services.dictation) return;
  services.dictation->rebind_hotkeys(push_to_talk, toggle, double_tap);
}

}  // namespace shell
