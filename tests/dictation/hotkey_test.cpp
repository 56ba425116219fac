// The tap callback, the pause and rebinding, fed directly with what the key tap reports (macOS
// key codes and modifier flag masks). No display here: the keytap thread cannot install a tap
// and keeps retrying in the background, so only the calls below reach the tracker.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <mutex>

#include "dictation/hotkey.h"
#include "dictation/typing.h"
#include "native/key_tap.h"

namespace {

using state_machine::Event;
using Events = std::vector<Event>;

constexpr std::uint64_t kCtrl = kDictoraFlagControl, kShift = kDictoraFlagShift,
                        kCmd = kDictoraFlagCommand, kFn = kDictoraFlagSecondaryFn;
constexpr std::int64_t kSpace = 49, kKeyA = 0, kLeftArrow = 123;

std::mutex g_mutex;
Events g_events;

Events take_events() {
  std::lock_guard lock(g_mutex);
  return std::exchange(g_events, {});
}

class HotkeyEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    unsetenv("DISPLAY");  // never a real tap in this process
    auto ids = hotkey::init_on_main_thread("Ctrl+Win", "Ctrl+Win+Space", false, [](Event e) {
      std::lock_guard lock(g_mutex);
      g_events.push_back(e);
    });
    ASSERT_TRUE(ids.has_value());
  }
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new HotkeyEnv);

class HotkeyCallback : public ::testing::Test {
 protected:
  void SetUp() override {
    hotkey::set_main_thread_poster({});
    hotkey::rebind_on_main_thread("Ctrl+Win", "Ctrl+Win+Space", false);
    flags(0);
    take_events();
  }
  // One modifier-change event with the whole mask.
  void flags(std::uint64_t f) { hotkey::key_cb(-1, true, f, nullptr); }
  std::uint8_t key(std::int64_t code, bool down, std::uint64_t f) {
    std::uint8_t swallow = 7;  // the callback writes 1 or nothing
    hotkey::key_cb(code, down, f, &swallow);
    return swallow;
  }
};

TEST_F(HotkeyCallback, ModifierChord_PressAndRelease) {
  flags(kCtrl);
  flags(kCtrl | kCmd);
  EXPECT_EQ(take_events(), Events{Event::CtrlWinPress});
  flags(kCtrl);
  EXPECT_EQ(take_events(), Events{Event::CtrlWinRelease});
}

TEST_F(HotkeyCallback, HandsFreeKey_IsSwallowed_OtherKeysNever) {
  flags(kCtrl | kCmd);
  EXPECT_EQ(key(kSpace, true, kCtrl | kCmd), 1);
  EXPECT_EQ(key(kSpace, false, kCtrl | kCmd), 1);
  EXPECT_EQ(take_events(), (Events{Event::CtrlWinPress, Event::SpacePressWhileCtrlWinHeld}));
  EXPECT_EQ(key(kKeyA, true, kCtrl | kCmd), 7);
  EXPECT_EQ(key(kKeyA, false, kCtrl | kCmd), 7);
  hotkey::key_cb(kSpace, true, kCtrl | kCmd, nullptr);  // a null swallow pointer is fine
  hotkey::key_cb(kSpace, false, kCtrl | kCmd, nullptr);
  flags(0);
  take_events();
}

// Keys without a table entry (the arrows here, or keys macOS has no code for) are keys all the
// same: they interrupt a modifier-only hold and are never swallowed. Codes beyond any key the tap
// reports give no input.
TEST_F(HotkeyCallback, UnmappedKeyCode_InterruptsTheHold) {
  for (std::int64_t code : {kLeftArrow, kDictoraOtherKeyBase + 113}) {
    flags(kCtrl | kCmd);
    EXPECT_EQ(take_events(), Events{Event::CtrlWinPress});
    EXPECT_EQ(key(code, true, kCtrl | kCmd), 7);
    EXPECT_EQ(take_events(), Events{Event::ChordInterrupted}) << code;
    EXPECT_EQ(key(code, false, kCtrl | kCmd), 7);
    flags(0);
    EXPECT_EQ(take_events(), Events{Event::CtrlWinRelease});
  }
  flags(kCtrl | kCmd);
  take_events();
  EXPECT_EQ(key(70000, true, kCtrl | kCmd), 7);
  EXPECT_TRUE(take_events().empty());
  flags(0);
  EXPECT_EQ(take_events(), Events{Event::CtrlWinRelease});
}

TEST_F(HotkeyCallback, TwoBitsInOneChange_CtrlBeforeShift) {
  // With Shift taken first, Cmd+Shift would match and Ctrl then interrupt it.
  hotkey::rebind_on_main_thread("Shift+Cmd", "", false);
  flags(kCmd);
  flags(kCmd | kCtrl | kShift);
  EXPECT_TRUE(take_events().empty());
  flags(0);
  flags(kCmd);
  flags(kCmd | kShift);
  EXPECT_EQ(take_events(), Events{Event::CtrlWinPress});
  flags(0);
  take_events();
}

