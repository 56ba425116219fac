/*
 * Reads and writes the settings file at the path the state gives; a successful full save then
 * passes the hotkey fields to one process-wide hook. A save reaches only a hook set before it, and
 * the onboarding command writes the file without calling the hook.
 */
#include "ipc/settings_commands.h"

#include <mutex>

namespace ipc {
namespace {

struct Hook {
  std::mutex mutex;
  SettingsSavedHook fn;
};

Hook& hook() {
  static Hook h;
  return h;
}

}  // namespace

void set_settings_saved_hook(SettingsSavedHook fn) {
  std::lock_guard lock(hook().mutex);
  hook().fn = std::move(fn);
}

tl::expected<settings::Settings, std::string> cmd_get_settings(const AppState& state) {
  return settings::load_from(state.settings_path());
}

tl::expected<void, std::string> cmd_save_settings(const AppState& state,
                                                  const settings::Settings& record) {
  // A file that cannot be read is kept aside rather than replaced.
  if (!settings::load_from(state.settings_path())) {
    // When the unreadable file cannot be handled here, the command ends before save_to(), so
    // nothing is written over it.
    if (auto kept = settings::load_for_update(state.settings_path()); !kept) {
      return tl::make_unexpected(kept.error());
    }
  }
  if (auto saved = settings::save_to(state.settings_path(), record); !saved) return saved;
  // The hook is copied under the lock and called after its release, so a hook that calls
  // set_settings_saved_hook() cannot deadlock on the mutex.
  SettingsSavedHook fn;
  {
    std::lock_guard lock(hook().mutex);
    fn = hook().fn;
  }
  if (fn) {
    try {
      fn(record.hotkey_push_to_talk, record.hotkey_toggle, record.hands_free_double_tap);
    } catch (...) {
      // A failure to hand the rebind over is ignored.
    }
  }
  return {};
}

tl::expected<void, std::string> cmd_set_onboarding_done(const AppState& state,
                                                        std::optional<bool> done) {
  auto current = settings::load_from(state.settings_path());
  if (!current) return tl::make_unexpected(current.error());  // the file stays untouched
  // An absent argument counts as true; only an explicit false clears the flag.
  current->onboarding_done = done.value_or(true);
  return settings::save_to(state.settings_path(), *current);
}

}  // namespace ipc
