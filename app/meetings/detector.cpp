/*
 * A background thread scans the titles of open windows and turns what it finds into suggestions to
 * record or into the end of a running recording. Each pass of run reads the titles, picks the
 * first that names a call, asks whether a meeting records and hands both to Loop::step, which
 * decides without acting. The decision is then carried out through the Triggers callbacks. The
 * Loop lives on the stack of run, so its state is touched by the detector thread alone and needs
 * no lock.
 */
#include "meetings/detector.h"

#include <cstdlib>
#include <thread>

#include "core/logging.h"
#include "core/quitting.h"
#include "core/text.h"
#include "native/window_titles.h"
#include "settings/store.h"

namespace meetings::detector {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kTarget = "quorbin::detector";

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// Whether the setting auto_record_meetings is on; on when the settings cannot be read.
bool auto_record_on(const settings::Store& settings) {
  auto s = settings.read();
  return !s || s->auto_record_meetings;
}

void suggest(const meetings::Triggers& t, const std::string& title) {
  logging::info(kTarget, "meeting window detected; suggesting recording",
                {logging::text("title", title)});
  t.suggest(title);
  t.open_main_window();
  t.emit("meeting-detected", native::Json(title));
}

void auto_stop(const meetings::Triggers& t) {
  logging::info(kTarget, "meeting window gone; auto-stopping recording");
  t.emit("meeting-status", native::Json(std::string(meetings::kMeetingEndedStatus)));
  (void)t.stop_meeting();
}

void run(const meetings::Triggers& t, native::session::TitleSource titles, std::stop_token stop) {
  native::WindowTitles reader(titles);
  Loop loop;
  const auto pace = scan_pace();
  const auto period = scan_period();
  while (!stop.stop_requested()) {
    // A scan the pacer asks for skips the timed sleep; with no pacer, or once it stops asking, the
    // period sets the pace.
    if (!(pace && pace->wait(stop)) && !quitting::sleep_for(stop, period)) return;
    if (stop.stop_requested()) return;
    const auto found = first_meeting_title(split_titles(reader.read()));
    const bool recording = t.meeting_active();
    const auto action = loop.step(recording, found, [&] { return auto_record_on(*t.settings); });
    switch (action) {
      case Loop::Action::Suggest:
        // step returns Suggest only when found holds a title, so the dereference needs no check.
        suggest(t, *found);
        break;
      case Loop::Action::AutoStop:
        auto_stop(t);
        break;
      case Loop::Action::None:
        break;
    }
    // Reported after the action has run, so whoever asked for the scan finds its calls already
    // made.
    if (pace) pace->report(action);
  }
}

}  // namespace

bool is_meeting_title(std::string_view title) {
  const std::string t = text::to_lower(title);
  // "meet - " counts only at the start or after "| ", so "Team meet - notes" is no match.
  return contains(t, "zoom meeting") || contains(t, "zoom webinar") || t.starts_with("meet - ") ||
         contains(t, "| meet - ") || contains(t, "- google meet") ||
         (contains(t, "microsoft teams") && (contains(t, "meeting") || contains(t, "call"))) ||
         contains(t, "webex meeting");
}

std::vector<std::string> split_titles(const std::optional<std::string>& joined) {
  std::vector<std::string> titles;
  if (!joined) return titles;
  const std::string all = text::lossy_utf8(*joined);
  std::size_t start = 0;
  for (;;) {
    const auto end = all.find('\n', start);
    // For the last piece end is npos, and substr clamps the oversized count to the end of the
    // text: "a\n" gives "a" and an empty piece.
    titles.push_back(all.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return titles;
}

std::optional<std::string> first_meeting_title(const std::vector<std::string>& titles) {
  for (const auto& t : titles) {
    if (is_meeting_title(t)) return t;
  }
  return std::nullopt;
}

Loop::Action Loop::step(bool recording, const std::optional<std::string>& found,
                        const std::function<bool()>& auto_record) {
  if (!recording) {
    // Cleared while nothing records, so a window seen during one recording cannot count towards
    // stopping the next.
    window_seen_ = false;
    missed_scans_ = 0;
    if (!found) {
      // One scan without a meeting window is enough to allow a new suggestion.
      suggested_ = false;
      return Action::None;
    }
    if (suggested_) return Action::None;
    // A call that the extension starts recording by itself needs no suggestion.
    if (contains(text::to_lower(*found), "meet") && auto_record()) return Action::None;
    // Not set when a Meet title is passed over above, so that title is looked at again on the next
    // scan and suggested if the setting has been turned off.
    suggested_ = true;
    return Action::Suggest;
  }
  if (found) {
    window_seen_ = true;
    missed_scans_ = 0;
    return Action::None;
  }
  // A recording during which no meeting window was ever seen is not stopped from here.
  if (!window_seen_) return Action::None;
  // Misses one to five in a row are only counted and the sixth stops the recording, about 48
  // seconds at the 8 second period. A window seen in between starts the count again.
  if (missed_scans_ + 1 < kStopAfterMissedScans) {
    ++missed_scans_;
    return Action::None;
  }
  // If the recording still runs at the next scan, a window must be seen again before another
  // AutoStop.
  window_seen_ = false;
  missed_scans_ = 0;
  return Action::AutoStop;
}

std::jthread spawn(meetings::Triggers triggers, native::session::TitleSource titles) {
  return std::jthread(
      [t = std::move(triggers), titles](std::stop_token stop) { run(t, titles, stop); });
}

}  // namespace meetings::detector
