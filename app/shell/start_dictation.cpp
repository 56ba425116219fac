// Dictation's places in the shell: its start in the setup step and the hotkey rebind after a
// settings write.
#include "dictation/hotkey.h"
#include "dictation/orchestrator.h"
#include "shell/setup.h"
#include "shell/windows.h"

namespace shell {
namespace {

bool same_hotkeys(const settings::Settings& a, const settings::Settings& b) {
  return a.hotkey_push_to_talk == b.hotkey_push_to_talk && a.hotkey_toggle == b.hotkey_toggle &&
         a.hands_free_double_tap == b.hands_free_double_tap;
}

// The page's writes always rebind; other writers (the bridge, onboarding) only when they change
// the chords. The control is held weakly: the dictation holds the store, which holds this.
void rebind_on_change(native::App& app, Services& services) {
  std::weak_ptr<dictation::Control> control = services.dictation;
  services.settings->on_change([&app, control](const settings::Change& change) {
    if (!change.reapply && same_hotkeys(change.before, change.after)) return;
    const settings::Settings& s = change.after;
    (void)app.post_to_main([&app, control, push_to_talk = s.hotkey_push_to_talk,
                            toggle = s.hotkey_toggle, double_tap = s.hands_free_double_tap] {
      app.assert_main_thread();
      if (auto running = control.lock()) running->rebind_hotkeys(push_to_talk, toggle, double_tap);
    });
  });
}

}  // namespace

tl::expected<void, std::string> start_dictation(native::App& app, Services& services) {
  // Rebinding runs on the main thread, whoever asks for it.
  services.hotkeys->set_main_thread_poster(
      [&app](std::function<void()> task) { (void)app.run_on_main(std::move(task)); });
  auto deps = dictation_deps(services, [&app] { (void)cmd_open_settings_window(app); });
  auto handle = dictation::orchestrator::Orchestrator::start(app, std::move(deps));
  if (!handle) return tl::unexpected(handle.error());
  services.dictation = std::move(*handle);
  rebind_on_change(app, services);
  return {};
}

}  // namespace shell
