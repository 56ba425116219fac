// Handlers of the settings page commands. The dispatcher decodes the arguments (the "settings"
// record by the reading rules of the file, with settings::parse_argument; "done" as an optional
// boolean) and answers the page.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "commands/rows.h"
#include "settings/settings.h"
#include "shell/app_state.h"

namespace settings {

// Called after every successful cmd_save_settings with the push-to-talk chord, the hands-free
// chord and the double-tap flag, on the handler's thread, before it answers. The shell installs a
// hook that hands the hotkey rebind to the main thread and returns at once.
using SettingsSavedHook = std::function<void(const std::string& push_to_talk,
                                             const std::string& toggle, bool double_tap)>;
void set_settings_saved_hook(SettingsSavedHook hook);

tl::expected<settings::Settings, std::string> cmd_get_settings(const shell::AppState& state);
tl::expected<void, std::string> cmd_save_settings(const shell::AppState& state,
                                                  const settings::Settings& record);
tl::expected<void, std::string> cmd_set_onboarding_done(const shell::AppState& state,
                                                        std::optional<bool> done);

// The page commands of this subsystem, for the dispatcher.
commands::Rows command_rows();

}  // namespace settings
