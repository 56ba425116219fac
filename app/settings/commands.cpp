#include "settings/commands.h"

#include <mutex>

namespace settings {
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

tl::expected<settings::Settings, std::string> cmd_get_settings(const shell::AppState& state) {
  return settings::load_from(state.settings_path());
}

tl::expected<void, std::string> cmd_save_settings(const shell::AppState& state,
                                                  const settings::Settings& record) {
  // A file that cannot be read is kept aside rather than replaced.
  if (!settings::load_from(state.settings_path())) {
    if (auto kept = settings::load_for_update(state.settings_path()); !kept) {
      return tl::make_unexpected(kept.error());
    }
  }
  if (auto saved = settings::save_to(state.settings_path(), record); !saved) return saved;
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

tl::expected<void, std::string> cmd_set_onboarding_done(const shell::AppState& state,
                                                        std::optional<bool> done) {
  auto current = settings::load_from(state.settings_path());
  if (!current) return tl::make_unexpected(current.error());  // the file stays untouched
  current->onboarding_done = done.value_or(true);
  return settings::save_to(state.settings_path(), *current);
}

namespace {

// The record by the reading rules of settings.json, from the text the page wrote.
jsonio::Decoded<settings::Settings> decode_record(std::string_view written) {
  return settings::parse_argument(written);
}

// The record with a fixed key order, as the page receives it.
native::Json record_json(const settings::Settings& s) {
  return settings::to_json(s);
}

}  // namespace

// clang-format off
commands::Rows command_rows() {
  using commands::Args;
  using commands::call;
  using commands::Mode;
  using State = std::shared_ptr<shell::AppState>;
  return {
    {"cmd_get_settings", Mode::Sync, [](Args& a) {
       return call([](const State& s) -> tl::expected<native::Json, std::string> {
         auto r = cmd_get_settings(*s);
         if (!r) return tl::unexpected(std::move(r).error());
         return record_json(*r);
       }, a.managed(&shell::managed_state));
     }},
    {"cmd_save_settings", Mode::Sync, [](Args& a) {
       return call([](native::App&, const State& s,
                      const settings::Settings& record) { return cmd_save_settings(*s, record); },
                   a.app(), a.managed(&shell::managed_state), a.value_text("settings", &decode_record));
     }},
    {"cmd_set_onboarding_done", Mode::Sync, [](Args& a) {
       return call([](const State& s, std::optional<bool> done) {
         return cmd_set_onboarding_done(*s, done);
       }, a.managed(&shell::managed_state), a.optional_boolean("done"));
     }},
  };
}
// clang-format on

}  // namespace settings
