// The session kind from its environment, and GNOME's custom shortcuts through GIO's GSettings.
#include "native/desktop.h"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <vector>

namespace native {
namespace {

// Classifies the desktop session and registers custom keyboard shortcuts with GNOME.
// Classification is split in two: one function gathers the environment variables and passes them
// to another that decides from its arguments alone, so the same inputs give the same kind. A
// shortcut is written in two steps, first its own entry at a settings path and then that path in
// the media-keys list, followed by a sync. Both schemas are looked up before any settings object
// is created, because GIO aborts the process on a missing schema.
constexpr const char* kMediaKeys = "org.gnome.settings-daemon.plugins.media-keys";
constexpr const char* kCustomKeybinding =
    "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
constexpr const char* kListKey = "custom-keybindings";

std::string_view env(const char* name) {
  // The view points into the environment block itself, so it must be used before anything changes
  // that variable. Unset and empty look the same to callers.
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

// XDG_CURRENT_DESKTOP is a colon-separated list ("ubuntu:GNOME"); names compare without case.
bool lists_desktop(std::string_view list, std::string_view name) {
  while (!list.empty()) {
    const auto colon = list.find(':');
    const std::string_view item = list.substr(0, colon);
    // Equal sizes are required first: that keeps std::equal within name and stops a mere prefix
    // from matching. For "ubuntu:GNOME" the first item, ubuntu, fails on its size or letters and
    // the second matches.
    if (item.size() == name.size() &&
        std::equal(item.begin(), item.end(), name.begin(), [](unsigned char a, unsigned char b) {
          return std::tolower(a) == std::tolower(b);
        })) {
      return true;
    }
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return false;
}

struct ObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using Settings = std::unique_ptr<GSettings, ObjectUnref>;

struct StrvFree {
  void operator()(gchar** v) const { g_strfreev(v); }
};

// The schema, or none when it is not installed (g_settings_new would abort the process).
bool schema_installed(const char* id) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return false;
  // TRUE also searches the parent sources. The lookup returns a reference of its own, which is
  // dropped again below because only the existence matters.
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, id, TRUE);
  if (schema == nullptr) return false;
  g_settings_schema_unref(schema);
  return true;
}

}  // namespace

DesktopKind desktop_kind_of(std::string_view session_type, std::string_view current_desktop,
                            bool wayland_display) {
  // A stated session type wins: "x11" gives X11 even with WAYLAND_DISPLAY set. The display
  // variable decides only when the type is empty, and another type such as "tty" also ends up as
  // X11.
  const bool wayland = session_type == "wayland" || (session_type.empty() && wayland_display);
  if (!wayland) return DesktopKind::X11;
  if (lists_desktop(current_desktop, "GNOME")) return DesktopKind::GnomeWayland;
  if (lists_desktop(current_desktop, "KDE")) return DesktopKind::KdeWayland;
  for (const char* wlroots : {"sway", "Hyprland", "river", "wayfire", "labwc"}) {
    if (lists_desktop(current_desktop, wlroots)) return DesktopKind::WlrootsWayland;
  }
  return DesktopKind::OtherWayland;
}

DesktopKind desktop_kind() {
  return desktop_kind_of(env("XDG_SESSION_TYPE"), env("XDG_CURRENT_DESKTOP"),
                         !env("WAYLAND_DISPLAY").empty());
}

std::string_view desktop_kind_name(DesktopKind kind) {
  switch (kind) {
    case DesktopKind::X11:
      return "x11";
    case DesktopKind::GnomeWayland:
      return "gnome-wayland";
    case DesktopKind::KdeWayland:
      return "kde-wayland";
    case DesktopKind::WlrootsWayland:
      return "wlroots-wayland";
    case DesktopKind::OtherWayland:
      // Leaves the switch for the shared return below, which also gives a value outside the enum a
      // valid name.
      break;
  }
  return "other-wayland";
}

std::filesystem::path this_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}

tl::expected<void, std::string> write_gnome_shortcut(const std::string& path,
                                                     const GnomeShortcut& shortcut) {
  if (!schema_installed(kMediaKeys) || !schema_installed(kCustomKeybinding)) {
    return tl::unexpected(std::string("GNOME's keyboard shortcut settings are not installed"));
  }
  // GSettings accepts only paths that begin and end with a slash, so "/a/b/" passes and "/a/b" is
  // turned away here instead of failing inside GIO.
  if (path.empty() || path.front() != '/' || path.back() != '/') {
    return tl::unexpected("not a settings path: " + path);
  }
  Settings entry(g_settings_new_with_path(kCustomKeybinding, path.c_str()));
  // The chain stops at the first key that cannot be written, and the path is then not added to the
  // list.
  const bool written = g_settings_set_string(entry.get(), "name", shortcut.name.c_str()) &&
                       g_settings_set_string(entry.get(), "command", shortcut.command.c_str()) &&
                       g_settings_set_string(entry.get(), "binding", shortcut.binding.c_str());
  if (!written) return tl::unexpected(std::string("GNOME's shortcut settings are read-only"));

  Settings media_keys(g_settings_new(kMediaKeys));
  std::unique_ptr<gchar*, StrvFree> listed(g_settings_get_strv(media_keys.get(), kListKey));
  // These pointers are borrowed from listed and, for a new entry, from path; both must stay alive
  // until the list has been stored.
  std::vector<const gchar*> paths;
  bool present = false;
  for (gchar** p = listed.get(); *p != nullptr; ++p) {
    present = present || path == *p;
    paths.push_back(*p);
  }
  // A path already listed is not added twice, so writing the same shortcut again only updates its
  // name, command and binding.
  if (!present) {
    paths.push_back(path.c_str());
    paths.push_back(nullptr);
    if (!g_settings_set_strv(media_keys.get(), kListKey, paths.data())) {
      return tl::unexpected(std::string("GNOME's shortcut list is read-only"));
    }
  }
  // GSettings writes are asynchronous; this waits for them, so a process that exits soon
  // afterwards does not lose the shortcut.
  g_settings_sync();
  return {};
}

}  // namespace native
