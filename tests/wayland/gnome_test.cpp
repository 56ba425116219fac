// Typing in a headless GNOME session (gnome_session.sh: gnome-shell on a virtual monitor, the
// RemoteDesktop portal with its GNOME backend), into native Wayland GTK 3 and Qt windows under
// the us and de layouts: the consent dialog answered once for the held session, the exact text
// read back from the target, the characters outside the layout pasted in their place through
// Mutter's clipboard, the user's clipboard given back, the keys landing in the focused window
// only.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "native/linux/portal/mutter_clipboard.h"
#include "native/linux/portal/remote_desktop.h"
#include "wayland/gnome_session.h"

namespace {

using namespace std::chrono_literals;
using gnome::GnomeSession;
using kde::Child;
using kde::eventually;
using kde::read_file;
using kde::target_command;

struct Case {
  const char* layout;
  const char* target;
  const char* text;
};

class GnomeTyping : public testing::TestWithParam<Case> {};

// Starts the typer of a session that is up, answering its consent dialog as a user would.
tl::expected<std::unique_ptr<portal::RemoteDesktopTyper>, std::string> start_typer(
    const GnomeSession& gnome) {
  const std::size_t dialogs = gnome.dialogs();
  std::optional<tl::expected<std::unique_ptr<portal::RemoteDesktopTyper>, std::string>> typer;
  std::atomic<bool> answered = false;
  std::jthread starting([&] {
    typer = portal::RemoteDesktopTyper::start();
    answered = true;
  });
  bool accepted = gnome::accept_consent(gnome, dialogs, [&] { return answered.load(); });
  starting.join();
  if (!accepted) {
    return tl::unexpected(
        "the consent dialog was not answered: " + read_file(gnome.file("portal-gnome.log")) +
        read_file(gnome.file("shell.log")));
  }
  return std::move(*typer);
}

TEST_P(GnomeTyping, TypesTheExactTextIntoTheFocusedWindowAndGivesTheClipboardBack) {
  GnomeSession gnome(GetParam().layout);
  ASSERT_TRUE(gnome.up()) << read_file(gnome.file("shell.log"));

  // The user's clipboard, owned by another client of mutter.
  auto user = portal::MutterClipboard::open();
  ASSERT_TRUE(user) << user.error();
  ASSERT_TRUE((*user)->own_selections("the user's own clipboard"));

  auto typer = start_typer(gnome);
  ASSERT_TRUE(typer) << typer.error();

  auto other_out = gnome.file("other.txt");
  auto out = gnome.file("target.txt");
  Child other(target_command(GetParam().target, "other", other_out.string()));
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(other_out); }));
  Child target(target_command(GetParam().target, "target", out.string()));
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(out); }));
  ASSERT_TRUE(kde::focus_with_probes(**typer, out))
      << "no key reached the window; the other got \"" << read_file(other_out) << "\"";

  native::TypingTrace trace;
  auto typed = (*typer)->type(GetParam().text, &trace);
  ASSERT_TRUE(typed) << typed.error() << "; the window got \"" << read_file(out) << "\"";
  // The probes that reached the window, then the text.
  std::string text = GetParam().text;
  auto exact = [&] { return kde::probes_then(read_file(out), text); };
  EXPECT_TRUE(eventually(exact, 30s))
      << "got \"" << read_file(out) << "\", want q..q\"" << text << "\"";
  EXPECT_GT(trace.spare_chars, 0u);
  std::string other_text = read_file(other_out);
  EXPECT_TRUE(kde::only_probes(other_text)) << other_text;
  EXPECT_EQ((*user)->clipboard_text(), "the user's own clipboard");
}

INSTANTIATE_TEST_SUITE_P(
    Targets, GnomeTyping,
    testing::Values(Case{"us", "qt", "Hello, World! Café ☃ {x: [1, 2]} ~ 100% \\ | ok"},
                    Case{"de", "gtk", "Café naïve Żółw {x: [1, 2]} ~ 100% € 5 @ \\ | Łódź"}),
    [](const auto& info) { return std::string(info.param.layout) + "_" + info.param.target; });

// A few thousand characters of keys with every level of the layout in short and long runs, into
// a terminal: keys go as fast as the portal takes them, so none may overtake another or its
// Shift and AltGr, and the terminal must keep its connection.
TEST(GnomeLongText, ArrivesWholeAndInOrderInATerminal) {
  GnomeSession gnome("de");
  ASSERT_TRUE(gnome.up()) << read_file(gnome.file("shell.log"));
  auto typer = start_typer(gnome);
  ASSERT_TRUE(typer) << typer.error();
  auto out = gnome.file("target.txt");
  Child target(target_command("foot", "target", out.string()));
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(out); }));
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
  EXPECT_TRUE(eventually(exact, 120s)) << "got \"" << read_file(out) << "\"";
}

}  // namespace
