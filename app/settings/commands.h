// Handlers of the settings page commands on the settings file at `path`. The rows decode the
// arguments (the "settings" record by the reading rules of the file, with
// settings::parse_argument; "changes" as an object of some of its keys; "done" as an optional
// boolean) and answer the page. Every write holds settings::lock_for_writing.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "commands/rows.h"
#include "settings/settings.h"

namespace settings {

// Called after every successful cmd_save_settings with the push-to-talk chord, the hands-free
// chord and the double-tap flag, on the handler's thread, before it answers. The shell passes a
// hook that hands the hotkey rebind to the main thread and returns at once.
using SettingsSavedHook = std::function<void(const std::string& push_to_talk,
                                             const std::string& toggle, bool double_tap)>;

tl::expected<settings::Settings, std::string> cmd_get_settings(const std::filesystem::path& path);
tl::expected<void, std::string> cmd_save_settings(const std::filesystem::path& path,
                                                  const settings::Settings& record,
                                                  const SettingsSavedHook& saved = {});
// Puts `changes` (some of the 17 keys) over the record in the file and writes it, under the
// settings write lock, so that a write by anyone else between the page's read and its save is
// kept; the record written comes back. A file that cannot be read is left untouched (the error).
tl::expected<settings::Settings, std::string> cmd_update_settings(
    const std::filesystem::path& path, const jsonio::Ordered& changes,
    const SettingsSavedHook& saved = {});
tl::expected<void, std::string> cmd_set_onboarding_done(const std::filesystem::path& path,
                                                        std::optional<bool> done);

// The page commands of this subsystem, for the dispatcher.
commands::Rows command_rows(std::filesystem::path path, SettingsSavedHook saved);

}  // namespace settings
