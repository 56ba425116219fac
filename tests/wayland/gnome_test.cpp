// Typing in a headless GNOME session (gnome_session.sh: gnome-shell on a virtual monitor, the
// RemoteDesktop portal with its GNOME backend), under the us and de layouts, into native Wayland
// windows of each kind in one session: a VTE terminal (named a terminal by the accessibility
// bus: Ctrl+Shift+V), foot (not on the bus: the terminals' keys, tried first), a GTK 3 window
// (accessible, no terminal: Ctrl+V) and a Qt one (not on the bus as GNOME starts it: Ctrl+V once
// the terminals' keys were not read). The consent dialog is answered once for the held session;
// each window gets the exact text (the characters outside the layout pasted in their place
// through Mutter's clipboard), the user's clipboard comes back, and the keys land in the focused
// window only.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "native/linux/portal/accessible_focus.h"
#include "native/linux/portal/mutter_clipboard.h"
#include "native/linux/portal/remote_desktop.h"
#include "wayland/gnome_session.h"
#include "wayland/typing_case.h"

namespace {

using namespace std::chrono_literals;
using gnome::GnomeSession;
using kde::read_file;

const std::string kText = "Café naïve Żółw {x: [1, 2]} ~ 100% € 5 @ \\ | Łódź";

using Window = portal::FocusedWindow;

struct Target {
  const char* kind;
  Window seen_as;  // what the accessibility bus tells of it once it has the focus
};

struct Case {
  const char* layout;
  std::vector<Target> targets;
};

class GnomeTyping : public testing::TestWithParam<Case> {};

TEST_P(GnomeTyping, TypesTheExactTextIntoEachKindOfWindowAndGivesTheClipboardBack) {
  GnomeSession gnome(GetParam().layout);
  ASSERT_TRUE(gnome.up()) << read_file(gnome.file("shell.log"));

  // The user's clipboard, owned by another client of mutter.
  auto user = portal::MutterClipboard::open();
  ASSERT_TRUE(user) << user.error();
  ASSERT_TRUE((*user)->own_selections(typing_case::kUserClipboard));

  const std::size_t dialogs = gnome.dialogs();
  std::optional<tl::expected<std::unique_ptr<portal::RemoteDesktopTyper>, std::string>> typer;
  std::atomic<bool> answered = false;
  std::jthread starting([&] {
    typer = portal::RemoteDesktopTyper::start();
    answered = true;
  });
  EXPECT_TRUE(gnome::accept_consent(gnome, dialogs, [&] { return answered.load(); }))
      << read_file(gnome.file("portal-gnome.log")) << read_file(gnome.file("shell.log"));
  starting.join();
  ASSERT_TRUE(*typer) << typer->error();

  portal::AccessibleFocus focus;
  for (const auto& target : GetParam().targets) {
    typing_case::expect_typed_exactly(***typer, gnome, target.kind, kText, **user, [&] {
      EXPECT_TRUE(kde::eventually([&] { return focus.focused_window() == target.seen_as; }, 10s))
          << target.kind << " is seen as " << static_cast<int>(focus.focused_window());
    });
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, GnomeTyping,
    testing::Values(
        Case{"us", {{"foot", Window::Unknown}, {"vte", Window::Terminal}, {"qt", Window::Unknown}}},
        Case{"de", {{"foot", Window::Unknown}, {"gtk", Window::Other}}}),
    [](const auto& info) { return std::string(info.param.layout); });

}  // namespace
