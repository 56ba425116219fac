/*
 * Checks how binding texts become modifier bits plus an optional virtual-key code, and how a
 * tracker turns presses and releases into events. The parsing tests come first, because the
 * tracker tests build their bindings from the same texts. Then come the tables between key names,
 * codes and native keys, which must agree with each other. The tracker tests feed one input at a
 * time with a clock value in milliseconds and look at the events returned and at whether the input
 * is swallowed. The tracker keeps its state between calls, so the order of the calls within a test
 * matters.
 */
#include <gtest/gtest.h>

#include <set>

#include "dictation/chord.h"
#include "settings/settings.h"

namespace {

using dictation::chord::Binding;
using dictation::chord::KeyInput;
using dictation::state_machine::Event;
using Events = std::vector<Event>;

struct ParseCase {
  const char* text;
  // No value means the text is refused. That differs from a Binding whose key is empty, which is a
  // valid chord of modifiers alone.
  std::optional<Binding> want;
};

class ParseBinding : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseBinding, GivesTheExpectedBinding) {
  const auto& c = GetParam();
  // One comparison covers both suites, since a refused text equals an empty optional. The quotes
  // in the message make leading and trailing blanks visible.
  EXPECT_EQ(dictation::chord::parse_binding(c.text), c.want) << '"' << c.text << '"';
}

// These stay constexpr because C | M is promoted to int, and only a constant that fits may go into
// a narrower field within braces.
constexpr std::uint8_t C = dictation::chord::kCtrl, S = dictation::chord::kShift,
                       A = dictation::chord::kAlt, M = dictation::chord::kCmd,
                       F = dictation::chord::kFn;

// Blanks around a name and an empty part between two pluses are skipped, and the order of the
// modifiers does not matter. Win, Super, Meta, Command and Cmd set the same bit, so
// Meta+Command+Cmd+Alt is M | A. Fn alone is enough for a chord, and so is a lone key such as F12,
// whose code is 0x70 + 11 = 0x7B.
INSTANTIATE_TEST_SUITE_P(
    Good, ParseBinding,
    ::testing::Values(
        ParseCase{"Fn", Binding{F, {}}}, ParseCase{"Fn+Space", Binding{F, 0x20}},
        ParseCase{"Fn + Space", Binding{F, 0x20}}, ParseCase{" Ctrl + Win ", Binding{C | M, {}}},
        ParseCase{"Ctrl+Win", Binding{C | M, {}}},
        ParseCase{"Ctrl+Win+Space", Binding{C | M, 0x20}}, ParseCase{"F12", Binding{0, 0x7B}},
        ParseCase{"F1", Binding{0, 0x70}}, ParseCase{"Control+Shift", Binding{C | S, {}}},
        ParseCase{"Super+Shift+Digit5", Binding{S | M, 0x35}},
        ParseCase{"Alt+KeyS", Binding{A, 0x53}},
        ParseCase{"Meta+Command+Cmd+Alt", Binding{M | A, {}}},
        ParseCase{"Ctrl++Shift", Binding{C | S, {}}},
        ParseCase{"Shift+BracketRight", Binding{S, 0xDD}}, ParseCase{"CapsLock", Binding{0, 0x14}},
        ParseCase{"Ctrl+Pause", Binding{C, 0x13}}, ParseCase{"ScrollLock", Binding{0, 0x91}},
        ParseCase{"Fn+Shift+Quote", Binding{F | S, 0xDE}}));

