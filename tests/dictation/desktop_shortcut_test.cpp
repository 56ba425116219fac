// The hotkeys as desktop key bindings: the session kind and GNOME's accelerators as tables, and
// the GNOME shortcut written by the real binary into GSettings (its keyfile backend in a temporary
// HOME, with GNOME's own schemas), read back with gsettings.
#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "dictation/desktop_shortcut.h"
#include "native/desktop.h"
#include "settings/settings.h"
#include "support/app_harness.h"

namespace {

using namespace testsupport;
using dictation::desktop_shortcut::gnome_accelerator;
using native::DesktopKind;
namespace fs = std::filesystem;

// The function takes the values as arguments, so the table needs no change to the test's own
// environment. A type of x11 wins over the display flag, and an empty type leaves the decision to
// that flag. The desktop is a colon-separated list compared by whole names without regard to case:
// ubuntu:GNOME matches and GNOMEish does not.
TEST(DesktopKind, FromTheSessionsEnvironment) {
  struct Case {
    const char* type;
    const char* desktop;
    bool wayland_display;
    DesktopKind kind;
  };
  const Case cases[] = {
      {"x11", "GNOME", false, DesktopKind::X11},
      {"x11", "GNOME", true, DesktopKind::X11},  // XWayland's own variables do not count
      {"", "", false, DesktopKind::X11},
      {"tty", "", false, DesktopKind::X11},
      {"wayland", "GNOME", true, DesktopKind::GnomeWayland},
      {"wayland", "ubuntu:GNOME", true, DesktopKind::GnomeWayland},
      {"wayland", "gnome", true, DesktopKind::GnomeWayland},
      {"wayland", "KDE", true, DesktopKind::KdeWayland},
      {"wayland", "sway", true, DesktopKind::WlrootsWayland},
      {"", "Hyprland", true, DesktopKind::WlrootsWayland},
      {"wayland", "", true, DesktopKind::OtherWayland},
      {"wayland", "GNOMEish", true, DesktopKind::OtherWayland},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(native::desktop_kind_of(c.type, c.desktop, c.wayland_display), c.kind)
        << c.type << " / " << c.desktop;
  }
  // These names leave the process: cmd_desktop_session returns one as its kind, so changing a name
  // changes that answer.
  EXPECT_EQ(native::desktop_kind_name(DesktopKind::GnomeWayland), "gnome-wayland");
  EXPECT_EQ(native::desktop_kind_name(DesktopKind::WlrootsWayland), "wlroots-wayland");
}

// The modifiers come out in a fixed order whatever the chord's text says, letters in lower case
// and other keys by their X keysym names, such as apostrophe for Quote.
TEST(GnomeAccelerator, ChordsGnomeCanBind_AndThoseItCannot) {
  struct Case {
    const char* chord;
    std::optional<std::string> accelerator;
  };
  const Case cases[] = {
      {"Ctrl+Win+Space", "<Control><Super>space"},
      {"Ctrl+Shift+Alt+Win+KeyD", "<Control><Shift><Alt><Super>d"},
      {"Alt+F9", "<Alt>F9"},
      {"Ctrl+Digit5", "<Control>5"},
      {"Ctrl+BracketLeft", "<Control>bracketleft"},
      {"Win+Quote", "<Super>apostrophe"},
      {"Ctrl+Win", std::nullopt},  // modifiers alone
      {"Fn+Space", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto binding = dictation::chord::parse_binding(c.chord);
    // All the chords here are valid bindings, so a missing accelerator comes from the conversion
    // and not from the parser. The assertion also guards the dereference below.
    ASSERT_TRUE(binding) << c.chord;
    EXPECT_EQ(gnome_accelerator(*binding), c.accelerator) << c.chord;
  }
}

TEST(ChordCommand, QuotesThePathForTheShellParser) {
  EXPECT_EQ(dictation::desktop_shortcut::chord_command("/usr/bin/dictora", "toggle"),
            "'/usr/bin/dictora' --chord toggle");
  // Within single quotes the shell leaves $, backquotes and double quotes alone. A single quote
  // cannot stand there, so it closes the string, follows escaped and opens it again: o'neil
  // becomes o'\''neil.
  EXPECT_EQ(
      dictation::desktop_shortcut::chord_command("/home/o'neil/$x `y` \"z\"/dictora", "toggle"),
      "'/home/o'\\''neil/$x `y` \"z\"/dictora' --chord toggle");
}

// ---- through the binary ----

constexpr const char* kMediaKeys = "org.gnome.settings-daemon.plugins.media-keys";
// The application's entry has a fixed path, so writing it again lands on the same entry and cannot
// collide with the numbered ones such as custom0.
constexpr const char* kOurs =
    "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/dictora/";
constexpr const char* kTheirs =
    "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/";

// The schema of a custom key binding is relocatable, meaning it has no path of its own, so
// gsettings needs the path after a colon.
std::string entry_schema(const std::string& path) {
  return std::string(kMediaKeys) + ".custom-keybinding:" + path;
}

class GnomeShortcut : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/share/glib-2.0/schemas/" + std::string(kMediaKeys) + ".gschema.xml"))
      GTEST_SKIP() << "gnome-settings-daemon-common is not installed";
  }

