/*
 * Guards the start and stop of a recording through the stop slot and hands the work itself to a
 * recorder thread. A start claims the slot, settles the language and launches the thread with
 * links back to the application; a stop or the thread's own end empties the slot again. Captions
 * go to whichever recording the slot holds at that moment.
 */
#include "meetings/recorder.h"

#include <utility>

#include "account/state.h"
#include "meetings/recording.h"
#include "settings/store.h"

namespace meetings {

namespace {

// The meeting language of the settings, read anew; "auto" when they cannot be read.
std::string settings_language(const settings::Store& store) {
  auto settings = store.read();
  return settings ? settings->meeting_language : std::string("auto");
}

// The callbacks hold shared pointers of their own, so the thread may outlive the context. The
// folder is looked up at each call and so follows a change of account.
RecorderLinks links_of(const RecorderContext& context) {
  RecorderLinks links;
  links.user_dir = [account = context.account] { return account->user_dir(); };
  links.emit = [account = context.account](const std::string& event, const std::string& payload) {
    // The payload travels as a JSON string even when its text is JSON itself, as the transcript's
    // is.
    account->emit(event, nlohmann::json(payload));
  };
  links.release = [meetings = context.meetings](const RecordingPtr& recording) {
    meetings->stop.with([&](std::optional<RecordingPtr>& slot) {
      // If A was stopped and B has started since, A's end finds B here and leaves it alone.
      if (slot && *slot == recording) slot.reset();
    });
  };
  links.session = context.account->session_ptr();
  return links;
}

}  // namespace

tl::expected<void, std::string> start_meeting_now(const RecorderContext& context,
                                                  std::optional<std::string> language) {
  auto recording = std::make_shared<Recording>();
  // Test and claim belong in one `with` call; apart, two starts could both find the slot empty.
  const bool taken = context.meetings->stop.with([&](std::optional<RecordingPtr>& slot) {
    if (slot) return false;
    slot = recording;
    return true;
  });
  if (!taken) return tl::unexpected(std::string(kAlreadyRecording));
  std::string resolved = language ? std::move(*language) : settings_language(*context.settings);
  context.meetings->suggestion.with([](std::optional<std::string>& s) { s.reset(); });
  auto started = start_recorder(links_of(context), recording, std::move(resolved),
                                context.meetings->recorders);
  if (!started) {
    // Without its thread the recording never ends by itself: free the slot again.
    links_of(context).release(recording);
    return started;
  }
  return {};
}

bool stop_meeting_now(State& state) {
  // Taking the recording out makes a second stop return false, while the copied pointer keeps it
  // alive for the flag.
  std::optional<RecordingPtr> taken =
      state.stop.with([](std::optional<RecordingPtr>& slot) { return std::exchange(slot, {}); });
  if (!taken) return false;
  (*taken)->stop.store(true);
  return true;
}

bool meeting_active(const State& state) {
  return state.stop.with([](const std::optional<RecordingPtr>& slot) { return slot.has_value(); });
}

extension_link::CaptionIntake add_captions(State& state,
                                           std::vector<extension_link::CaptionEvent> captions) {
  // A copy, so the recording stays valid if a stop empties the slot meanwhile.
  std::optional<RecordingPtr> recording =
      state.stop.with([](const std::optional<RecordingPtr>& slot) { return slot; });
  if (!recording) return extension_link::CaptionIntake::NoRecording;
  std::lock_guard lock((*recording)->captions_mutex);
  for (auto& caption : captions) {
    if (!(*recording)->captions.upsert(std::move(caption))) {
      // Captions before the refused one stay in; the rest of the batch is dropped.
      return extension_link::CaptionIntake::Full;
    }
  }
  return extension_link::CaptionIntake::Kept;
}

}  // namespace meetings
