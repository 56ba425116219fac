// The key tap for real, on a private headless X server: key presses injected with xdotool reach
// the tracker while the typing target has the focus; a chord's key is swallowed from the focused
// window, and replayed to it when the chord is not ours; our own typing is never a hotkey; a
// Unicode text typed into the target arrives exactly.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "dictation/hotkey.h"
#include "dictation/private_desktop.h"
#include "dictation/typing.h"
#include "native/linux/x11_fence.h"
#include "native/typing.h"

namespace {

using dictation::state_machine::Event;
using keys_test::run;
using keys_test::wait_until;
using Events = std::vector<Event>;

std::mutex g_mutex;
std::condition_variable g_cv;
Events g_events;

Events take_events() {
  std::lock_guard lock(g_mutex);
  return std::exchange(g_events, {});
}

// Waits until at least n events have arrived (or the deadline passed) and takes them all.
Events wait_events(std::size_t n) {
  std::unique_lock lock(g_mutex);
  g_cv.wait_for(lock, std::chrono::seconds(10), [&] { return g_events.size() >= n; });
  return std::exchange(g_events, {});
}

keys_test::PrivateDesktop* g_desktop = nullptr;
std::shared_ptr<dictation::hotkey::Hotkeys> g_hotkeys;
std::string g_skip;

class DesktopEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    g_desktop = new keys_test::PrivateDesktop;
    if (!g_desktop->start(KEYS_SOURCE_DIR, &g_skip)) return;
    if (run("command -v xdotool").empty()) {
      g_skip = "xdotool is not installed";
      return;
    }
    g_hotkeys = dictation::hotkey::Hotkeys::create();
    auto ids = g_hotkeys->start("Ctrl+Win", "Ctrl+Win+Space", false, [](Event e) {
      std::lock_guard lock(g_mutex);
      g_events.push_back(e);
      g_cv.notify_all();
    });
    ASSERT_TRUE(ids.has_value());
    ASSERT_TRUE(wait_until([] { return native::x11::keytap_fence_window() != 0; }))
        << "the key tap was not installed";
  }
  void TearDown() override {
    delete g_desktop;
    g_desktop = nullptr;
  }
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new DesktopEnv);

class KeyTapDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_skip.empty()) GTEST_SKIP() << "no headless X desktop: " << g_skip;
    g_hotkeys->suspend(false, dictation::hotkey::now_ms());
    g_hotkeys->rebind_on_main_thread("Ctrl+Win", "Ctrl+Win+Space", false);
    // A round through the tap: the rebind's key grabs are in place once this comes back.
    chord_ctrl_win();
    ASSERT_EQ(wait_events(2), (Events{Event::CtrlWinPress, Event::CtrlWinRelease}));
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    ASSERT_TRUE(target.open(KEYS_X_CLIENT, g_desktop->dir(), info->name()))
        << "the typing target did not get the focus";
  }
  void TearDown() override {
    if (!g_skip.empty()) return;  // skipped: there is no tap to reset
    g_hotkeys->suspend(false, dictation::hotkey::now_ms());
    take_events();
  }
  static void chord_ctrl_win() { run("xdotool keydown ctrl keydown super keyup super keyup ctrl"); }
  static void chord_hands_free() {
    run("xdotool keydown ctrl keydown super key space keyup super keyup ctrl");
  }
  // Marks the end of what the target should have received, and waits for it there.
  bool target_got_marker() {
    run("xdotool key x");
    return wait_until([&] {
      return target.keys().find("\nx\n") != std::string::npos || target.keys().rfind("x\n", 0) == 0;
    });
  }
  static bool has_line(const std::string& lines, const std::string& line) {
    return ("\n" + lines).find("\n" + line + "\n") != std::string::npos;
  }
  keys_test::TargetWindow target;
};

TEST_F(KeyTapDesktop, KeyPresses_ReachTrackerWhileAnotherWindowHasFocus) {
  run("xdotool keydown ctrl keydown super");
  EXPECT_EQ(wait_events(1), Events{Event::CtrlWinPress});
  run("xdotool keyup super keyup ctrl");
  EXPECT_EQ(wait_events(1), Events{Event::CtrlWinRelease});
  EXPECT_EQ(run("xdotool getactivewindow"), target.id());
  run("xdotool keydown ctrl keydown super key a keyup super keyup ctrl");
  EXPECT_EQ(wait_events(3),
            (Events{Event::CtrlWinPress, Event::ChordInterrupted, Event::CtrlWinRelease}));
  ASSERT_TRUE(target_got_marker());
  EXPECT_TRUE(has_line(target.keys(), "a"));  // an interrupting key reaches the application
}

