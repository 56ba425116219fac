// The desktop session Dictora runs in, and what its key bindings need: which kind of session
// (from the session's environment), this program's own path, and GNOME's custom shortcuts.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace native {

enum class DesktopKind { X11, GnomeWayland, KdeWayland, WlrootsWayland, OtherWayland };

// From XDG_SESSION_TYPE, XDG_CURRENT_DESKTOP and WAYLAND_DISPLAY: a Wayland session when the type
// says so or, without a type, when a Wayland display is named; X11 otherwise.
DesktopKind desktop_kind();
DesktopKind desktop_kind_of(std::string_view session_type, std::string_view current_desktop,
                            bool wayland_display);
// "x11", "gnome-wayland", "kde-wayland", "wlroots-wayland", "other-wayland".
std::string_view desktop_kind_name(DesktopKind kind);

// The absolute path of the running executable; empty when it cannot be read.
std::filesystem::path this_executable();

// A custom keyboard shortcut of GNOME's media-keys plugin.
struct GnomeShortcut {
  std::string name;
  std::string command;  // a command line as GLib's shell parser reads it
  std::string binding;  // a GTK accelerator such as "<Control><Super>space"
};

// Writes `shortcut` at the settings path `path` (the relocatable custom-keybinding schema) and
// puts the path into the plugin's custom-keybindings list unless it is there, keeping the user's
// other shortcuts: a second write changes the one shortcut in place. GSettings writes it (dconf
// in a desktop session); an error when GNOME's schemas are not installed.
tl::expected<void, std::string> write_gnome_shortcut(const std::string& path,
                                                     const GnomeShortcut& shortcut);

}  // namespace native
