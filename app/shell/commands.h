// The shell's small page commands: the check for a newer release, the log view, the diagnostics
// record, the version, the restart, the login item, the hotkey pause, the pages' own log lines and
// the store-build flag. The dispatcher decodes their arguments and answers their results.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "account/state.h"
#include "commands/rows.h"
#include "core/http.h"
#include "history/history.h"
#include "native/framework.h"
#include "shell/diagnostics.h"
#include "shell/log_view.h"
#include "shell/services.h"
#include "shell/update_check.h"

namespace shell {

// ---- small commands ----

// The compiled-in application context's version, "major.minor.patch".
std::string cmd_app_version(native::App& app);

// Sets DICTORA_RESTARTED=1 and re-executes the process in place. Returns only when the restart
// failed, with its error text.
std::string cmd_restart_app(native::App& app);

// The XDG login item.
tl::expected<bool, std::string> cmd_get_autolaunch(native::App& app);
tl::expected<void, std::string> cmd_set_autolaunch(native::App& app, bool enabled);

// Pauses (or resumes) the hotkeys while the settings page records a shortcut; the pause ends by
// itself 30,000 ms after the latest call.
void cmd_hotkeys_suspend(dictation::hotkey::Hotkeys& hotkeys, bool suspended);

// The page's own diagnostic line: WARN "frontend" with the field message.
void cmd_log(const std::string& message);

// This build is never a store build.
constexpr bool cmd_store_build() {
  return false;
}

// The page commands of this subsystem, for the dispatcher.
commands::Rows command_rows(const Services& services);

}  // namespace shell
