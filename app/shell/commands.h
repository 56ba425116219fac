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
#include "shell/services.h"

namespace shell {

// ---- update check ----

inline constexpr std::string_view kUpdateUserAgent = "Dictora/0.2.4";
inline constexpr std::string_view kUpdateUnreachable = "couldn't reach the update service";
inline constexpr std::string_view kNoVersion = "no version in response";

// One place that may name the newest release; `label` is what the log calls it.
struct UpdateSource {
  std::string label;
  std::string url;
};

// In the order they are asked: the backend's manifest, the GitHub release record, the manifest
// attached to the latest GitHub release.
std::vector<UpdateSource> update_sources();

// "version", else (only when there is no such member) "tag_name", as text with every leading
// lower-case "v" removed; "no version in response" otherwise.
tl::expected<std::string, std::string> parse_version(const nlohmann::json& body);

// The display text of the innermost error of a cause chain (nested exceptions).
std::string describe(const std::exception& error);
std::string describe(const http::TransportError& error);

// Asks each source twice, 400 ms apart, and answers the first version found. Blocks: the
// dispatcher runs it as a task on the shared runtime.
tl::expected<std::string, std::string> cmd_fetch_latest_version();

// ---- log view ----

inline constexpr std::uint64_t kDefaultLogLines = 300;
inline constexpr std::string_view kNoLogFile = "(no log file yet)";

// The last `lines` lines (300 when absent) of the newest log file in paths::log_dir().
tl::expected<std::string, std::string> cmd_read_log(std::optional<std::uint64_t> lines);
// The same for any log directory.
tl::expected<std::string, std::string> read_log_tail(const std::filesystem::path& dir,
                                                     std::uint64_t lines);

// ---- diagnostics ----

struct Diagnostics {
  std::string version;
  std::string platform;
  std::string backend_url;
  std::string settings_path;
  std::string log_dir;
  std::uint64_t history_entries = 0;
  std::uint64_t history_errors = 0;
  std::uint64_t meetings = 0;
  bool onboarding_done = false;
  std::optional<std::string> signed_in_as;
};

// The keys in the order the pages list them.
nlohmann::ordered_json to_json(const Diagnostics& d);

// Never fails: unreadable settings give the defaults, an unlistable meetings folder counts 0.
Diagnostics cmd_diagnostics(const account::State& account, const history::History& history);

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
void cmd_hotkeys_suspend(bool suspended);

// The page's own diagnostic line: WARN "frontend" with the field message.
void cmd_log(const std::string& message);

// This build is never a store build.
constexpr bool cmd_store_build() {
  return false;
}

// The page commands of this subsystem, for the dispatcher.
commands::Rows command_rows(const Services& services);

}  // namespace shell
