/*
 * Chooses the next dictation state and its actions from a table split by state: transition picks
 * the handler for the current kind and submode, and the handler switches on the event. Events a
 * handler does not list leave the state as it is, with Action::Nothing. The table stores nothing
 * between calls, so the caller must keep the returned state and pass it back in. TimerStamps is
 * the one part with memory; it lets the caller drop outdated expiries before they reach
 * transition.
 */
#include "dictation/state_machine.h"

namespace dictation::state_machine {
namespace {

using A = Action;

// Returns Nothing and not an empty list, which keeps the promise that a Step's actions are never
// empty.
Step stay(DictationState s) {
  return {s, {A::Nothing}};
}
Step go(DictationState s, std::vector<Action> actions) {
  return {s, std::move(actions)};
}

Step from_idle(DictationState s, Event e) {
  switch (e) {
    case Event::CtrlWinPress:
      return go(DictationState::recording(Submode::PushToTalkGrace),
                {A::StartRecording, A::StartGraceTimer});
    case Event::SpacePressWhileCtrlWinHeld:
      return go(DictationState::recording(Submode::Toggle), {A::StartRecording});
    default:
      return stay(s);
  }
}

// PushToTalkGrace and PushToTalk differ only in the grace timer and in interruptions.
Step from_push_to_talk(DictationState s, Event e, bool grace) {
  switch (e) {
    case Event::CtrlWinRelease:
      return go(DictationState::transcribing(), {A::StopAndTranscribe});
    case Event::SpacePressWhileCtrlWinHeld:
      return go(DictationState::recording(Submode::Toggle), {A::Nothing});
    // With grace false the timer has nothing left to change, so a late expiry leaves plain
    // PushToTalk as it is.
    case Event::GraceTimerExpired:
      return grace ? go(DictationState::recording(Submode::PushToTalk), {A::Nothing}) : stay(s);
    // The recording is not stopped here: a second press before the double-tap timer expires
    // continues the same one, while expiry or a cancel discards it.
    case Event::TapRelease:
      return go(DictationState::recording(Submode::AwaitSecondTap), {A::StartDoubleTapTimer});
    // An interruption discards the recording only during grace; once in PushToTalk it is ignored
    // and the recording goes on.
    case Event::ChordInterrupted:
      return grace ? go(DictationState::idle(), {A::DiscardRecording}) : stay(s);
    case Event::CancelClicked:
      return go(DictationState::idle(), {A::DiscardRecording});
    default:
      return stay(s);
  }
}

// CtrlWinRelease falls to the default, so letting go of the chord after entering Toggle does not
// end the recording; the next press does.
Step from_toggle(DictationState s, Event e) {
  switch (e) {
    case Event::CtrlWinPress:
    case Event::SpacePressWhileCtrlWinHeld:
      return go(DictationState::transcribing(), {A::StopAndTranscribe});
    case Event::CancelClicked:
      return go(DictationState::idle(), {A::DiscardRecording});
    default:
      return stay(s);
  }
}

Step from_await_second_tap(DictationState s, Event e) {
  switch (e) {
    case Event::CtrlWinPress:
    case Event::SpacePressWhileCtrlWinHeld:
      // The running recording carries on hands-free; nothing new starts.
      return go(DictationState::recording(Submode::Toggle), {A::Nothing});
    case Event::DoubleTapExpired:
    case Event::CancelClicked:
      return go(DictationState::idle(), {A::DiscardRecording});
    default:
      return stay(s);
  }
}

// A press while busy only beeps and keeps the state, so no second recording starts. CancelClicked
// is ignored here, and either outcome of the transcription leads back to idle.
Step from_transcribing(DictationState s, Event e) {
  switch (e) {
    case Event::CtrlWinPress:
      return go(s, {A::PlayBusyBeep});
    case Event::TranscriptionFinished:
    case Event::TranscriptionFailed:
      return go(DictationState::idle(), {A::Nothing});
    default:
      return stay(s);
  }
}

}  // namespace

Step transition(DictationState s, Event e) {
  switch (s.kind) {
    case DictationState::Kind::Idle:
      return from_idle(s, e);
    case DictationState::Kind::Transcribing:
      return from_transcribing(s, e);
    case DictationState::Kind::Recording:
      break;
  }
  switch (s.submode) {
    case Submode::PushToTalkGrace:
      return from_push_to_talk(s, e, true);
    case Submode::PushToTalk:
      return from_push_to_talk(s, e, false);
    case Submode::Toggle:
      return from_toggle(s, e);
    case Submode::AwaitSecondTap:
      return from_await_second_tap(s, e);
  }
  // Reached only when kind or submode holds a value outside its enumerators, since each submode
  // case above returns.
  return stay(s);
}

std::uint64_t TimerStamps::start(Action timer) {
  // Both timer kinds draw from one counter, incremented before use, so the first stamp is 1 and 0
  // stays free for "none started". Starting grace, double-tap and grace again gives 1, 2 and 3;
  // current then rejects grace stamp 1 but accepts grace 3 and double-tap 2.
  const std::uint64_t stamp = ++last_;
  if (timer == Action::StartGraceTimer) grace_ = stamp;
  if (timer == Action::StartDoubleTapTimer) double_tap_ = stamp;
  return stamp;
}

// Being current does not mean the state still cares: a grace expiry with the latest stamp passes
// here even after a move to Toggle, and transition then ignores it.
bool TimerStamps::current(Event expiry, std::uint64_t stamp) const {
  if (expiry == Event::GraceTimerExpired) return stamp != 0 && stamp == grace_;
  if (expiry == Event::DoubleTapExpired) return stamp != 0 && stamp == double_tap_;
  return true;
}

std::string_view name(Submode m) {
  switch (m) {
    case Submode::PushToTalkGrace:
      return "PushToTalkGrace";
    case Submode::PushToTalk:
      return "PushToTalk";
    case Submode::Toggle:
      return "Toggle";
    case Submode::AwaitSecondTap:
      return "AwaitSecondTap";
  }
  return "?";
}

std::string_view name(Event e) {
  switch (e) {
    case Event::CtrlWinPress:
      return "CtrlWinPress";
    case Event::CtrlWinRelease:
      return "CtrlWinRelease";
    case Event::SpacePressWhileCtrlWinHeld:
      return "SpacePressWhileCtrlWinHeld";
    case Event::GraceTimerExpired:
      return "GraceTimerExpired";
    case Event::TapRelease:
      return "TapRelease";
    case Event::DoubleTapExpired:
      return "DoubleTapExpired";
    case Event::ChordInterrupted:
      return "ChordInterrupted";
    case Event::TranscriptionFinished:
      return "TranscriptionFinished";
    case Event::TranscriptionFailed:
      return "TranscriptionFailed";
    case Event::CancelClicked:
      return "CancelClicked";
  }
  return "?";
}

std::string_view name(Action a) {
  switch (a) {
    case Action::StartRecording:
      return "StartRecording";
    case Action::StopAndTranscribe:
      return "StopAndTranscribe";
    case Action::DiscardRecording:
      return "DiscardRecording";
    case Action::StartGraceTimer:
      return "StartGraceTimer";
    case Action::StartDoubleTapTimer:
      return "StartDoubleTapTimer";
    case Action::PlayBusyBeep:
      return "PlayBusyBeep";
    case Action::Nothing:
      return "Nothing";
  }
  return "?";
}

std::string to_string(DictationState s) {
  switch (s.kind) {
    case DictationState::Kind::Idle:
      return "Idle";
    case DictationState::Kind::Transcribing:
      return "Transcribing";
    case DictationState::Kind::Recording:
      break;
  }
  return "Recording(" + std::string(name(s.submode)) + ")";
}

namespace {
// The type of the items selects the name overload, so one body serves both the Action and the
// Event lists; an empty vector gives "[]".
template <typename T>
std::string list_text(const std::vector<T>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += name(items[i]);
  }
  return out + "]";
}
}  // namespace

std::string to_string(const std::vector<Action>& a) {
  return list_text(a);
}
std::string to_string(const std::vector<Event>& e) {
  return list_text(e);
}

}  // namespace dictation::state_machine