// One modifier other than Fn is too little, and two names of the same bit count once, so Cmd+Win
// and Control+Ctrl fail like Alt does. A chord holds at most one key, with no modifier after it.
// Names are case-sensitive, and keys without a code, such as Escape or F13, make the whole text
// invalid.
INSTANTIATE_TEST_SUITE_P(
    Bad, ParseBinding,
    ::testing::Values(ParseCase{"", {}}, ParseCase{"+", {}}, ParseCase{" + ", {}},
                      ParseCase{"Alt", {}}, ParseCase{"Cmd+Win", {}}, ParseCase{"Control+Ctrl", {}},
                      ParseCase{"Ctrl++", {}}, ParseCase{"Ctrl+KeyA+Shift", {}},
                      ParseCase{"KeyA+KeyB", {}}, ParseCase{"ArrowUp", {}}, ParseCase{"F13", {}},
                      ParseCase{"F0", {}}, ParseCase{"F", {}}, ParseCase{"ctrl+KeyA", {}},
                      ParseCase{"Ctrl+Keya", {}}, ParseCase{"Escape", {}},
                      ParseCase{"Ctrl+Backspace", {}}, ParseCase{"Numpad1", {}},
                      ParseCase{"CTRL+Shift", {}}));

// Ties the default settings to the parser: a default it refuses would leave a new user without
// that hotkey. The toggle is the push-to-talk chord plus Space, which the tracker has to tell
// apart.
TEST(NativeDefaults, ParseAsModifierChordAndKeyChord) {
  // The parentheses around the Binding keep the comma in its braces from splitting the macro's
  // arguments.
  EXPECT_EQ(dictation::chord::parse_binding(settings::kDefaultPushToTalk), (Binding{C | M, {}}));
  EXPECT_EQ(dictation::chord::parse_binding(settings::kDefaultToggle), (Binding{C | M, 0x20}));
}

TEST(VkForCode, NamesAndRanges) {
  EXPECT_EQ(dictation::chord::vk_for_code("KeyA"), 0x41);
  EXPECT_EQ(dictation::chord::vk_for_code("KeyZ"), 0x5A);
  EXPECT_EQ(dictation::chord::vk_for_code("Digit0"), 0x30);
  EXPECT_EQ(dictation::chord::vk_for_code("Digit9"), 0x39);
  // Function keys count up from F1 at 0x70, so F10 is 0x70 + 9 = 0x79. Letters and digits have
  // their ASCII codes.
  EXPECT_EQ(dictation::chord::vk_for_code("F10"), 0x79);
  EXPECT_EQ(dictation::chord::vk_for_code("Backquote"), 0xC0);
  EXPECT_EQ(dictation::chord::vk_for_code("Enter"), 0x0D);
  // F-1 and F+1 would slip through a number parser that takes a sign. KeyAB and Digit10 have one
  // character too many, and Key has none after its prefix.
  for (const char* none : {"ArrowLeft", "Escape", "Backspace", "Numpad0", "F13", "F-1", "F+1",
                           "Key", "KeyAB", "Digit10", "space"})
    EXPECT_FALSE(dictation::chord::vk_for_code(none)) << none;
}

