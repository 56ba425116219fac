// The hotkeys as a desktop's key bindings, for Wayland sessions where the key tap hears no native
// window: the chord in GNOME's accelerator syntax, the command line a binding runs, and the page
// commands of the Shortcut section (which session this is, and GNOME's custom shortcut).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "dictation/chord.h"
#include "settings/store.h"

namespace dictation::desktop_shortcut {

// Where Dictora's GNOME shortcut lives among the media-keys plugin's custom keybindings.
inline constexpr std::string_view kGnomePath =
    "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/dictora/";

// "<Control><Super>space" and the like; none for a chord GNOME cannot bind (modifiers alone, Fn,
// a key without a GTK name).
std::optional<std::string> gnome_accelerator(const chord::Binding& binding);

// `exe` quoted for a POSIX shell and GLib's shell parser, then " --chord <chord>".
std::string chord_command(const std::filesystem::path& exe, std::string_view chord);

// {"kind": "x11" | "gnome-wayland" | ..., "command": "<this executable, quoted> --chord"}.
nlohmann::json cmd_desktop_session();

// Writes the GNOME shortcut "Dictora" running "<this executable> --chord toggle" on the
// hands-free chord of the settings; answers {"binding": "<Control><Super>space"}.
tl::expected<nlohmann::json, std::string> cmd_add_gnome_shortcut(const settings::Store& store);

}  // namespace dictation::desktop_shortcut
