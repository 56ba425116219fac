// Typing and the push-to-talk chord in a headless KDE Plasma session (kde_session.sh: KWin on a
// virtual output, the RemoteDesktop portal with its KDE backend, a private session bus), into
// native Wayland GTK 3 and Qt windows under the us and de layouts: the exact text read back from
// the target, the characters outside the layout pasted in their place, the user's clipboard given
// back, the keys landing in the focused window only; and KGlobalAccel's press and release.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "native/linux/portal/kglobalaccel.h"
#include "native/linux/portal/remote_desktop.h"
#include "native/linux/portal/wayland_seat.h"
#include "wayland/kde_session.h"
#include "wayland/typing_case.h"

namespace {

using namespace std::chrono_literals;
using kde::Child;
using kde::env;
using kde::eventually;
using kde::KdeSession;
using kde::read_file;

struct Case {
  const char* layout;
  const char* target;
  const char* text;
  unsigned active_layout = 0;  // of the layouts listed, the one switched to before typing
};

class KdeTyping : public testing::TestWithParam<Case> {};

TEST_P(KdeTyping, TypesTheExactTextIntoTheFocusedWindowAndGivesTheClipboardBack) {
  KdeSession kde(GetParam().layout);
  ASSERT_TRUE(kde.up()) << read_file(kde.file("kwin.log"));

  // The user's clipboard, owned by another client.
  auto user = portal::WaylandSeat::connect();
  ASSERT_TRUE(user) << user.error();
  ASSERT_TRUE((*user)->own_selections(typing_case::kUserClipboard));

  if (GetParam().active_layout > 0) {
    std::string set =
        "dbus-send --session --print-reply --dest=org.kde.keyboard /Layouts "
        "org.kde.KeyboardLayouts.setLayout uint32:" +
        std::to_string(GetParam().active_layout) + " >/dev/null";
    ASSERT_EQ(std::system(set.c_str()), 0);
  }
  auto typer = portal::RemoteDesktopTyper::start();
  ASSERT_TRUE(typer) << typer.error();
  typing_case::expect_typed_exactly(**typer, kde, GetParam().target, GetParam().text, **user);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, KdeTyping,
    testing::Values(Case{"us", "gtk", "Hello, World! Café ☃ {x: [1, 2]} ~ 100% \\ | ok"},
                    Case{"us", "qt", "Hello, World! Café ☃ {x: [1, 2]} ~ 100% \\ | ok"},
                    Case{"de", "gtk", "Łódź naïve Żółw {x: [1, 2]} ~ 100% € 5 @ \\ | ok"},
                    Case{"de", "qt", "Łódź naïve Żółw {x: [1, 2]} ~ 100% € 5 @ \\ | ok"},
                    Case{"us,de", "gtk", "Łódź naïve Żółw {x: [1, 2]} ~ 100% € 5 @ \\ | ok", 1}),
    [](const auto& info) {
      std::string name = std::string(info.param.layout) + "_" + info.param.target;
      std::replace(name.begin(), name.end(), ',', '_');
      return name;
    });

TEST(KdeChord, KGlobalAccelSendsThePressAndTheReleaseOfTheChord) {
  KdeSession kde("us");
  ASSERT_TRUE(kde.up()) << read_file(kde.file("kwin.log"));
  std::mutex m;
  std::vector<bool> seen;
  auto chords = portal::KGlobalAccelChords::start(
      portal::Chord{portal::Chord::kCtrl | portal::Chord::kAlt, 'D'}, [&](bool pressed) {
        std::lock_guard lock(m);
        seen.push_back(pressed);
      });
  ASSERT_TRUE(chords) << chords.error();
  // Ctrl, Alt and D down, held, then up.
  Child keys({"/usr/bin/python3", env("WAYLAND_TESTS") + "/portal_keys.py", "29:1", "56:1", "32:1",
              "32:0", "56:0", "29:0"});
  EXPECT_EQ(keys.wait(), 0);
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(m);
    return !seen.empty() && !seen.back();
  }));
  std::lock_guard lock(m);
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(seen.front());
  EXPECT_FALSE(seen.back());
}

}  // namespace
