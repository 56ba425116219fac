// What the desktop session offers, and the one choice of backends made from it at start-up: how
// to type, where the dictation chord comes from, which windows the meeting detector can read and
// how the recording state shows. The facts are plain data gathered once by probe(); choose() is a
// pure function of them, so every kind of session can be tried without one running.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace native::session {

// One global the Wayland compositor announced.
struct Global {
  std::string interface;
  std::uint32_t version = 0;
  friend bool operator==(const Global&, const Global&) = default;
};

struct Facts {
  std::string session_type;        // XDG_SESSION_TYPE ("x11", "wayland", "tty", or empty)
  std::string wayland_display;     // WAYLAND_DISPLAY
  std::string display;             // DISPLAY: the X server, XWayland's in a Wayland session
  std::string current_desktop;     // XDG_CURRENT_DESKTOP ("sway", "GNOME", "KDE", ...)
  bool wayland_connected = false;  // the compositor answered the registry round trip
  std::vector<Global> globals;     // the compositor's globals, by interface name
  // org.freedesktop.portal.Desktop's RemoteDesktop interface and its version, when offered.
  std::optional<std::uint32_t> remote_desktop_version;
  bool kglobalaccel = false;    // org.kde.kglobalaccel is on the session bus
  bool gsd_media_keys = false;  // org.gnome.SettingsDaemon.MediaKeys is on the session bus
};

enum class TyperKind : std::uint8_t { Xtest, VirtualKeyboard, RemoteDesktopPortal, Unavailable };
enum class ChordSource : std::uint8_t { X11Tap, Command, KGlobalAccel, GnomeCustomShortcut };
enum class TitleSource : std::uint8_t { X11, X11AndForeignToplevel, XWaylandOnly };
// This application never opens a recording indicator window: the tray and the sounds carry the
// recording state in every session.
enum class Overlay : std::uint8_t { TrayAndSounds };

struct Choice {
  TyperKind typer = TyperKind::Unavailable;
  std::string typer_reason;  // with TyperKind::Unavailable: why, and what the user can do
  ChordSource chord = ChordSource::X11Tap;
  TitleSource titles = TitleSource::X11;
  std::string titles_unseen;  // the windows the meeting detector cannot see, if any
  Overlay overlay = Overlay::TrayAndSounds;
  friend bool operator==(const Choice&, const Choice&) = default;
};

inline constexpr std::string_view kVirtualKeyboardManager = "zwp_virtual_keyboard_manager_v1";
inline constexpr std::string_view kForeignToplevelManager = "zwlr_foreign_toplevel_manager_v1";

bool offers(const Facts& facts, std::string_view interface);

// The backends for this session. An X11 session keeps XTest and the XInput tap.
Choice choose(const Facts& facts);

// Stable names for the log and the diagnostics: "xtest", "virtual_keyboard", ...
std::string_view name(TyperKind kind);
std::string_view name(ChordSource source);
std::string_view name(TitleSource source);
std::string_view name(Overlay overlay);

// One line for the log: "typer=virtual_keyboard chord=command titles=... overlay=...".
std::string describe(const Choice& choice);

// The choice in the user's words, one phrase per part, for Settings.
struct Wording {
  std::string typing;
  std::string hotkey;
  std::string meeting_windows;
  // A sentence for the meeting-detection area when the detector cannot see some windows; empty
  // when it sees them all.
  std::string meeting_windows_note;
};
Wording wording(const Choice& choice);

// Gathers the facts of the running session: the environment, one registry round trip with the
// compositor (when WAYLAND_DISPLAY is set) and a look at the session bus. Never fails: what
// cannot be reached is absent.
Facts probe();

}  // namespace native::session
