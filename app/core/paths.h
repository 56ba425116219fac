// The application's fixed places on disk. Everything derives from HOME and the XDG base-directory
// variables, so a temporary HOME isolates a run completely. Nothing here creates a directory.
#pragma once

#include <filesystem>
#include <string_view>

namespace paths {

// Reverse-domain identifier; the last component of every directory below.
inline constexpr std::string_view kIdentifier = "com.quorbin.app";

// ${XDG_DATA_HOME:-$HOME/.local/share}/com.quorbin.app: the configuration and data directory
// (settings.json, session.json, accounts/, markers). HOME unset gives a path relative to ".".
std::filesystem::path data_dir();

// The configuration directory; on Linux the same folder as data_dir().
std::filesystem::path config_dir();

// ${XDG_STATE_HOME:-$HOME/.local/state}/com.quorbin.app/logs: the daily log files.
std::filesystem::path log_dir();

// ${XDG_CACHE_HOME:-$HOME/.cache}/com.quorbin.app: the window's web caches (webkit/).
std::filesystem::path cache_dir();

// ${XDG_CONFIG_HOME:-$HOME/.config}/autostart/com.quorbin.app.desktop: the login item.
std::filesystem::path autostart_file();

}  // namespace paths
