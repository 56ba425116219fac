// The key listener, the pause and rebinding, fed directly with what the key tap reports (named
// keys, platform key codes and modifier bits). No display here: the keytap thread cannot install
// a tap and keeps retrying in the background, so only the calls below reach the tracker.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <mutex>

#include "dictation/hotkey.h"
#include "dictation/typing.h"
#include "native/key_tap.h"

namespace {

using dictation::state_machine::Event;
using Events = std::vector<Event>;

using native::Key;
namespace mod = native::modifier;
constexpr std::uint8_t kCtrl = mod::kControl, kShift = mod::kShift, kCmd = mod::kSuper,
                       kFn = mod::kFn;
// X key codes of keys without a name: Left and Menu.
constexpr std::uint32_t kLeftArrow = 113, kMenu = 135;

std::mutex g_mutex;
Events g_events;
std::shared_ptr<dictation::hotkey::Hotkeys> g_hotkeys;

Events take_events() {
  std::lock_guard lock(g_mutex);
  return std::exchange(g_events, {});
}

class HotkeyEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    unsetenv("DISPLAY");  // never a real tap in this process
    g_hotkeys = dictation::hotkey::Hotkeys::create();
    auto ids = g_hotkeys->start("Ctrl+Win", "Ctrl+Win+Space", false, [](Event e) {
      std::lock_guard lock(g_mutex);
      g_events.push_back(e);
    });
    ASSERT_TRUE(ids.has_value());
  }
  // The hotkeys own the "keytap" thread: dropped here, before main returns, it is joined while
  // everything it may touch (the log's statics among them) still exists.
  void TearDown() override { g_hotkeys.reset(); }
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new HotkeyEnv);

