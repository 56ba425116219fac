// The day material: one local day's successful dictations, newest first, then the notes of the
// meetings that started that day, newest first, as one text for the language model.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/history.h"

namespace wiki {

// [start_ms, end_ms) of the local day, Unix milliseconds.
struct DayWindow {
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
};

// A stored meeting as the day material lists it.
struct MeetingRow {
  std::string id;
  std::uint64_t started_at_ms = 0;
};

// What the day material quotes of a meeting's notes.
struct MeetingNotes {
  std::string title;
  std::string tldr;
  std::string summary;
  std::vector<std::string> action_items;
};

// The notes of a listed meeting; none when it cannot be loaded or has no notes.
using NotesLoader = std::function<std::optional<MeetingNotes>(const std::string& id)>;

// The meetings stored in an account folder, handed in by the owner of the meeting store.
struct MeetingLoaders {
  // The readable meetings, newest first.
  std::function<std::vector<MeetingRow>(const std::filesystem::path& account_dir)> list;
  // The notes of one of them; none when it cannot be loaded or has no notes.
  std::function<std::optional<MeetingNotes>(const std::filesystem::path& account_dir,
                                            const std::string& id)>
      notes;
};

// The material of one day: the text of each successful entry in the window followed by two line
// feeds, then per listed meeting of the window that has notes "MEETING: title", tldr, summary,
// one "- action: " line per action item and an empty line.
std::string day_material(const DayWindow& day, const std::vector<history::Entry>& entries,
                         const std::vector<MeetingRow>& meetings, const NotesLoader& notes_of);

// The material of `date` (YYYY-MM-DD): the entries of its local day and the notes of the
// account's stored meetings that started that day. Empty for a date that names no day.
std::string material_for_date(const std::filesystem::path& account_dir,
                              const std::vector<history::Entry>& entries, std::string_view date,
                              const MeetingLoaders& meetings);

}  // namespace wiki
