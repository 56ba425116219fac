// The application's fixed places on disk. Everything derives from HOME and the XDG base-directory
// variables, so a temporary HOME isolates a run completely. Nothing here creates a directory.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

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

// Where changes that could not be saved in the data folder wait for the next start, best first:
// ${XDG_STATE_HOME:-$HOME/.local/state}/com.quorbin.app/unsaved, then
// $XDG_RUNTIME_DIR/com.quorbin.app/unsaved when that variable names a folder (a memory file
// system, kept until the user logs out).
std::vector<std::filesystem::path> unsaved_dirs();

// The part of an unsaved file's name that tells whose it is: 16 hex digits of the FNV-1a hash of
// the path it belongs to (a history.json, a meetings folder), so that accounts never share one.
std::string unsaved_key(const std::filesystem::path& of);

// ${XDG_CONFIG_HOME:-$HOME/.config}/autostart/com.quorbin.app.desktop: the login item.
std::filesystem::path autostart_file();

}  // namespace paths