  // gsettings in the HOME's keyfile backend; its output without the trailing line feed.
  std::string gsettings(const std::string& args) const {
    // The keyfile backend prefers XDG_CONFIG_HOME to HOME, so it is unset to keep the test out of
    // the real user's settings. Error output is merged in, so a failing gsettings shows its
    // message in the comparison.
    const std::string command = "env -u XDG_CONFIG_HOME HOME='" + home_.path().string() +
                                "' GSETTINGS_BACKEND=keyfile gsettings " + args + " 2>&1";
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
      char buf[512];
      while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
      ::pclose(p);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // Writes the settings before the launch, since the process takes its hands-free chord from that
  // file, and returns once the socket is up so that a client can connect.
  std::unique_ptr<AppProcess> start(const std::string& hands_free) {
    fs::create_directories(home_.data_dir());
    std::ofstream(home_.data_dir() / ".autostart_initialized") << "1";
    settings::Settings s;
    s.onboarding_done = true;
    s.hotkeys_migrated = true;
    s.hotkey_toggle = hands_free;
    EXPECT_TRUE(settings::save_to(home_.data_dir() / "settings.json", s));
    // The process gets the same backend as gsettings() above, otherwise the two would look at
    // different stores. The session variables make it see GNOME on Wayland wherever the test runs.
    auto app =
        std::make_unique<AppProcess>(home_, Launch{.args = {"--autostart"},
                                                   .env = {{"GSETTINGS_BACKEND", "keyfile"},
                                                           {"XDG_SESSION_TYPE", "wayland"},
                                                           {"XDG_CURRENT_DESKTOP", "GNOME"}}});
    EXPECT_TRUE(app->wait_socket()) << app->stderr_text();
    return app;
  }

  // Lives in the fixture so that it outlasts the process, which each test holds in a local
  // variable.
  TempHome home_;
};

TEST_F(GnomeShortcut, Written_KeepsTheUsersOwn_AndASecondClickAddsNoCopy) {
  // The user's own shortcut, made as GNOME's Settings makes one.
  gsettings(std::string("set ") + kMediaKeys + " custom-keybindings \"['" + kTheirs + "']\"");
  gsettings("set " + entry_schema(kTheirs) + " name 'Terminal'");
  gsettings("set " + entry_schema(kTheirs) + " command 'foot'");
  gsettings("set " + entry_schema(kTheirs) + " binding '<Super>Return'");

  auto app = start("Ctrl+Alt+Win+KeyD");
  auto c = IpcClient::connect(home_.socket_path());
  ASSERT_TRUE(c);
  const Json session = c->ok("cmd_desktop_session");
  EXPECT_EQ(session["kind"], "gnome-wayland");
  // The command holds the path with symbolic links resolved, so the expected one is resolved as
  // well.
  const std::string exe = fs::canonical(app_binary()).string();
  // Ends in a blank because the name of the action, such as toggle, is still to be appended.
  EXPECT_EQ(session["command"], "'" + exe + "' --chord ");

  // Both clicks must give the same answer. The list read below then shows the user's entry first
  // and ours once.
  for (int click = 0; click < 2; ++click) {
    EXPECT_EQ(c->ok("cmd_add_gnome_shortcut"), (Json{{"binding", "<Control><Alt><Super>d"}}));
  }
  EXPECT_EQ(gsettings(std::string("get ") + kMediaKeys + " custom-keybindings"),
            std::string("['") + kTheirs + "', '" + kOurs + "']");
  EXPECT_EQ(gsettings("get " + entry_schema(kOurs) + " name"), "'Dictora'");
  EXPECT_EQ(gsettings("get " + entry_schema(kOurs) + " binding"), "'<Control><Alt><Super>d'");
  // gsettings prints the string quoted in its own way: compare through a shell word.
  EXPECT_EQ(gsettings("get " + entry_schema(kOurs) + " command"),
            "\"'" + exe + "' --chord toggle\"");
  // The list and the entries are stored apart, so the user's entry is checked as well as its place
  // in the list.
  EXPECT_EQ(gsettings("get " + entry_schema(kTheirs) + " command"), "'foot'");
  EXPECT_EQ(gsettings("get " + entry_schema(kTheirs) + " binding"), "'<Super>Return'");
}

// Ctrl+Win is a valid hands-free chord for the application itself, but it has no key and so no
// accelerator.
TEST_F(GnomeShortcut, AModifierOnlyHandsFreeChord_IsRefusedAndNothingWritten) {
  auto app = start("Ctrl+Win");
  auto c = IpcClient::connect(home_.socket_path());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->err("cmd_add_gnome_shortcut"),
            "GNOME cannot bind the hands-free chord \"Ctrl+Win\": choose one with a key besides "
            "Ctrl, Shift, Alt and Win");
  // gsettings prints an empty string array with its type in front, as no element shows it. The
  // list is still at its default in this fresh HOME.
  EXPECT_EQ(gsettings(std::string("get ") + kMediaKeys + " custom-keybindings"), "@as []");
}

}  // namespace
