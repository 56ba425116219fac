// Typing in a headless GNOME session (gnome_session.sh: gnome-shell on a virtual monitor, the
// RemoteDesktop portal with its GNOME backend), under the us and de layouts, into native Wayland
// windows of each kind in one session: a VTE terminal (named a terminal by the accessibility
// bus: Ctrl+Shift+V), foot (not on the bus: the terminals' keys, tried first), a GTK 3 window
// (accessible, no terminal: Ctrl+V) and a Qt one (not on the bus as GNOME starts it: Ctrl+V once
// the terminals' keys were not read), and into xterm, an X11 window through XWayland, which
// pastes from no selection the portal's path has: it gets XTest on XWayland. The consent dialog
// is answered once for the held session; each window gets the exact text (in the Wayland windows
// the characters outside the layout pasted in their place through Mutter's clipboard), the
// user's clipboard comes back, and the keys land in the focused window only.
#include <gtest/gtest.h>

#include <vector>

#include "native/linux/portal/accessible_focus.h"
#include "native/linux/portal/mutter_clipboard.h"
#include "native/linux/portal/remote_desktop.h"
#include "native/linux/x11/xwayland_focus.h"
#include "wayland/gnome_session.h"
#include "wayland/gnome_typer.h"
#include "wayland/typing_case.h"

namespace {

using namespace std::chrono_literals;
using gnome::GnomeSession;
using kde::read_file;

const std::string kText = "Café naïve Żółw {x: [1, 2]} ~ 100% € 5 @ \\ | Łódź";

using Window = portal::FocusedWindow;

struct Target {
  const char* kind;
  Window seen_as;    // what the accessibility bus tells of it once it has the focus
  bool x11 = false;  // through XWayland, whose _NET_ACTIVE_WINDOW then names it
};

struct Case {
  const char* layout;
  std::vector<Target> targets;
};

class GnomeTyping : public testing::TestWithParam<Case> {};

TEST_P(GnomeTyping, TypesTheExactTextIntoEachKindOfWindowAndGivesTheClipboardBack) {
  GnomeSession gnome(GetParam().layout);
  ASSERT_TRUE(gnome.up()) << gnome.report();

  // The user's clipboard, owned by another client of mutter.
  auto user = portal::MutterClipboard::open();
  ASSERT_TRUE(user) << user.error();
  ASSERT_TRUE((*user)->own_selections(typing_case::kUserClipboard));

  auto typer = gnome::start_typer(gnome);
  ASSERT_TRUE(typer) << typer.error();

  portal::AccessibleFocus focus;
  for (const auto& target : GetParam().targets) {
    typing_case::expect_typed_exactly(**typer, gnome, target.kind, kText, **user, [&] {
      EXPECT_TRUE(kde::eventually([&] { return focus.focused_window() == target.seen_as; }, 10s))
          << target.kind << " is seen as " << static_cast<int>(focus.focused_window());
      EXPECT_EQ(native::x11::xwayland_window_focused(), target.x11) << target.kind;
    });
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, GnomeTyping,
                         testing::Values(Case{"us",
                                              {{"foot", Window::Unknown},
                                               {"vte", Window::Terminal},
                                               {"qt", Window::Unknown},
                                               {"xterm", Window::Unknown, true}}},
                                         Case{"de",
                                              {{"foot", Window::Unknown},
                                               {"gtk", Window::Other},
                                               {"xterm", Window::Unknown, true}}}),
                         [](const auto& info) { return std::string(info.param.layout); });

// A few thousand characters of keys with every level of the layout in short and long runs, into
// a terminal: keys go as fast as the portal takes them, so none may overtake another or its
// Shift and AltGr, and the terminal must keep its connection.
TEST(GnomeLongText, ArrivesWholeAndInOrderInATerminal) {
  GnomeSession gnome("de");
  ASSERT_TRUE(gnome.up()) << gnome.report();
  auto typer = gnome::start_typer(gnome);
  ASSERT_TRUE(typer) << typer.error();
  auto out = gnome.file("target.txt");
  auto target = kde::open_window("foot", "target", out);
  ASSERT_TRUE(target) << "the target window did not start";
  ASSERT_TRUE(kde::focus_with_probes(**typer, out)) << "no key reached the terminal";

  std::string text;
  while (text.size() < 3000) {
    text +=
        "Der Zug nach ZÜRICH fährt um 10:45 ab; Preis: 12,50 € {Gleis [7]} @Bahn \\ | ~ "
        "ÄÖÜ äöü ß Łeba? Ja! ";
  }
  auto typed = (*typer)->type(text);
  ASSERT_TRUE(typed) << typed.error();
  auto exact = [&] { return kde::probes_then(read_file(out), text); };
  EXPECT_TRUE(kde::eventually(exact, 120s)) << "got \"" << read_file(out) << "\"";
}

}  // namespace
