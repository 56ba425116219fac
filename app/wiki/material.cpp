/*
 * Builds the text of one local day for the language model. A date becomes a half-open millisecond
 * window, and history entries and meetings are both filtered through it in the order they were
 * handed in. Nothing is sorted here, so newest first holds only if the callers' lists come that
 * way.
 */
#include "wiki/material.h"

#include <limits>

#include "core/timeutil.h"

namespace wiki {
namespace {

bool in_window(std::uint64_t unix_ms, const DayWindow& day) {
  // A stamp past the signed maximum would turn negative in the cast, so it counts as outside every
  // window.
  if (unix_ms > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
  const auto t = static_cast<std::int64_t>(unix_ms);
  return day.start_ms <= t && t < day.end_ms;
}

}  // namespace

std::string day_material(const DayWindow& day, const std::vector<history::Entry>& entries,
                         const std::vector<MeetingRow>& meetings, const NotesLoader& notes_of) {
  std::string out;
  for (const auto& entry : entries) {
    if (!entry.is_success() || !in_window(entry.timestamp_unix_ms, day)) continue;
    out.append(entry.text).append("\n\n");
  }
  for (const auto& meeting : meetings) {
    if (!in_window(meeting.started_at_ms, day)) continue;
    // Loaded only after the window test, so meetings of other days cost no read.
    const auto notes = notes_of(meeting.id);
    if (!notes) continue;
    out.append("MEETING: ").append(notes->title).append("\n");
    out.append(notes->tldr).append("\n").append(notes->summary).append("\n");
    for (const auto& item : notes->action_items) out.append("- action: ").append(item).append("\n");
    out.append("\n");
  }
  return out;
}

std::string material_for_date(const std::filesystem::path& account_dir,
                              const std::vector<history::Entry>& entries, std::string_view date,
                              const MeetingLoaders& meetings) {
  const auto day = timeutil::local_day_window(date);
  // Leaves before the meetings are listed.
  if (!day) return {};
  // The meetings are read now, so a run that began under another account reads this one's.
  const NotesLoader notes_of = [&](const std::string& id) {
    return meetings.notes(account_dir, id);
  };
  return day_material({day->start_ms, day->end_ms}, entries, meetings.list(account_dir), notes_of);
}

}  // namespace wiki
