// The dictation state machine: one pure function from the current state and one input to the
// next state and the ordered actions the run loop carries out. No clock, no I/O: time enters
// only as the timer events the run loop's timer threads send.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dictation::state_machine {

// How a recording is being held.
enum class Submode : std::uint8_t { PushToTalkGrace, PushToTalk, Toggle, AwaitSecondTap };

// The state of the dictation run loop.
struct DictationState {
  enum class Kind : std::uint8_t { Idle, Recording, Transcribing };
  Kind kind = Kind::Idle;
  Submode submode = Submode::PushToTalkGrace;  // meaningful only while Recording

  static constexpr DictationState idle() { return {}; }
  static constexpr DictationState recording(Submode m) { return {Kind::Recording, m}; }
  static constexpr DictationState transcribing() {
    return {Kind::Transcribing, Submode::PushToTalkGrace};
  }

  friend constexpr bool operator==(DictationState a, DictationState b) {
    return a.kind == b.kind && (a.kind != Kind::Recording || a.submode == b.submode);
  }
};

enum class Event : std::uint8_t {
  CtrlWinPress,
  CtrlWinRelease,
  SpacePressWhileCtrlWinHeld,
  GraceTimerExpired,
  TapRelease,
  DoubleTapExpired,
  ChordInterrupted,
  TranscriptionFinished,
  TranscriptionFailed,
  CancelClicked,
};

enum class Action : std::uint8_t {
  StartRecording,
  StopAndTranscribe,
  DiscardRecording,
  StartGraceTimer,
  StartDoubleTapTimer,
  PlayBusyBeep,
  Nothing,
};

// The result of one step; `actions` is never empty.
struct Step {
  DictationState next;
  std::vector<Action> actions;
};

// Total, deterministic and free of side effects.
Step transition(DictationState current, Event event);

// Timer expiries carry no identity, and the table judges each by the present state alone. So that
// an expiry left over from an earlier press never acts on a fresh one (a stale double-tap expiry
// would throw away the recording of a fresh double tap), the run loop stamps every timer it
// starts and passes an expiry on to `transition` only when it comes from the latest timer of its
// kind. Used by the run loop alone, on its own thread.
class TimerStamps {
 public:
  // For StartGraceTimer or StartDoubleTapTimer: the stamp the new timer sends with its expiry.
  std::uint64_t start(Action timer);
  // For GraceTimerExpired or DoubleTapExpired: whether the expiry with this stamp comes from the
  // latest timer of its kind. Every other event is current.
  bool current(Event expiry, std::uint64_t stamp) const;

 private:
  std::uint64_t last_ = 0;
  std::uint64_t grace_ = 0;       // 0: none started
  std::uint64_t double_tap_ = 0;  // 0: none started
};

// Debug texts, as the run loop's log line shows them.
std::string_view name(Submode m);
std::string_view name(Event e);
std::string_view name(Action a);
std::string to_string(DictationState s);              // "Idle", "Recording(Toggle)", ...
std::string to_string(const std::vector<Action>& a);  // "[StartRecording, StartGraceTimer]"
std::string to_string(const std::vector<Event>& e);   // "[CtrlWinPress]"

}  // namespace dictation::state_machine