class HotkeyCallback : public ::testing::Test {
 protected:
  void SetUp() override {
    g_hotkeys->set_main_thread_poster({});
    g_hotkeys->rebind_on_main_thread("Ctrl+Win", "Ctrl+Win+Space", false);
    flags(0);
    take_events();
  }
  // One modifier-change event with the whole set.
  void flags(std::uint8_t f) { g_hotkeys->on_modifiers({f, false}); }
  // Whether the listener asks for the key event to be dropped.
  bool key(Key k, bool down, std::uint8_t f) { return g_hotkeys->on_key({k, 0, down, f, false}); }
  bool unnamed(std::uint32_t code, bool down, std::uint8_t f) {
    return g_hotkeys->on_key({Key::Unnamed, code, down, f, false});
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
  EXPECT_TRUE(key(Key::Space, true, kCtrl | kCmd));
  EXPECT_TRUE(key(Key::Space, false, kCtrl | kCmd));
  EXPECT_EQ(take_events(), (Events{Event::CtrlWinPress, Event::SpacePressWhileCtrlWinHeld}));
  EXPECT_FALSE(key(Key::A, true, kCtrl | kCmd));
  EXPECT_FALSE(key(Key::A, false, kCtrl | kCmd));
  flags(0);
  take_events();
}

// Keys without a name (the arrows, the menu key) are keys all the same: they interrupt a
// modifier-only hold and are never swallowed. Values beyond any key the tap reports give no input.
TEST_F(HotkeyCallback, UnnamedKey_InterruptsTheHold) {
  for (std::uint32_t code : {kLeftArrow, kMenu}) {
    flags(kCtrl | kCmd);
    EXPECT_EQ(take_events(), Events{Event::CtrlWinPress});
    EXPECT_FALSE(unnamed(code, true, kCtrl | kCmd));
    EXPECT_EQ(take_events(), Events{Event::ChordInterrupted}) << code;
    EXPECT_FALSE(unnamed(code, false, kCtrl | kCmd));
    flags(0);
    EXPECT_EQ(take_events(), Events{Event::CtrlWinRelease});
  }
  flags(kCtrl | kCmd);
  take_events();
  EXPECT_FALSE(unnamed(70000, true, kCtrl | kCmd));
  EXPECT_FALSE(key(static_cast<Key>(999), true, kCtrl | kCmd));
  EXPECT_TRUE(take_events().empty());
  flags(0);
  EXPECT_EQ(take_events(), Events{Event::CtrlWinRelease});
}

TEST_F(HotkeyCallback, TwoBitsInOneChange_CtrlBeforeShift) {
  // With Shift taken first, Cmd+Shift would match and Ctrl then interrupt it.
  g_hotkeys->rebind_on_main_thread("Shift+Cmd", "", false);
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
  g_hotkeys->rebind_on_main_thread("Fn", "Fn+Space", true);
  flags(kFn);
  EXPECT_TRUE(key(Key::Space, true, kFn));
  key(Key::Space, false, kFn);
  flags(0);
  EXPECT_EQ(take_events(), (Events{Event::CtrlWinPress, Event::SpacePressWhileCtrlWinHeld,
                                   Event::CtrlWinRelease}));
}

TEST_F(HotkeyCallback, Suspended_DropsEventsAndSwallowing_TrackingGoesOn) {
  g_hotkeys->suspend(true, dictation::hotkey::now_ms());
  flags(kCtrl | kCmd);
  EXPECT_FALSE(key(Key::Space, true, kCtrl | kCmd));
  key(Key::Space, false, kCtrl | kCmd);
  EXPECT_TRUE(take_events().empty());
  // The pause ends 30 s after the latest call: the chord pressed during it sends only its release.
  const std::uint64_t now = dictation::hotkey::now_ms();
  g_hotkeys->suspend(now >= 30000, now >= 30000 ? now - 30000 : 0);
  flags(0);
  EXPECT_EQ(take_events(), Events{Event::CtrlWinRelease});
  g_hotkeys->suspend(false, dictation::hotkey::now_ms());
}

TEST_F(HotkeyCallback, SuspendedFalse_EndsThePauseAtOnce) {
  g_hotkeys->suspend(true, dictation::hotkey::now_ms());
  g_hotkeys->suspend(false, dictation::hotkey::now_ms());
  flags(kCtrl | kCmd);
  EXPECT_EQ(take_events(), Events{Event::CtrlWinPress});
  flags(0);
  take_events();
}

TEST_F(HotkeyCallback, Rebind_RunsThroughThePoster_AndEndsThePause) {
  std::vector<std::function<void()>> posted;
  g_hotkeys->set_main_thread_poster(
      [&](std::function<void()> task) { posted.push_back(std::move(task)); });
  g_hotkeys->suspend(true, dictation::hotkey::now_ms());
  g_hotkeys->rebind_on_main_thread("Ctrl+Shift", "", false);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_TRUE(g_hotkeys->suspended());  // nothing happens before the main thread runs the task
  posted.front()();
  EXPECT_FALSE(g_hotkeys->suspended());
  flags(kCtrl | kShift);
  EXPECT_EQ(take_events(), Events{Event::CtrlWinPress});
  flags(0);
  take_events();
  g_hotkeys->set_main_thread_poster({});
}

TEST_F(HotkeyCallback, RebindWhileHeld_ReleaseGivesNoEvent) {
  flags(kCtrl | kCmd);
  EXPECT_EQ(take_events(), Events{Event::CtrlWinPress});
  g_hotkeys->rebind_on_main_thread("Ctrl+Win", "Ctrl+Win+Space", false);
  flags(0);
  EXPECT_TRUE(take_events().empty());
}

TEST_F(HotkeyCallback, UnusableBinding_TurnsThatChordOff_OtherWorks) {
  g_hotkeys->rebind_on_main_thread("Alt", "Ctrl+Win+Space", false);
  flags(mod::kAlt);
  flags(0);
  EXPECT_TRUE(take_events().empty());
  flags(kCtrl | kCmd);
  EXPECT_TRUE(key(Key::Space, true, kCtrl | kCmd));
  key(Key::Space, false, kCtrl | kCmd);
  flags(0);
  EXPECT_EQ(take_events(), Events{Event::SpacePressWhileCtrlWinHeld});
}

TEST(ParseOrLog, EmptyIsSilentlyOff_BadIsOff) {
  EXPECT_FALSE(dictation::hotkey::parse_or_log("", "push-to-talk"));
  for (const char* bad : {"Alt", "Cmd+Win", "Ctrl+KeyA+Shift", "ArrowUp", "F13", "ctrl+KeyA"})
    EXPECT_FALSE(dictation::hotkey::parse_or_log(bad, "hands-free")) << bad;
  EXPECT_TRUE(dictation::hotkey::parse_or_log("Fn + Space", "hands-free"));
}

TEST(ParseOrLog, UnusableText_LogsTheError_EmptyTextStaysSilent) {
  ::testing::internal::CaptureStderr();
  dictation::hotkey::parse_or_log("Ctrl+KeyA+Shift", "hands-free");
  dictation::hotkey::parse_or_log("", "push-to-talk");
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("ERROR quorbin::hotkey: unusable hotkey; this shortcut is off "
                     "chord=\"Ctrl+KeyA+Shift\" which=\"hands-free\""),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("push-to-talk"), std::string::npos) << log;
}

TEST(HotkeyClock, IsMonotonicWholeMilliseconds) {
  auto a = dictation::hotkey::now_ms();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto b = dictation::hotkey::now_ms();
  EXPECT_GE(b, a + 5);
}

TEST(Inject, WithoutDisplay_ReportsInitFailure) {
  auto r = dictation::typing::type_string("x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().rfind("xtest init failed: ", 0), 0u) << r.error();
}

}  // namespace