TEST_F(HotkeyCallback, FnFlag_IsReadFromTheFlags) {
  hotkey::rebind_on_main_thread("Fn", "Fn+Space", true);
  flags(kFn);
  EXPECT_EQ(key(kSpace, true, kFn), 1);
  key(kSpace, false, kFn);
  flags(0);
  EXPECT_EQ(take_events(), (Events{Event::CtrlWinPress, Event::SpacePressWhileCtrlWinHeld,
                                   Event::CtrlWinRelease}));
}

TEST_F(HotkeyCallback, Suspended_DropsEventsAndSwallowing_TrackingGoesOn) {
  hotkey::SUSPENDED_AT = hotkey::now_ms();
  hotkey::SUSPENDED = true;
  flags(kCtrl | kCmd);
  EXPECT_EQ(key(kSpace, true, kCtrl | kCmd), 7);
  key(kSpace, false, kCtrl | kCmd);
  EXPECT_TRUE(take_events().empty());
  // The pause ends 30 s after the latest call: the chord pressed during it sends only its release.
  hotkey::SUSPENDED_AT = hotkey::now_ms() > 30000 ? hotkey::now_ms() - 30000 : 0;
  if (hotkey::now_ms() < 30000) hotkey::SUSPENDED = false;
  flags(0);
  EXPECT_EQ(take_events(), Events{Event::CtrlWinRelease});
  hotkey::SUSPENDED = false;
}

TEST_F(HotkeyCallback, SuspendedFalse_EndsThePauseAtOnce) {
  hotkey::SUSPENDED_AT = hotkey::now_ms();
  hotkey::SUSPENDED = true;
  hotkey::SUSPENDED = false;
  flags(kCtrl | kCmd);
  EXPECT_EQ(take_events(), Events{Event::CtrlWinPress});
  flags(0);
  take_events();
}

TEST_F(HotkeyCallback, Rebind_RunsThroughThePoster_AndEndsThePause) {
  std::vector<std::function<void()>> posted;
  hotkey::set_main_thread_poster(
      [&](std::function<void()> task) { posted.push_back(std::move(task)); });
  hotkey::SUSPENDED_AT = hotkey::now_ms();
  hotkey::SUSPENDED = true;
  hotkey::rebind_on_main_thread("Ctrl+Shift", "", false);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_TRUE(hotkey::SUSPENDED);  // nothing happens before the main thread runs the task
  posted.front()();
  EXPECT_FALSE(hotkey::SUSPENDED);
  flags(kCtrl | kShift);
  EXPECT_EQ(take_events(), Events{Event::CtrlWinPress});
  flags(0);
  take_events();
  hotkey::set_main_thread_poster({});
}

TEST_F(HotkeyCallback, RebindWhileHeld_ReleaseGivesNoEvent) {
  flags(kCtrl | kCmd);
  EXPECT_EQ(take_events(), Events{Event::CtrlWinPress});
  hotkey::rebind_on_main_thread("Ctrl+Win", "Ctrl+Win+Space", false);
  flags(0);
  EXPECT_TRUE(take_events().empty());
}

TEST_F(HotkeyCallback, UnusableBinding_TurnsThatChordOff_OtherWorks) {
  hotkey::rebind_on_main_thread("Alt", "Ctrl+Win+Space", false);
  flags(kDictoraFlagAlternate);
  flags(0);
  EXPECT_TRUE(take_events().empty());
  flags(kCtrl | kCmd);
  EXPECT_EQ(key(kSpace, true, kCtrl | kCmd), 1);
  key(kSpace, false, kCtrl | kCmd);
  flags(0);
  EXPECT_EQ(take_events(), Events{Event::SpacePressWhileCtrlWinHeld});
}

TEST(ParseOrLog, EmptyIsSilentlyOff_BadIsOff) {
  EXPECT_FALSE(hotkey::parse_or_log("", "push-to-talk"));
  for (const char* bad : {"Alt", "Cmd+Win", "Ctrl+KeyA+Shift", "ArrowUp", "F13", "ctrl+KeyA"})
    EXPECT_FALSE(hotkey::parse_or_log(bad, "hands-free")) << bad;
  EXPECT_TRUE(hotkey::parse_or_log("Fn + Space", "hands-free"));
}

TEST(ParseOrLog, UnusableText_LogsTheError_EmptyTextStaysSilent) {
  ::testing::internal::CaptureStderr();
  hotkey::parse_or_log("Ctrl+KeyA+Shift", "hands-free");
  hotkey::parse_or_log("", "push-to-talk");
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("ERROR quorbin::hotkey: unusable hotkey; this shortcut is off "
                     "chord=\"Ctrl+KeyA+Shift\" which=\"hands-free\""),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("push-to-talk"), std::string::npos) << log;
}

TEST(HotkeyClock, IsMonotonicWholeMilliseconds) {
  auto a = hotkey::now_ms();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto b = hotkey::now_ms();
  EXPECT_GE(b, a + 5);
}

TEST(Inject, WithoutDisplay_ReportsInitFailure) {
  auto r = typing::type_string("x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().rfind("xdo init failed: ", 0), 0u) << r.error();
}

}  // namespace
