/*
 * Turns the gathered facts of a desktop session into one set of backends, then puts that set into
 * words for the log and for Settings. choose() first splits on whether the compositor answered:
 * without it the X11 set applies, with it three helpers each fill their own part of the Choice.
 * Nothing here does I/O or keeps state, so equal facts give equal choices. The reason and
 * unseen-window texts stored in the Choice are reused by describe() and wording().
 */
#include "native/session.h"
#include "native/desktop.h"

#include <algorithm>

namespace native::session {
namespace {

constexpr std::string_view kNoTyping =
    "this desktop offers apps no way to type (neither the virtual-keyboard protocol nor the "
    "RemoteDesktop portal); install xdg-desktop-portal with your desktop's portal backend";
constexpr std::string_view kNoDisplay =
    "no desktop session was found (neither WAYLAND_DISPLAY nor DISPLAY is set)";
// Also serves as a key: wording() compares titles_unseen with this text to pick the note.
constexpr std::string_view kNativeWindows = "native Wayland windows";
constexpr std::string_view kAllWindows = "any window (this session has no XWayland)";
constexpr std::string_view kNativeWindowsNote =
    "Meeting detection sees only windows running through XWayland: calls in native Wayland apps "
    "are not noticed.";
constexpr std::string_view kAllWindowsNote =
    "Meeting detection sees no windows here: this desktop does not list its windows to apps and "
    "runs no XWayland, so calls are not noticed.";

Choice x11_choice() {
  // The values are positional and must follow the field order of Choice; overlay is left to its
  // default.
  return Choice{TyperKind::Xtest, {}, ChordSource::X11Tap, TitleSource::X11, {}};
}

void choose_typer(const Facts& facts, Choice& c) {
  // The virtual keyboard wins when both ways are offered; the portal is used only without it,
  // whatever version it reports.
  if (offers(facts, kVirtualKeyboardManager)) {
    c.typer = TyperKind::VirtualKeyboard;
  } else if (facts.remote_desktop_version) {
    c.typer = TyperKind::RemoteDesktopPortal;
  } else {
    c.typer = TyperKind::Unavailable;
    c.typer_reason = kNoTyping;
  }
}

// A wlroots compositor binds keys to commands in its own configuration; KDE and GNOME take a
// shortcut over the bus or in their settings.
ChordSource chord_source(const Facts& facts) {
  // The virtual-keyboard global stands for a wlroots compositor here, so it is tested before the
  // bus names and outranks them.
  if (offers(facts, kVirtualKeyboardManager)) return ChordSource::Command;
  if (facts.kglobalaccel) return ChordSource::KGlobalAccel;
  // GNOME's settings daemon may start after Dictora at login; the shortcut lives in GNOME's
  // settings either way, and runs once the daemon is up.
  if (facts.gsd_media_keys ||
      desktop_kind_of(facts.session_type, facts.current_desktop, !facts.wayland_display.empty()) ==
          DesktopKind::GnomeWayland) {
    return ChordSource::GnomeCustomShortcut;
  }
  // Any other desktop also gets the command, which needs nothing from the session bus.
  return ChordSource::Command;
}

// Leaves titles_unseen empty only when the compositor lists its windows. Otherwise the source is
// XWaylandOnly even with no XWayland running, and the text alone tells the cases apart: DISPLAY
// ":0" gives kNativeWindows, an empty one kAllWindows.
void choose_titles(const Facts& facts, Choice& c) {
  if (offers(facts, kForeignToplevelManager)) {
    c.titles = TitleSource::X11AndForeignToplevel;
    return;
  }
  c.titles = TitleSource::XWaylandOnly;
  c.titles_unseen = facts.display.empty() ? kAllWindows : kNativeWindows;
}

}  // namespace

bool offers(const Facts& facts, std::string_view interface) {
  // Compares the whole interface name and ignores the announced version.
  return std::any_of(facts.globals.begin(), facts.globals.end(),
                     [&](const Global& g) { return g.interface == interface; });
}

Choice choose(const Facts& facts) {
  // Tests the connection, not the variable: with WAYLAND_DISPLAY set but no answer from the
  // compositor, a DISPLAY of ":0" still yields the XTest set.
  if (!facts.wayland_connected) {
    if (!facts.display.empty()) return x11_choice();
    // With no display at all only the typer changes; chord and titles keep their X11 values.
    Choice c = x11_choice();
    c.typer = TyperKind::Unavailable;
    c.typer_reason = kNoDisplay;
    return c;
  }
  Choice c;
  choose_typer(facts, c);
  c.chord = chord_source(facts);
  choose_titles(facts, c);
  return c;
}

std::string_view name(TyperKind kind) {
  switch (kind) {
    case TyperKind::Xtest:
      return "xtest";
    case TyperKind::VirtualKeyboard:
      return "virtual_keyboard";
    case TyperKind::RemoteDesktopPortal:
      return "remote_desktop_portal";
    case TyperKind::Unavailable:
      return "none";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new kind lacks a case.
  return "none";
}

std::string_view name(ChordSource source) {
  switch (source) {
    case ChordSource::X11Tap:
      return "x11_tap";
    case ChordSource::Command:
      return "command";
    case ChordSource::KGlobalAccel:
      return "kglobalaccel";
    case ChordSource::GnomeCustomShortcut:
      return "gnome_custom_shortcut";
  }
  return "command";
}

std::string_view name(TitleSource source) {
  switch (source) {
    case TitleSource::X11:
      return "x11";
    case TitleSource::X11AndForeignToplevel:
      return "x11+wlr_foreign_toplevel";
    case TitleSource::XWaylandOnly:
      return "xwayland-only";
  }
  return "x11";
}

std::string_view name(Overlay) {
  return "tray_and_sounds";
}

// An X11 session gives "typer=xtest chord=x11_tap titles=x11 overlay=tray_and_sounds"; a reason,
// when present, follows the typer in parentheses.
std::string describe(const Choice& c) {
  std::string line = "typer=" + std::string(name(c.typer));
  if (!c.typer_reason.empty()) line += " (" + c.typer_reason + ")";
  line += " chord=" + std::string(name(c.chord));
  line += " titles=" + std::string(name(c.titles));
  line += " overlay=" + std::string(name(c.overlay));
  return line;
}

Wording wording(const Choice& c) {
  Wording w;
  switch (c.typer) {
    case TyperKind::Xtest:
      w.typing = "key presses on the X server";
      break;
    case TyperKind::VirtualKeyboard:
      w.typing = "a virtual keyboard of its own";
      break;
    case TyperKind::RemoteDesktopPortal:
      w.typing = "the desktop's remote input portal";
      break;
    case TyperKind::Unavailable:
      w.typing = "not possible here: " + c.typer_reason;
      break;
  }
  switch (c.chord) {
    case ChordSource::X11Tap:
      w.hotkey = "heard directly";
      break;
    case ChordSource::Command:
      w.hotkey =
          "a shortcut of your desktop running \"dictora --chord press\" and "
          "\"dictora --chord release\"";
      break;
    case ChordSource::KGlobalAccel:
      w.hotkey = "a KDE global shortcut";
      break;
    case ChordSource::GnomeCustomShortcut:
      w.hotkey = "a GNOME custom shortcut running \"dictora --chord toggle\"";
      break;
  }
  w.meeting_windows = c.titles_unseen.empty() ? "all windows" : "cannot see " + c.titles_unseen;
  // Any other non-empty text gets the note for sessions where no window is seen, so a new kind of
  // unseen windows needs its own branch here.
  if (c.titles_unseen == kNativeWindows) {
    w.meeting_windows_note = kNativeWindowsNote;
  } else if (!c.titles_unseen.empty()) {
    w.meeting_windows_note = kAllWindowsNote;
  }
  return w;
}

}  // namespace native::session