// Window-manager shortcuts on the default chord (Ctrl+Super+Left, Ctrl+Super+D and the like):
// any key pressed during the modifier-only hold interrupts it, keys outside the key table
// included, and still reaches the application. Caps Lock is a lock, no key of a shortcut.
struct HoldKey {
  const char* keysym;
  bool interrupts;
};

TEST_F(KeyTapDesktop, KeyDuringModifierOnlyHold_InterruptsIt) {
  const HoldKey cases[] = {
      {"Left", true},      {"Right", true},     {"Up", true},    {"Down", true},
      {"Escape", true},    {"BackSpace", true}, {"KP_1", true},  {"KP_Enter", true},
      {"KP_Add", true},    {"F13", true},       {"Print", true}, {"Menu", true},
      {"KP_Divide", true}, {"d", true},         {"Home", true},  {"Caps_Lock", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keysym);
    run(std::string("xdotool keydown ctrl keydown super key ") + c.keysym +
        " keyup super keyup ctrl");
    const Events expected =
        c.interrupts ? Events{Event::CtrlWinPress, Event::ChordInterrupted, Event::CtrlWinRelease}
                     : Events{Event::CtrlWinPress, Event::CtrlWinRelease};
    EXPECT_EQ(wait_events(expected.size()), expected);
    EXPECT_TRUE(wait_until([&] { return has_line(target.keys(), c.keysym); })) << target.keys();
    if (std::string(c.keysym) == "Caps_Lock") run("xdotool key Caps_Lock");  // unlocked again
    take_events();
  }
}

TEST_F(KeyTapDesktop, ChordKey_IsSwallowedFromTheFocusedWindow) {
  chord_hands_free();
  EXPECT_EQ(wait_events(3), (Events{Event::CtrlWinPress, Event::SpacePressWhileCtrlWinHeld,
                                    Event::CtrlWinRelease}));
  ASSERT_TRUE(target_got_marker());
  const auto keys = target.keys();
  EXPECT_TRUE(has_line(keys, "Super_L")) << keys;  // modifiers are observed, never taken
  EXPECT_FALSE(has_line(keys, "space")) << keys;
}

TEST_F(KeyTapDesktop, ChordKeyHeld_ItsRepeatsAreSwallowedToo) {
  run("xdotool keydown ctrl keydown super keydown space sleep 1 keyup space keyup super keyup "
      "ctrl");
  EXPECT_EQ(wait_events(3), (Events{Event::CtrlWinPress, Event::SpacePressWhileCtrlWinHeld,
                                    Event::CtrlWinRelease}));
  ASSERT_TRUE(target_got_marker());
  EXPECT_FALSE(has_line(target.keys(), "space")) << target.keys();
  // The keyboard is free again: the next chord works as before.
  chord_ctrl_win();
  EXPECT_EQ(wait_events(2), (Events{Event::CtrlWinPress, Event::CtrlWinRelease}));
}

TEST_F(KeyTapDesktop, ChordKey_IsReplayedWhenHotkeysArePaused) {
  g_hotkeys->suspend(true, dictation::hotkey::now_ms());
  chord_hands_free();
  ASSERT_TRUE(target_got_marker());
  EXPECT_TRUE(has_line(target.keys(), "space")) << target.keys();
  g_hotkeys->suspend(false, dictation::hotkey::now_ms());
  EXPECT_TRUE(take_events().empty());
}

TEST_F(KeyTapDesktop, ChordKey_IsReplayedWhenTheChordDoesNotMatch) {
  // Ctrl+Win+A+Space is no chord of ours: Space goes through to the focused window.
  run("xdotool keydown ctrl keydown super keydown a key space keyup a keyup super keyup ctrl");
  EXPECT_EQ(wait_events(3),
            (Events{Event::CtrlWinPress, Event::ChordInterrupted, Event::CtrlWinRelease}));
  ASSERT_TRUE(target_got_marker());
  EXPECT_TRUE(has_line(target.keys(), "space")) << target.keys();
}

TEST_F(KeyTapDesktop, OwnTyping_IsNeverTakenAsHotkey) {
  // Typing "A" presses Shift and the A key: exactly this hands-free chord.
  g_hotkeys->rebind_on_main_thread("", "Shift+KeyA", false);
  auto typed = dictation::typing::type_string("AaAA");
  ASSERT_TRUE(typed.has_value()) << typed.error();
  ASSERT_TRUE(wait_until([&] { return target.text() == "AaAA"; })) << target.text();
  // The same chord from outside our typing is a hotkey, and swallowed.
  run("xdotool key shift+a");
  EXPECT_EQ(wait_events(1), Events{Event::SpacePressWhileCtrlWinHeld});
  ASSERT_TRUE(target_got_marker());
  EXPECT_EQ(target.text(), "AaAAx");
}

