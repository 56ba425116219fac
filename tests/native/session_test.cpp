// The choice of backends from the session's facts, for each kind of desktop, with no compositor
// running; and the probe in this test's own session.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native/session.h"

namespace {

using native::session::ChordSource;
using native::session::Facts;
using native::session::Global;
using native::session::TitleSource;
using native::session::TyperKind;

// Each pair is an interface name and the version a compositor announces.
const Global kCompositor{"wl_compositor", 5};
const Global kSeat{"wl_seat", 7};
const Global kVirtualKeyboard{"zwp_virtual_keyboard_manager_v1", 1};
const Global kToplevels{"zwlr_foreign_toplevel_manager_v1", 3};
const Global kLayerShell{"zwlr_layer_shell_v1", 4};
const Global kFakeInput{"org_kde_kwin_fake_input", 4};

// Describes a session whose compositor answers. An empty display stands for a session without
// XWayland; by default there is one.
Facts wayland(std::string desktop, std::vector<Global> globals, std::string display = ":0") {
  Facts f;
  f.session_type = "wayland";
  f.wayland_display = "wayland-0";
  f.display = std::move(display);
  f.current_desktop = std::move(desktop);
  f.wayland_connected = true;
  f.globals = std::move(globals);
  return f;
}

// One desktop and the backends expected for it.
struct Case {
  const char* name;
  Facts facts;
  TyperKind typer;
  ChordSource chord;
  TitleSource titles;
  bool names_unseen;  // Settings says which windows the detector cannot see
};

// TheUserReadsWhyAndWhat takes the sway entry by index 1, so new entries must not go before it.
std::vector<Case> cases() {
  Facts x11;
  x11.session_type = "x11";
  x11.display = ":0";
  x11.current_desktop = "XFCE";

  // No virtual keyboard is offered, so typing has to go through the portal, whose version is set
  // below.
  Facts gnome = wayland("GNOME", {kCompositor, kSeat});
  gnome.remote_desktop_version = 1;
  gnome.gsd_media_keys = true;

  // At login GNOME's settings daemon may not have taken its name yet.
  Facts gnome_early = gnome;
  // The shortcut choice must stay the same as for gnome, so it cannot depend on this flag. The
  // desktop name is a colon-separated list here, so a comparison with the whole string "GNOME"
  // would miss it.
  gnome_early.gsd_media_keys = false;
  gnome_early.current_desktop = "ubuntu:GNOME";

  // The fake input interface is offered, yet the table expects the portal: its presence must not
  // change the choice.
  Facts kde = wayland("KDE", {kCompositor, kSeat, kFakeInput, kLayerShell});
  kde.remote_desktop_version = 1;
  kde.kglobalaccel = true;

  // WAYLAND_DISPLAY names a compositor that does not answer: the X server is still there.
  Facts gone = wayland("sway", {});
  // The session type still says "wayland", so the choice has to follow the connection and not the
  // name.
  gone.wayland_connected = false;

  // With a compositor, a virtual keyboard comes first for typing, then the portal, then
  // Unavailable. The toplevel list decides whether native windows are seen. Hyprland offers the
  // same two interfaces as sway in the other order, so order must not count. With no facts at all
  // typing is Unavailable, but shortcuts and titles still get their X11 values.
  return {
      {"x11", x11, TyperKind::Xtest, ChordSource::X11Tap, TitleSource::X11, false},
      {"sway", wayland("sway", {kCompositor, kSeat, kVirtualKeyboard, kToplevels, kLayerShell}),
       TyperKind::VirtualKeyboard, ChordSource::Command, TitleSource::X11AndForeignToplevel, false},
      {"hyprland", wayland("Hyprland", {kCompositor, kSeat, kToplevels, kVirtualKeyboard}),
       TyperKind::VirtualKeyboard, ChordSource::Command, TitleSource::X11AndForeignToplevel, false},
      {"gnome", gnome, TyperKind::RemoteDesktopPortal, ChordSource::GnomeCustomShortcut,
       TitleSource::XWaylandOnly, true},
      {"gnome_before_its_settings_daemon", gnome_early, TyperKind::RemoteDesktopPortal,
       ChordSource::GnomeCustomShortcut, TitleSource::XWaylandOnly, true},
      {"kde", kde, TyperKind::RemoteDesktopPortal, ChordSource::KGlobalAccel,
       TitleSource::XWaylandOnly, true},
      {"wayland_without_xwayland", wayland("sway", {kCompositor, kSeat, kVirtualKeyboard}, ""),
       TyperKind::VirtualKeyboard, ChordSource::Command, TitleSource::XWaylandOnly, true},
      // The compositor's list holds every window there.
      {"sway_without_xwayland",
       wayland("sway", {kCompositor, kSeat, kVirtualKeyboard, kToplevels}, ""),
       TyperKind::VirtualKeyboard, ChordSource::Command, TitleSource::X11AndForeignToplevel, false},
      {"wayland_offering_nothing", wayland("weston", {kCompositor, kSeat}), TyperKind::Unavailable,
       ChordSource::Command, TitleSource::XWaylandOnly, true},
      {"compositor_gone_x_server_left", gone, TyperKind::Xtest, ChordSource::X11Tap,
       TitleSource::X11, false},
      {"nothing", Facts{}, TyperKind::Unavailable, ChordSource::X11Tap, TitleSource::X11, false},
  };
}

TEST(SessionChoice, EachDesktopGetsItsBackends) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    const auto choice = native::session::choose(c.facts);
    EXPECT_EQ(choice.typer, c.typer) << native::session::describe(choice);
    EXPECT_EQ(choice.chord, c.chord) << native::session::describe(choice);
    EXPECT_EQ(choice.titles, c.titles) << native::session::describe(choice);
    // A reason is given exactly when typing is unavailable: both sides are false for weston and
    // true for sway.
    EXPECT_EQ(choice.typer_reason.empty(), c.typer != TyperKind::Unavailable);
    // The same pairing for titles: the text is filled only where some windows stay out of sight.
    EXPECT_EQ(choice.titles_unseen.empty(), !c.names_unseen);
    EXPECT_EQ(choice, native::session::choose(c.facts));  // a pure function
  }
}