// Every named key has the virtual-key code of the binding name it is named after, and each
// code belongs to one key.
TEST(VkForKey, NamedKeysMatchTheirBindingNames) {
  using native::Key;
  struct Case {
    Key key;
    const char* code;
  };
  const Case cases[] = {
      {Key::A, "KeyA"},
      {Key::Z, "KeyZ"},
      {Key::Digit0, "Digit0"},
      {Key::Digit5, "Digit5"},
      {Key::Digit6, "Digit6"},
      {Key::Digit9, "Digit9"},
      {Key::F1, "F1"},
      {Key::F3, "F3"},
      {Key::F12, "F12"},
      {Key::Tab, "Tab"},
      {Key::Enter, "Enter"},
      {Key::Space, "Space"},
      {Key::PageUp, "PageUp"},
      {Key::PageDown, "PageDown"},
      {Key::End, "End"},
      {Key::Home, "Home"},
      {Key::Insert, "Insert"},
      {Key::Delete, "Delete"},
      {Key::Semicolon, "Semicolon"},
      {Key::Equal, "Equal"},
      {Key::Comma, "Comma"},
      {Key::Minus, "Minus"},
      {Key::Period, "Period"},
      {Key::Slash, "Slash"},
      {Key::Backquote, "Backquote"},
      {Key::BracketLeft, "BracketLeft"},
      {Key::Backslash, "Backslash"},
      {Key::BracketRight, "BracketRight"},
      {Key::Quote, "Quote"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dictation::chord::vk_for_key(c.key), dictation::chord::vk_for_code(c.code)) << c.code;
    // A name added to the table must have a code, since the optional is dereferenced here.
    EXPECT_EQ(dictation::chord::key_for_vk(*dictation::chord::vk_for_code(c.code)), c.key)
        << c.code;
  }
  EXPECT_EQ(dictation::chord::vk_for_key(Key::A), 0x41);
  EXPECT_EQ(dictation::chord::vk_for_key(Key::Space), 0x20);
  EXPECT_EQ(dictation::chord::vk_for_key(Key::Insert), 0x2D);
  EXPECT_EQ(dictation::chord::vk_for_key(Key::Delete), 0x2E);
  EXPECT_EQ(dictation::chord::vk_for_key(Key::Unnamed), std::nullopt);
  EXPECT_EQ(dictation::chord::vk_for_key(static_cast<Key>(999)), std::nullopt);
  // Walks the enum by number, gaps included. The round trip checks just the values that have a
  // code, so the count is what notices a key that lost its own. A new key with a code changes both
  // totals, and one numbered 400 or above would lie outside the loop.
  int mapped = 0;
  std::set<std::uint16_t> codes;
  for (int k = 0; k < 400; ++k) {
    if (auto vk = dictation::chord::vk_for_key(static_cast<Key>(k))) {
      ++mapped;
      codes.insert(*vk);
      EXPECT_EQ(dictation::chord::key_for_vk(*vk), static_cast<Key>(k));
    }
  }
  EXPECT_EQ(mapped, 68);
  EXPECT_EQ(codes.size(), 68u);
  // Bindable names no key of the tap reports.
  for (const char* never : {"Pause", "CapsLock", "ScrollLock"})
    EXPECT_EQ(dictation::chord::key_for_vk(*dictation::chord::vk_for_code(never)), std::nullopt)
        << never;
}

// A tracker fed by name: "+Ctrl" press, "-Ctrl" release, "+K:0x20" key press.
class TrackerTest : public ::testing::Test {
 protected:
  // An empty text parses to no binding, which is how a test leaves one of the two chords unbound.
  // Assigning a new tracker also drops whatever the old one held.
  void make(const char* ptt, const char* hf, bool double_tap) {
    t = dictation::chord::Tracker(dictation::chord::parse_binding(ptt),
                                  dictation::chord::parse_binding(hf), double_tap);
  }
  // Calls that leave out the time all happen at 1000, so a hold between them lasts 0 ms. With
  // double_tap on that would be a tap, so a test that wants a plain release must pass times or
  // turn double_tap off.
  dictation::chord::KeyOutcome mod(std::uint8_t bit, bool down, std::uint64_t now = 1000) {
    return t.on_key(KeyInput::modifier(bit), down, now);
  }
  dictation::chord::KeyOutcome key(std::uint16_t vk, bool down, std::uint64_t now = 1000) {
    return t.on_key(KeyInput::key(vk), down, now);
  }
  dictation::chord::Tracker t;
};

// The limit is exclusive: 2249 - 2000 = 249 ms is a tap, while 3250 - 3000 = 250 ms is already a
// plain release.
TEST_F(TrackerTest, FnTap_GivesTapReleaseUnder250ms_ElseRelease) {
  make("Fn", "Fn+Space", true);
  auto press = mod(F, true, 1000);
  EXPECT_EQ(press.events, Events{Event::CtrlWinPress});
  EXPECT_FALSE(press.swallow);
  EXPECT_EQ(mod(F, false, 1100).events, Events{Event::TapRelease});
  mod(F, true, 2000);
  EXPECT_EQ(mod(F, false, 2249).events, Events{Event::TapRelease});
  mod(F, true, 3000);
  EXPECT_EQ(mod(F, false, 3250).events, Events{Event::CtrlWinRelease});
  mod(F, true, 4000);
  EXPECT_EQ(mod(F, false, 4300).events, Events{Event::CtrlWinRelease});
}

