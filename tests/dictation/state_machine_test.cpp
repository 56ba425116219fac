/*
 * Checks the dictation state machine, in which transition takes a state and an event and returns
 * the next state with a list of actions. A full table of expected results drives one loop over all
 * pairs, and smaller tests spell out single cells where the action order or a lone Nothing
 * matters. The table cannot tell a late timer expiry from a current one, so the TimerStamps tests
 * cover that separately. There, a stamp is taken whenever an action starts a timer, and an expiry
 * is checked against it before it may reach transition.
 */
#include <gtest/gtest.h>

#include "dictation/state_machine.h"

namespace {

using dictation::state_machine::Action;
using dictation::state_machine::DictationState;
using dictation::state_machine::Event;
using dictation::state_machine::Submode;
using Actions = std::vector<Action>;

constexpr DictationState kIdle = DictationState::idle();
constexpr DictationState kGrace = DictationState::recording(Submode::PushToTalkGrace);
constexpr DictationState kPtt = DictationState::recording(Submode::PushToTalk);
constexpr DictationState kToggle = DictationState::recording(Submode::Toggle);
constexpr DictationState kAwait = DictationState::recording(Submode::AwaitSecondTap);
constexpr DictationState kBusy = DictationState::transcribing();

// The position here is the column number in table(). Reordering the states without reordering
// every row would compare each cell with the wrong state.
const DictationState kStates[] = {kIdle, kGrace, kPtt, kToggle, kAwait, kBusy};
// Used only by the check for non-empty action lists; table() names its events itself, so a new
// event has to be added in both places.
const Event kEvents[] = {Event::CtrlWinPress,
                         Event::CtrlWinRelease,
                         Event::SpacePressWhileCtrlWinHeld,
                         Event::GraceTimerExpired,
                         Event::TapRelease,
                         Event::DoubleTapExpired,
                         Event::ChordInterrupted,
                         Event::TranscriptionFinished,
                         Event::TranscriptionFailed,
                         Event::CancelClicked};

struct Cell {
  DictationState next;
  Actions actions;
};

// The complete table: rows are events, columns the six states in kStates order. An empty
// action list here means "stay": same state, [Nothing].
struct Row {
  Event event;
  // A cell without a value is what marks a stay. Trailing cells left out of a row are also empty,
  // so a row that is too short reads as "stay" for the last states instead of failing to compile.
  std::optional<Cell> cells[6];
};

const Cell kStay{};

// Recording starts only from idle. A second press in AwaitSecondTap therefore goes to Toggle with
// Nothing, because the recording begun by the first press is still running. Letting go of the keys
// has two events with different results: from the grace state CtrlWinRelease transcribes while
// TapRelease waits for a second tap, so whoever feeds the machine must decide which of them a
// release was.
std::vector<Row> table() {
  const auto stay = std::nullopt;
  using A = Action;
  // ChordInterrupted discards only during the grace period; after GraceTimerExpired has moved the
  // state to PushToTalk it changes nothing. CancelClicked discards in the four recording states
  // but leaves Transcribing as it is.
  return {
      {Event::CtrlWinPress,
       {Cell{kGrace, {A::StartRecording, A::StartGraceTimer}}, stay, stay,
        Cell{kBusy, {A::StopAndTranscribe}}, Cell{kToggle, {A::Nothing}},
        Cell{kBusy, {A::PlayBusyBeep}}}},
      {Event::CtrlWinRelease,
       {stay, Cell{kBusy, {A::StopAndTranscribe}}, Cell{kBusy, {A::StopAndTranscribe}}, stay, stay,
        stay}},
      {Event::SpacePressWhileCtrlWinHeld,
       {Cell{kToggle, {A::StartRecording}}, Cell{kToggle, {A::Nothing}},
        Cell{kToggle, {A::Nothing}}, Cell{kBusy, {A::StopAndTranscribe}},
        Cell{kToggle, {A::Nothing}}, stay}},
      {Event::GraceTimerExpired, {stay, Cell{kPtt, {A::Nothing}}, stay, stay, stay, stay}},
      {Event::TapRelease,
       {stay, Cell{kAwait, {A::StartDoubleTapTimer}}, Cell{kAwait, {A::StartDoubleTapTimer}}, stay,
        stay, stay}},
      {Event::DoubleTapExpired, {stay, stay, stay, stay, Cell{kIdle, {A::DiscardRecording}}, stay}},
      {Event::ChordInterrupted, {stay, Cell{kIdle, {A::DiscardRecording}}, stay, stay, stay, stay}},
      {Event::TranscriptionFinished, {stay, stay, stay, stay, stay, Cell{kIdle, {A::Nothing}}}},
      {Event::TranscriptionFailed, {stay, stay, stay, stay, stay, Cell{kIdle, {A::Nothing}}}},
      {Event::CancelClicked,
       {stay, Cell{kIdle, {A::DiscardRecording}}, Cell{kIdle, {A::DiscardRecording}},
        Cell{kIdle, {A::DiscardRecording}}, Cell{kIdle, {A::DiscardRecording}}, stay}},
  };
}

TEST(StateTable, EveryCell_MatchesTheTable) {
  int checked = 0;
  for (const auto& row : table()) {
    for (int i = 0; i < 6; ++i) {
      const DictationState from = kStates[i];
      const auto step = dictation::state_machine::transition(from, row.event);
      // Expands an empty cell to the unchanged state with [Nothing], so a stay is compared as
      // strictly as a move.
      const Cell want = row.cells[i] ? *row.cells[i] : Cell{from, {Action::Nothing}};
      EXPECT_EQ(step.next, want.next) << dictation::state_machine::to_string(from) << " + "
                                      << dictation::state_machine::name(row.event) << " -> "
                                      << dictation::state_machine::to_string(step.next);
      EXPECT_EQ(step.actions, want.actions) << dictation::state_machine::to_string(from) << " + "
                                            << dictation::state_machine::name(row.event) << " -> "
                                            << dictation::state_machine::to_string(step.actions);
      ++checked;
    }
  }
  // Ten events times six states. Without the count, a row deleted from the table would simply be
  // tested no more.
  EXPECT_EQ(checked, 60);
}

TEST(StateTable, EveryPair_ReturnsAtLeastOneAction) {
  for (auto s : kStates)
    for (auto e : kEvents) EXPECT_FALSE(dictation::state_machine::transition(s, e).actions.empty());
}

TEST(StateTable, IdlePushToTalk_StartsRecordingThenGraceTimer) {
  auto step = dictation::state_machine::transition(kIdle, Event::CtrlWinPress);
  EXPECT_EQ(step.next, kGrace);
  // Comparing the text pins the order of the actions as well as the list format: recording comes
  // before the timer.
  EXPECT_EQ(dictation::state_machine::to_string(step.actions), "[StartRecording, StartGraceTimer]");
}

TEST(StateTable, IdleHandsFree_StartsToggleWithoutTimer) {
  auto step = dictation::state_machine::transition(kIdle, Event::SpacePressWhileCtrlWinHeld);
  EXPECT_EQ(step.next, kToggle);
  EXPECT_EQ(step.actions, Actions{Action::StartRecording});
}

TEST(StateTable, TranscribingFinished_ReturnsNothingNotEmpty) {
  auto step = dictation::state_machine::transition(kBusy, Event::TranscriptionFinished);
  EXPECT_EQ(step.next, kIdle);
  EXPECT_EQ(step.actions, Actions{Action::Nothing});
}

// The table itself judges an expiry by the present state alone.
TEST(StateTable, TimerExpiry_IsJudgedByThePresentStateAlone) {
  EXPECT_EQ(dictation::state_machine::transition(kGrace, Event::GraceTimerExpired).next, kPtt);
  EXPECT_EQ(dictation::state_machine::transition(kAwait, Event::DoubleTapExpired).next, kIdle);
  // An expiry belonging to the other timer is a stay: the grace timer cannot end a double-tap
  // wait, nor can the double-tap timer end hands-free recording.
  EXPECT_EQ(dictation::state_machine::transition(kAwait, Event::GraceTimerExpired).next, kAwait);
  EXPECT_EQ(dictation::state_machine::transition(kToggle, Event::DoubleTapExpired).next, kToggle);
}

// The run loop's way of keeping stale expiries out: a double tap converts to hands-free, that
// recording is transcribed, and a fresh quick tap starts a new double-tap wait; the first wait's
// timer then fires late and must not throw the fresh recording away.
TEST(TimerStamps, StaleTimerExpiry_NeverCutsFreshDoubleTapShort) {
  dictation::state_machine::TimerStamps stamps;
  DictationState s = kIdle;
  // Zero means "not started yet", which works only if start never hands out 0 here; the assertions
  // after the feed check that.
  std::uint64_t first_wait = 0, second_wait = 0;
  // Plays the run loop's part: applies the event, starts a stamp for each timer action, then moves
  // to the next state.
  auto feed = [&](Event e) {
    auto step = dictation::state_machine::transition(s, e);
    for (auto a : step.actions) {
      // The first double-tap wait fills first_wait, and a later one goes to second_wait because
      // the first is no longer zero.
      if (a == Action::StartDoubleTapTimer)
        (first_wait ? second_wait : first_wait) = stamps.start(a);
      if (a == Action::StartGraceTimer) stamps.start(a);
    }
    s = step.next;
  };
  // The states run Grace, AwaitSecondTap (first wait), Toggle, Transcribing, Idle, Grace,
  // AwaitSecondTap (second wait).
  for (auto e : {Event::CtrlWinPress, Event::TapRelease, Event::CtrlWinPress, Event::CtrlWinPress,
                 Event::TranscriptionFinished, Event::CtrlWinPress, Event::TapRelease})
    feed(e);
  ASSERT_EQ(s, kAwait);
  ASSERT_NE(first_wait, 0u);
  ASSERT_NE(second_wait, 0u);

  // The state is AwaitSecondTap again, so transition would accept this expiry and discard the new
  // recording. Only the stamp tells the two waits apart.
  EXPECT_FALSE(stamps.current(Event::DoubleTapExpired, first_wait));  // dropped by the run loop
  EXPECT_EQ(s, kAwait);
  EXPECT_TRUE(stamps.current(Event::DoubleTapExpired, second_wait));
  feed(Event::DoubleTapExpired);
  EXPECT_EQ(s, kIdle);
}

// Starting a timer again makes its earlier stamp stale. Stamps are judged per timer, so g2 is
// current for the grace expiry but not for the double tap.
TEST(TimerStamps, StaleGraceExpiry_IsNotCurrent_AndOtherEventsAre) {
  dictation::state_machine::TimerStamps stamps;
  auto g1 = stamps.start(Action::StartGraceTimer);
  auto g2 = stamps.start(Action::StartGraceTimer);
  EXPECT_FALSE(stamps.current(Event::GraceTimerExpired, g1));
  EXPECT_TRUE(stamps.current(Event::GraceTimerExpired, g2));
  EXPECT_FALSE(stamps.current(Event::DoubleTapExpired, g2));  // no double-tap timer started
  // Events that come from no timer pass even with stamp 0, so the run loop can put every event
  // through the same check.
  EXPECT_TRUE(stamps.current(Event::CtrlWinPress, 0));
}

TEST(StateNames, DebugTexts_AreTheVariantNames) {
  EXPECT_EQ(dictation::state_machine::to_string(kIdle), "Idle");
  EXPECT_EQ(dictation::state_machine::to_string(kBusy), "Transcribing");
  EXPECT_EQ(dictation::state_machine::to_string(kAwait), "Recording(AwaitSecondTap)");
  EXPECT_EQ(dictation::state_machine::name(Event::SpacePressWhileCtrlWinHeld),
            "SpacePressWhileCtrlWinHeld");
  EXPECT_EQ(dictation::state_machine::to_string(std::vector<Event>{Event::CtrlWinPress}),
            "[CtrlWinPress]");
  // Pins both enums to one byte; widening the underlying type fails here.
  EXPECT_EQ(sizeof(Event), 1u);
  EXPECT_EQ(sizeof(Action), 1u);
}

}  // namespace