TEST(SessionChoice, TheUserReadsWhyAndWhat) {
  // The default display ":0" applies, so this session has XWayland, unlike bare below, and the two
  // wordings differ for that reason.
  const auto nothing = native::session::choose(wayland("weston", {kCompositor, kSeat}));
  const auto words = native::session::wording(nothing);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix.
  EXPECT_EQ(words.typing.rfind("not possible here: ", 0), 0u) << words.typing;
  EXPECT_NE(words.typing.find("xdg-desktop-portal"), std::string::npos) << words.typing;
  EXPECT_EQ(words.meeting_windows, "cannot see native Wayland windows");
  EXPECT_EQ(words.meeting_windows_note,
            "Meeting detection sees only windows running through XWayland: calls in native "
            "Wayland apps are not noticed.");
  // Sway's toplevel list shows every window, so there is nothing to warn about and the note stays
  // empty.
  EXPECT_EQ(
      native::session::wording(native::session::choose(cases()[1].facts)).meeting_windows_note, "");
  const auto bare = native::session::wording(
      native::session::choose(wayland("weston", {kCompositor, kSeat}, "")));
  EXPECT_EQ(bare.meeting_windows, "cannot see any window (this session has no XWayland)");
  EXPECT_NE(bare.meeting_windows_note.find("no XWayland"), std::string::npos)
      << bare.meeting_windows_note;
  // The exact text is fixed here, so a renamed backend or a changed order of the fields fails the
  // test.
  EXPECT_EQ(native::session::describe(native::session::choose(cases()[1].facts)),
            "typer=virtual_keyboard chord=command titles=x11+wlr_foreign_toplevel "
            "overlay=tray_and_sounds");
}

// This test runs in the private X desktop: no compositor, the X server.
TEST(SessionProbe, ReadsTheTestDesktop) {
  const auto facts = native::session::probe();
  // Without an X display the Xtest expectation below could not hold, so the test is skipped
  // instead of failing.
  if (facts.display.empty()) GTEST_SKIP() << "no X display";
  EXPECT_FALSE(facts.wayland_connected);
  // The probed facts must lead to the same typer as the x11 entry in the table.
  EXPECT_EQ(native::session::choose(facts).typer, TyperKind::Xtest);
}

}  // namespace