// Without double tap even a hold of 50 ms ends as a plain release.
TEST_F(TrackerTest, DoubleTapOff_AlwaysRelease) {
  make("Fn", "Fn+Space", false);
  mod(F, true, 1000);
  EXPECT_EQ(mod(F, false, 1050).events, Events{Event::CtrlWinRelease});
}

// The times are unsigned, so a bare 4000 - 5000 would wrap to a huge hold and give CtrlWinRelease
// instead of a tap.
TEST_F(TrackerTest, ClockBackwards_CountsAsZeroHold) {
  make("Fn", "", true);
  mod(F, true, 5000);
  EXPECT_EQ(mod(F, false, 4000).events, Events{Event::TapRelease});
}

TEST_F(TrackerTest, HandsFreeWhileHoldingPushToTalk_SwallowsSpace_ReleaseNotATap) {
  make("Fn", "Fn+Space", true);
  EXPECT_EQ(mod(F, true, 1000).events, Events{Event::CtrlWinPress});
  auto space = key(0x20, true, 1010);
  EXPECT_EQ(space.events, Events{Event::SpacePressWhileCtrlWinHeld});
  EXPECT_TRUE(space.swallow);
  // Auto-repeat brings more presses without a release between them. They give no second event but
  // must still be swallowed, like the first press and the release.
  auto repeat = key(0x20, true, 1040);
  EXPECT_TRUE(repeat.events.empty());
  EXPECT_TRUE(repeat.swallow);
  auto up = key(0x20, false, 1050);
  EXPECT_TRUE(up.events.empty());
  EXPECT_TRUE(up.swallow);
  // The hold lasted just 60 ms, but the hands-free press during it rules out a tap.
  EXPECT_EQ(mod(F, false, 1060).events, Events{Event::CtrlWinRelease});
}

TEST_F(TrackerTest, OtherKeyDuringHold_InterruptsOnce_AndPasses) {
  make("Fn", "Fn+Space", true);
  mod(F, true, 1000);
  auto a = key(0x41, true, 1010);
  EXPECT_EQ(a.events, Events{Event::ChordInterrupted});
  EXPECT_FALSE(a.swallow);
  EXPECT_TRUE(key(0x41, false, 1020).events.empty());
  // The hold is already marked as interrupted, so the second foreign key gives no event. The
  // release after 50 ms is no tap for the same reason.
  auto b = key(0x42, true, 1030);
  EXPECT_TRUE(b.events.empty());
  EXPECT_FALSE(b.swallow);
  key(0x42, false, 1040);
  EXPECT_EQ(mod(F, false, 1050).events, Events{Event::CtrlWinRelease});
}

// The key of the chord is swallowed from its press to its release, while Alt goes through both
// ways. The release comes at 1400, 400 ms after the press, so that it is no tap although
// double_tap is on.
TEST_F(TrackerTest, KeyChord_SwallowsKeyRepeatsAndRelease_ModifierPasses) {
  make("Alt+KeyS", "Alt+KeyD", true);
  auto alt = mod(A, true);
  EXPECT_TRUE(alt.events.empty());
  EXPECT_FALSE(alt.swallow);
  auto s = key(0x53, true);
  EXPECT_EQ(s.events, Events{Event::CtrlWinPress});
  EXPECT_TRUE(s.swallow);
  EXPECT_TRUE(key(0x53, true).swallow);
  auto up = key(0x53, false, 1400);
  EXPECT_TRUE(up.swallow);
  EXPECT_EQ(up.events, Events{Event::CtrlWinRelease});
  EXPECT_FALSE(mod(A, false).swallow);
}

// The chord is complete once all its parts are down, in whichever order. The press of S went
// through because nothing matched yet; its release ends the chord and is swallowed.
TEST_F(TrackerTest, KeyBeforeModifier_StillMatches_OnlyReleaseSwallowed) {
  make("Alt+KeyS", "", false);
  auto s = key(0x53, true);
  EXPECT_TRUE(s.events.empty());
  EXPECT_FALSE(s.swallow);
  EXPECT_EQ(mod(A, true).events, Events{Event::CtrlWinPress});
  auto up = key(0x53, false);
  EXPECT_TRUE(up.swallow);
  EXPECT_EQ(up.events, Events{Event::CtrlWinRelease});
}

