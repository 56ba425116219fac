// The meeting recorder's face: start and stop a recording, whether one runs, and captions for the
// recording in progress. One recording at a time from the microphone ("you") and the system audio
// ("others"), transcribed in chunks while it runs; after the stop the transcript is improved with
// the extension's captions or the backend's speaker diarization, notes are written and the meeting
// is saved (meetings/recording.h). Progress reaches the pages as "meeting-status",
// "meeting-transcript" and "meeting-done".
//
// The stop slot of `meetings::State` holds the recording in progress while nobody has asked it to
// stop. A stopper takes it out and sets its flag, so a new recording may start while the previous
// one is still finishing; when a recorder ends it empties the slot only if it still holds its own.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "account/state.h"
#include "meetings/captions.h"
#include "meetings/state.h"
#include "settings/store.h"

namespace meetings {

// What a recording reaches of the rest of the application.
struct RecorderContext {
  std::shared_ptr<account::State> account;    // the account's folder, the events
  std::shared_ptr<State> meetings;            // the stop and suggestion slots
  std::shared_ptr<settings::Store> settings;  // the meeting language
};

inline constexpr std::string_view kAlreadyRecording = "a meeting is already recording";

// Starts a recording unless one is recording, and empties the suggestion slot. `language`
// absent: the settings' meeting language ("auto" when the settings cannot be read). Errors: "a
// meeting is already recording", or the system's text when the recorder thread cannot be created
// (the slot is then empty again).
tl::expected<void, std::string> start_meeting_now(const RecorderContext& context,
                                                  std::optional<std::string> language);

// Asks the running recording to stop and returns at once; true when there was one to ask.
bool stop_meeting_now(State& state);

// A recording is running and nobody has asked it to stop.
bool meeting_active(const State& state);

// Adds the extension's captions to the recording in progress, in order, up to the store's bound.
extension_link::CaptionIntake add_captions(State& state,
                                           std::vector<extension_link::CaptionEvent> captions);

}  // namespace meetings
