// The keys that type characters on real layouts (xkeyboard-config's "us" and "de"), and the
// pieces a text splits into, and the keys that paste a piece into each kind of window; no
// compositor.
#include "native/linux/portal/key_plan.h"

#include <gtest/gtest.h>

#include "native/linux/portal/kglobalaccel.h"
#include "native/linux/portal/paste_keys.h"

namespace portal {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to sit in the namespace of
// KeyEvent; moved out of `portal`, a failed comparison would no longer print through it. Shift
// down, key 30 down and up, Shift up reads as 42vm, 30v, 30^, 42^m.
void PrintTo(const KeyEvent& e, std::ostream* os) {
  *os << e.code << (e.pressed ? "v" : "^") << (e.modifier ? "m" : "");
}
// Modifiers print in list order, so 42+100+38 and 100+42+38 stay distinguishable in a failure
// message.
void PrintTo(const KeyStroke& s, std::ostream* os) {
  for (auto m : s.modifiers) *os << m << "+";
  *os << s.key;
}
}  // namespace portal

namespace {

using portal::KeyStroke;

// Codes name key positions, not characters: what a position types depends on the layout, so 3 with
// Shift is @ on "us" while "de" has it on 16 with AltGr.
constexpr std::uint32_t kShift = 42;
constexpr std::uint32_t kAltGr = 100;

struct StrokeCase {
  const char* layout;
  char32_t c;
  // Empty when the layout has no stroke for `c`, which is an expected answer and not an error.
  std::optional<KeyStroke> keys;
};

class Strokes : public testing::TestWithParam<StrokeCase> {};

TEST_P(Strokes, TypeTheLayoutsOwnLevelsByKeyCode) {
  auto plan = portal::KeyPlan::from_layout_name(GetParam().layout);
  ASSERT_TRUE(plan) << plan.error();
  // Compares optionals, so one check covers both a found stroke and a character the layout lacks.
  EXPECT_EQ(plan->stroke_for(GetParam().c), GetParam().keys);
}

INSTANTIATE_TEST_SUITE_P(Layouts, Strokes,
                         testing::Values(StrokeCase{"us", U'a', KeyStroke{{}, 30}},
                                         StrokeCase{"us", U'A', KeyStroke{{kShift}, 30}},
                                         StrokeCase{"us", U'@', KeyStroke{{kShift}, 3}},
                                         StrokeCase{"us", U'\n', KeyStroke{{}, 28}},
                                         StrokeCase{"us", U' ', KeyStroke{{}, 57}},
                                         StrokeCase{"us", U'é', std::nullopt},
                                         StrokeCase{"de", U'z', KeyStroke{{}, 21}},
                                         StrokeCase{"de", U'@', KeyStroke{{kAltGr}, 16}},
                                         StrokeCase{"de", U'€', KeyStroke{{kAltGr}, 18}},
                                         StrokeCase{"de", U'ł', KeyStroke{{kAltGr}, 38}},
                                         StrokeCase{"de", U'Ł', KeyStroke{{kShift, kAltGr}, 38}},
                                         StrokeCase{"de", U'ö', KeyStroke{{}, 39}},
                                         StrokeCase{"de", U'ó', std::nullopt},
                                         StrokeCase{"de", U'☃', std::nullopt}));

TEST(Pieces, KeepTheCharactersTheLayoutLacksInTheirPlace) {
  auto plan = portal::KeyPlan::from_layout_name("us");
  ASSERT_TRUE(plan) << plan.error();
  auto pieces = plan->plan("ab Café ☃ ok");
  ASSERT_TRUE(pieces) << pieces.error();
  // Fatal on a mismatch, since the lines below index five pieces. A piece is either a run of keys
  // or text for the clipboard: é and ☃ are missing from "us", so each cuts the run around it, and
  // the lone space between them becomes a piece of its own.
  ASSERT_EQ(pieces->size(), 5u);
  EXPECT_EQ((*pieces)[0].keys.size(), 6u);  // "ab Caf"
  EXPECT_EQ((*pieces)[1].clipboard_text, "é");
  EXPECT_EQ((*pieces)[2].keys.size(), 1u);  // " "
  EXPECT_EQ((*pieces)[3].clipboard_text, "☃");
  EXPECT_EQ((*pieces)[4].keys.size(), 3u);  // " ok"
  EXPECT_TRUE((*pieces)[4].clipboard_text.empty());
}

TEST(Pieces, RefuseTextThatIsNotUtf8) {
  auto plan = portal::KeyPlan::from_layout_name("us");
  ASSERT_TRUE(plan) << plan.error();
  // 0xC3 opens a two-byte sequence that the end of the string cuts short. The offset counts from
  // zero, hence byte 2, and the whole text is refused: the valid "ok" before it yields no pieces.
  auto pieces = plan->plan("ok\xC3");
  ASSERT_FALSE(pieces);
  EXPECT_EQ(pieces.error(), "text is not UTF-8 at byte 2");
}

struct PasteCase {
  const char* name;
  portal::FocusedWindow window;
  bool owns_primary;
  // In the order they are to be attempted.
  std::vector<KeyStroke> tries;
};

class PasteTries : public testing::TestWithParam<PasteCase> {};

// A terminal never gets Ctrl+V before its own keys, nor Shift+Insert while the primary selection
// is the user's.
TEST_P(PasteTries, FitTheFocusedWindow) {
  auto plan = portal::KeyPlan::from_layout_name("de");
  ASSERT_TRUE(plan) << plan.error();
  // The plan is an input here because the strokes are key codes, and which key gives V is up to
  // the layout.
  EXPECT_EQ(portal::paste_tries(GetParam().window, GetParam().owns_primary, *plan),
            GetParam().tries);
}

constexpr std::uint32_t kCtrl = 29;
constexpr std::uint32_t kV = 47;
constexpr std::uint32_t kInsert = 110;
using W = portal::FocusedWindow;
const KeyStroke kCtrlV{{kCtrl}, kV};
const KeyStroke kCtrlShiftV{{kCtrl, kShift}, kV};
const KeyStroke kShiftInsert{{kShift}, kInsert};
// An unknown window without the primary selection gets two tries, the terminal's Ctrl+Shift+V
// first and Ctrl+V second. Once the primary selection is owned, Shift+Insert alone is expected for
// both the terminal and the unknown window.
INSTANTIATE_TEST_SUITE_P(
    Windows, PasteTries,
    testing::Values(PasteCase{"terminal", W::Terminal, false, {kCtrlShiftV}},
                    PasteCase{"other", W::Other, false, {kCtrlV}},
                    PasteCase{"unknown", W::Unknown, false, {kCtrlShiftV, kCtrlV}},
                    PasteCase{"terminal_primary", W::Terminal, true, {kShiftInsert}},
                    PasteCase{"unknown_primary", W::Unknown, true, {kShiftInsert}}),
    [](const auto& info) { return std::string(info.param.name); });

struct EventsCase {
  const char* name;
  std::vector<KeyStroke> strokes;
  std::vector<portal::KeyEvent> events;
};

class Events : public testing::TestWithParam<EventsCase> {};

TEST_P(Events, HoldTheModifiersOverARunOfTheSameLevelAndReleaseEveryKey) {
  EXPECT_EQ(portal::key_events(GetParam().strokes), GetParam().events);
}

constexpr std::uint32_t kA = 30, kB = 48, kL = 38;
using E = portal::KeyEvent;

// Modifiers shared with the previous stroke stay down: in "shifted_run" Shift goes down once for A
// and B and comes up before the plain A. In "shift_then_altgr" the second stroke only adds AltGr,
// but the third no longer starts with Shift, so both come up, last pressed first, and AltGr goes
// down again. Whatever is still held after the last stroke is released, and no strokes give no
// events.
INSTANTIATE_TEST_SUITE_P(
    Runs, Events,
    testing::Values(
        EventsCase{
            "plain", {{{}, kA}, {{}, kB}}, {{kA, true}, {kA, false}, {kB, true}, {kB, false}}},
        EventsCase{"shifted_run",
                   {{{kShift}, kA}, {{kShift}, kB}, {{}, kA}},
                   {E{kShift, true, true},
                    {kA, true},
                    {kA, false},
                    {kB, true},
                    {kB, false},
                    E{kShift, false, true},
                    {kA, true},
                    {kA, false}}},
        // Ł after ł keeps AltGr only when it was pressed first: the order of a stroke's list
        // stays.
        EventsCase{"shift_then_altgr",
                   {{{kShift}, kA}, {{kShift, kAltGr}, kL}, {{kAltGr}, kL}},
                   {E{kShift, true, true},
                    {kA, true},
                    {kA, false},
                    E{kAltGr, true, true},
                    {kL, true},
                    {kL, false},
                    E{kAltGr, false, true},
                    E{kShift, false, true},
                    E{kAltGr, true, true},
                    {kL, true},
                    {kL, false},
                    E{kAltGr, false, true}}},
        EventsCase{"ends_held",
                   {{{kAltGr}, kL}},
                   {E{kAltGr, true, true}, {kL, true}, {kL, false}, E{kAltGr, false, true}}},
        EventsCase{"none", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct ChordCase {
  portal::Chord chord;
  // Empty when the chord must be refused with an error.
  std::optional<int> code;
};

class QtCodes : public testing::TestWithParam<ChordCase> {};

TEST_P(QtCodes, NameTheChordForKGlobalAccel) {
  auto code = portal::qt_key_code(GetParam().chord);
  if (GetParam().code) {
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, *GetParam().code);
  } else {
    ASSERT_FALSE(code);
    EXPECT_FALSE(code.error().empty());
  }
}

using C = portal::Chord;
// Modifier bits are joined with the key by OR: Ctrl+Alt+D is 0x04000000 | 0x08000000 | 0x44 =
// 0x0C000044. 'D' and 0x20 pass through unchanged, while 0x71 has to be translated to 0x01000031.
// The last two are refused for different reasons: one has no key, the other has a key but uses
// kFn.
INSTANTIATE_TEST_SUITE_P(
    Chords, QtCodes,
    testing::Values(ChordCase{C{C::kCtrl | C::kAlt, 'D'}, 0x04000000 | 0x08000000 | 'D'},
                    ChordCase{C{C::kCtrl | C::kMeta, 0x20}, 0x04000000 | 0x10000000 | 0x20},
                    ChordCase{C{C::kShift, 0x71}, 0x02000000 | 0x01000031},
                    ChordCase{C{C::kCtrl | C::kMeta, std::nullopt}, std::nullopt},
                    ChordCase{C{C::kFn, 'A'}, std::nullopt}));

TEST(QtCodes, SayWhyAModifierOnlyChordCannotBeHeldOnKde) {
  auto code = portal::qt_key_code(C{C::kCtrl | C::kMeta, std::nullopt});
  ASSERT_FALSE(code);
  // The KDE road test counts this same phrase in the application's log, so rewording the error
  // breaks both tests.
  EXPECT_NE(code.error().find("need a key besides the modifiers"), std::string::npos);
}

}  // namespace