// The first part to go up ends the chord, so the second release finds nothing left to end.
TEST_F(TrackerTest, ModifierChord_ReleasingOnePartEndsIt) {
  make("Ctrl+Win", "Ctrl+Win+Space", false);
  EXPECT_TRUE(mod(C, true).events.empty());
  EXPECT_EQ(mod(M, true).events, Events{Event::CtrlWinPress});
  EXPECT_EQ(mod(C, false).events, Events{Event::CtrlWinRelease});
  EXPECT_TRUE(mod(M, false).events.empty());
}

// Shift interrupts the hold without ending it: its own release gives nothing, and the chord lasts
// until one of its two modifiers goes up.
TEST_F(TrackerTest, ModifierChordHeld_ExtraModifierInterrupts) {
  make("Ctrl+Win", "", false);
  mod(C, true);
  mod(M, true);
  EXPECT_EQ(mod(S, true).events, Events{Event::ChordInterrupted});
  EXPECT_TRUE(mod(S, false).events.empty());
  EXPECT_EQ(mod(M, false).events, Events{Event::CtrlWinRelease});
}

TEST_F(TrackerTest, HandsFreeFirst_ThenHandsFreeAgain) {
  make("Ctrl+Win", "Ctrl+Win+Space", false);
  mod(C, true);
  EXPECT_EQ(mod(M, true).events, Events{Event::CtrlWinPress});
  auto sp = key(0x20, true);
  EXPECT_EQ(sp.events, Events{Event::SpacePressWhileCtrlWinHeld});
  EXPECT_TRUE(sp.swallow);
  // This release is what makes the next Space a new press rather than a repeat, so the event comes
  // again.
  EXPECT_TRUE(key(0x20, false).swallow);
  auto again = key(0x20, true);  // the hands-free chord a second time, still holding Ctrl+Win
  EXPECT_EQ(again.events, Events{Event::SpacePressWhileCtrlWinHeld});
  EXPECT_TRUE(again.swallow);
  key(0x20, false);
  EXPECT_EQ(mod(M, false).events, Events{Event::CtrlWinRelease});  // interrupted: never a tap
}

// Ctrl stays down between the taps, so pressing Win alone completes the chord again. The holds are
// 1100 - 1010 = 90 ms and 1300 - 1200 = 100 ms, and either modifier may end one. The tracker
// reports each press and tap by itself and does not join them into a double tap.
TEST_F(TrackerTest, DoubleTapSequence_TapThenPress) {
  make("Ctrl+Win", "Ctrl+Win+Space", true);
  mod(C, true, 1000);
  EXPECT_EQ(mod(M, true, 1010).events, Events{Event::CtrlWinPress});
  EXPECT_EQ(mod(M, false, 1100).events, Events{Event::TapRelease});
  EXPECT_EQ(mod(M, true, 1200).events, Events{Event::CtrlWinPress});
  EXPECT_EQ(mod(C, false, 1300).events, Events{Event::TapRelease});
  mod(M, false, 1310);
}

// When both bindings match, hands-free wins. Push-to-talk never starts, so the releases have
// nothing to report.
TEST_F(TrackerTest, SameChordForBoth_OnlyHandsFree) {
  make("Ctrl+Shift", "Ctrl+Shift", true);
  mod(C, true);
  EXPECT_EQ(mod(S, true).events, Events{Event::SpacePressWhileCtrlWinHeld});
  EXPECT_TRUE(mod(S, false).events.empty());
  EXPECT_TRUE(mod(C, false).events.empty());
}

// A repeat of the chord's own modifiers must neither start it again nor count as a foreign input
// that interrupts it.
TEST_F(TrackerTest, RepeatedModifierPress_ChangesNothing) {
  make("Ctrl+Win", "", false);
  mod(C, true);
  mod(M, true);
  EXPECT_TRUE(mod(M, true).events.empty());
  EXPECT_TRUE(mod(C, true).events.empty());
  EXPECT_EQ(mod(C, false).events, Events{Event::CtrlWinRelease});
}