TEST_F(KeyTapDesktop, UnicodeText_ArrivesExactly) {
  const std::string text = "Café naïve — 日本語のテキスト, Ünïcödé ß € ñ 한국어 😀 done.";
  auto typed = dictation::typing::type_string(text);
  ASSERT_TRUE(typed.has_value()) << typed.error();
  EXPECT_TRUE(wait_until([&] { return target.text() == text; })) << target.text() << "\nkeys:\n"
                                                                 << target.keys();
  EXPECT_TRUE(take_events().empty());
}

// Characters keep their spare keys between calls; a second text reuses and rebinds them.
TEST_F(KeyTapDesktop, UnicodeTexts_InSuccessiveCalls_ArriveExactly) {
  const std::string first = "déjà vu — 東京 Ärger";
  const std::string second = " Ärger in 東京, déjà — ça va? 北京 ÉÈ";
  for (const auto& t : {first, second}) {
    auto typed = dictation::typing::type_string(t);
    ASSERT_TRUE(typed.has_value()) << typed.error();
  }
  EXPECT_TRUE(wait_until([&] { return target.text() == first + second; }))
      << target.text() << "\nkeys:\n"
      << target.keys();
}

// A text with more characters outside the layout than there are spare keys: the keys are bound
// again part-way through, each once the keys typed on it were read, and the text still arrives
// exactly, in one call.
TEST_F(KeyTapDesktop, TextWithMoreCharactersThanSpareKeys_ArrivesExactly) {
  std::string text;
  for (char32_t cp = 0x4E00; cp < 0x4E00 + 60; ++cp) {  // sixty CJK ideographs, each a key
    text += static_cast<char>(0xE0 | (cp >> 12));
    text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (cp & 0x3F));
    if (cp % 7 == 0) text += " and ";
  }
  text += " — déjà ÉTÉ.";
  native::Typer typer;
  native::TypingTrace trace;
  auto typed = typer.type(text, &trace);
  ASSERT_TRUE(typed.has_value()) << typed.error();
  EXPECT_TRUE(wait_until([&] { return target.text() == text; }))
      << target.text() << "\n"
      << trace.rebinds << " batches of " << trace.mapping_changes << " mapping requests, waits "
      << trace.settle_ms << " ms";
}

// Caps Lock would turn letters (and the spare keys' characters) to capitals: it is lifted while
// typing and locked again afterwards.
TEST_F(KeyTapDesktop, CapsLockOn_TextArrivesAsWritten_AndStaysLocked) {
  run("xdotool key Caps_Lock");
  ASSERT_NE(run("xset q | grep -o 'Caps Lock: *on'"), "") << "Caps Lock did not lock";
  const std::string text = "Mixed Case, é É ü Ü ß — done.";
  auto typed = dictation::typing::type_string(text);
  const std::string caps_after = run("xset q | grep -o 'Caps Lock: *on'");
  run("xdotool key Caps_Lock");
  ASSERT_TRUE(typed.has_value()) << typed.error();
  EXPECT_TRUE(wait_until([&] { return target.text() == text; })) << target.text();
  EXPECT_NE(caps_after, "") << "Caps Lock was left unlocked";
}

// The spare keys a text was typed on stay bound for the next text (no new binding for the same
// characters) and are given back to the keyboard map when the typer goes.
TEST_F(KeyTapDesktop, SpareKeys_StayBoundBetweenTexts_AndAreGivenBackWhenTheTyperGoes) {
  const auto bound_keys = [] { return run("xmodmap -pke | grep -cw -e eacute -e EuroSign"); };
  ASSERT_EQ(bound_keys(), "0") << "the layout already has these keys";
  {
    native::Typer typer;
    native::TypingTrace first, second;
    ASSERT_TRUE(typer.type("café 5 €", &first).has_value());
    ASSERT_TRUE(typer.type(" CAFÉ 6 €", &second).has_value());
    EXPECT_TRUE(wait_until([&] { return target.text() == "café 5 € CAFÉ 6 €"; })) << target.text();
    EXPECT_EQ(first.rebinds, 1u);
    EXPECT_EQ(second.rebinds, 0u) << "the kept keys were bound again";
    EXPECT_EQ(second.spare_chars, 2u);
    EXPECT_EQ(bound_keys(), "2") << run("xmodmap -pke | grep -w -e eacute -e EuroSign");
  }
  EXPECT_EQ(bound_keys(), "0") << run("xmodmap -pke | grep -w -e eacute -e EuroSign");
}

}  // namespace
