// The dictation state machine: one pure function from the current state and one input to the
// next state and the ordered actions the run loop carries out. No clock, no I/O: time enters
// only as the timer events the run loop's timer threads send.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace state {

// How a recording is being held.
enum class Submode : std::uint8_t { PushToTalkGrace, PushToTalk, Toggle, AwaitSecondTap };

// The dictation state (unrelated to the shell's managed ipc::AppState).
struct AppState {
  enum class Kind : std::uint8_t { Idle, Recording, Transcribing };
  Kind kind = Kind::Idle;
  Submode submode = Submode::PushToTalkGrace;  // meaningful only while Recording

  static constexpr AppState idle() { return {}; }
  static constexpr AppState recording(Submode m) { return {Kind::Recording, m}; }
  static constexpr AppState transcribing() {
    return {Kind::Transcribing, Submode::PushToTalkGrace};
  }

  friend constexpr bool operator==(AppState a, AppState b) {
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
  AppState next;
  std::vector<Action> actions;
};

// Total, deterministic and free of side effects.
Step transition(AppState current, Event event);

// Debug texts, as the run loop's log line shows them.
std::string_view name(Submode m);
std::string_view name(Event e);
std::string_view name(Action a);
std::string to_string(AppState s);                    // "Idle", "Recording(Toggle)", ...
std::string to_string(const std::vector<Action>& a);  // "[StartRecording, StartGraceTimer]"
std::string to_string(const std::vector<Event>& e);   // "[CtrlWinPress]"

}  // namespace state