// Stray releases, such as those of keys pressed before tracking began, must leave no trace that
// spoils the next chord.
TEST_F(TrackerTest, ReleaseOfUnheldInput_IsHarmless) {
  make("Ctrl+Win", "", false);
  EXPECT_TRUE(mod(C, false).events.empty());
  EXPECT_TRUE(key(0x41, false).events.empty());
  mod(C, true);
  EXPECT_EQ(mod(M, true).events, Events{Event::CtrlWinPress});
}

// Rebinding drops the hold in progress, even when the new chord is the same, so its release is not
// reported. The next press starts afresh.
TEST_F(TrackerTest, Rebind_WhileHeld_ReleaseGivesNoEvent) {
  make("Fn", "", true);
  mod(F, true);
  t.rebind(dictation::chord::parse_binding("Fn"), std::nullopt, true);
  EXPECT_TRUE(mod(F, false).events.empty());
  EXPECT_EQ(mod(F, true).events, Events{Event::CtrlWinPress});
}

// A missing binding must not behave like an empty chord, which any state of the keys would
// satisfy.
TEST_F(TrackerTest, NoBindings_NothingEverFires) {
  make("", "", true);
  EXPECT_TRUE(mod(C, true).events.empty());
  EXPECT_TRUE(key(0x20, true).events.empty());
  EXPECT_FALSE(key(0x20, false).swallow);
}

// Keys are recorded even when nothing is bound. The repeat of A keeps its first place instead of
// moving behind B.
TEST_F(TrackerTest, HeldKeys_KeepPressOrderWithoutDuplicates) {
  make("", "", false);
  key(0x41, true);
  key(0x42, true);
  key(0x41, true);
  EXPECT_EQ(t.held_keys, (std::vector<std::uint16_t>{0x41, 0x42}));
  key(0x41, false);
  EXPECT_EQ(t.held_keys, (std::vector<std::uint16_t>{0x42}));
}

}  // namespace

// Chords the desktop reports whole (`dictora --chord`), beside the keys of the same tracker.
TEST_F(TrackerTest, DesktopChords_SameTapTimeAsKeys_RepeatsAndLoneReleasesGiveNothing) {
  // The limit is the one for keys: 1249 - 1000 = 249 ms is a tap and 2250 - 2000 = 250 ms is not.
  make("Ctrl+Win", "Ctrl+Win+Space", true);
  EXPECT_EQ(t.push_to_talk_down(1000).events, Events{Event::CtrlWinPress});
  EXPECT_TRUE(t.push_to_talk_down(1100).events.empty());  // a repeat of the binding
  EXPECT_EQ(t.push_to_talk_up(1249).events, Events{Event::TapRelease});
  EXPECT_TRUE(t.push_to_talk_up(1300).events.empty());
  t.push_to_talk_down(2000);
  EXPECT_EQ(t.push_to_talk_up(2250).events, Events{Event::CtrlWinRelease});
  // Toggle during a hold makes the release no tap, as the hands-free chord's keys do.
  t.push_to_talk_down(3000);
  // A hands-free press carries no time and gives its event with or without a hold. During one it
  // also rules out the tap, so the release after 10 ms is a plain one.
  EXPECT_EQ(t.hands_free_press().events, Events{Event::SpacePressWhileCtrlWinHeld});
  EXPECT_EQ(t.push_to_talk_up(3010).events, Events{Event::CtrlWinRelease});
  EXPECT_EQ(t.hands_free_press().events, Events{Event::SpacePressWhileCtrlWinHeld});
  // A key pressed during a desktop hold interrupts it, as during a hold of the keys; releasing a
  // key of the chord ends it, and the desktop's release then gives nothing.
  t.push_to_talk_down(4000);
  EXPECT_EQ(mod(C, true, 4010).events, Events{Event::ChordInterrupted});
  EXPECT_EQ(mod(C, false, 4500).events, Events{Event::CtrlWinRelease});
  EXPECT_TRUE(t.push_to_talk_up(4600).events.empty());
}
