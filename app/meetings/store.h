// The meeting store: one JSON file per recorded meeting in the account's meetings folder, the
// only record of a meeting; the list's rows are kept in memory and in the folder's index file
// (meetings/index_file.h) only as long as each file is unchanged. Callers compute the folder
// (the account directory joined with "meetings") at the time of each call and pass it in.
//
// Files are "<id>.json", written through "<id>.json.tmp" (flushed to disk, then renamed into
// place), so a reader sees the whole earlier or the whole new content. Within the process every
// change of one meeting is serialised by that meeting's lock (see `update`), so two saves never
// share the temporary file and a load-change-save never loses another one's change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/json_record.h"
#include "core/jsonio.h"

namespace meetings {

inline constexpr std::string_view kInvalidId = "invalid meeting id";
inline constexpr std::string_view kUntitled = "Untitled meeting";

// One timed piece of the transcript; t_ms counts from the start of the recording.
struct Segment {
  std::uint64_t t_ms = 0;
  std::string speaker;  // "you", "others", or a label from diarization or captions
  std::string text;
  friend bool operator==(const Segment&, const Segment&) = default;
};

struct Topic {
  std::string heading;
  std::vector<std::string> points;
  friend bool operator==(const Topic&, const Topic&) = default;
};

// The language model's notes of a meeting.
struct MeetingNotes {
  std::string title;
  std::string tldr;
  std::string summary;
  std::vector<Topic> key_topics;
  std::vector<std::string> action_items;
  friend bool operator==(const MeetingNotes&, const MeetingNotes&) = default;
};

// Raw speaker label -> the name the user gave it.
using SpeakerNames = std::map<std::string, std::string>;

struct Meeting {
  std::string id;
  std::uint64_t started_at_ms = 0;  // Unix ms
  std::uint64_t duration_ms = 0;
  std::string language;
  std::vector<Segment> segments;
  SpeakerNames speaker_names;
  std::optional<MeetingNotes> notes;
  std::optional<std::string> notes_error;  // the last failed notes request; none after a success
  friend bool operator==(const Meeting&, const Meeting&) = default;
};

// One row of `list`.
struct MeetingIndexEntry {
  std::string id;  // as stored inside the file
  std::uint64_t started_at_ms = 0;
  std::uint64_t duration_ms = 0;
  std::string title;  // the notes' title when it is not blank, else "Untitled meeting"
  bool has_notes = false;
  std::uint64_t action_items = 0;
  std::uint64_t segments = 0;
  friend bool operator==(const MeetingIndexEntry&, const MeetingIndexEntry&) = default;
};

// 1 to 64 characters, each an ASCII letter or digit, "-" or "_".
bool valid_id(std::string_view id);

// ---- JSON forms: every key, in the order of the records above ----

jsonio::Ordered to_json(const Segment& s);
jsonio::Ordered to_json(const std::vector<Segment>& segments);
jsonio::Ordered to_json(const MeetingNotes& n);
jsonio::Ordered to_json(const Meeting& m);
jsonio::Ordered to_json(const MeetingIndexEntry& e);
jsonio::Ordered to_json(const std::vector<MeetingIndexEntry>& rows);

// The field table of the list's rows, which the list's index file keeps too.
const jsonio::tree::Record<MeetingIndexEntry>& record_of(std::type_identity<MeetingIndexEntry>);

// The meeting file's text: pretty JSON, two spaces, no line break at the end.
std::string to_file_text(const Meeting& m);

// Strict reading: unknown keys skipped, a repeated key, a null outside notes and notes_error, a
// number that is not a whole u64 or anything after the value fails with the reader's message.
tl::expected<Meeting, std::string> parse_meeting(std::string_view text);
tl::expected<MeetingNotes, std::string> parse_meeting_notes(std::string_view text);

// The index row of a meeting.
MeetingIndexEntry index_entry(const Meeting& m);

// ---- the store ----

// One row per readable "*.json" file, newest first (ties keep the folder's order). Files that
// cannot be read or parsed are passed over; a missing folder gives no rows. Only the files that
// changed since their rows were kept are read, on several threads when there are many.
std::vector<MeetingIndexEntry> list(const std::filesystem::path& dir);

// The meeting of "<id>.json". Errors: "invalid meeting id", the system's I/O text, or the
// reader's message.
tl::expected<Meeting, std::string> load(const std::filesystem::path& dir, std::string_view id);

// Writes the meeting under its own id (creating the folder), taking the meeting's lock.
tl::expected<void, std::string> save(const std::filesystem::path& dir, const Meeting& meeting);

// Removes "<id>.json" (a missing file is fine); other files of the id stay.
tl::expected<void, std::string> remove(const std::filesystem::path& dir, std::string_view id);

// Loads the meeting, applies `change` and saves it, holding the meeting's lock from the load to
// the rename. Answers the saved meeting, or the first error (then nothing is written).
tl::expected<Meeting, std::string> update(const std::filesystem::path& dir, std::string_view id,
                                          const std::function<void(Meeting&)>& change);

// A change of a stored meeting: the changed meeting, and the folder's words when it refused the
// save (the file is then as it was).
struct Changed {
  Meeting meeting;
  std::optional<std::string> refused;
};

// As `update`, but a save the folder refuses still answers the changed meeting, so that the
// caller can keep it; the other errors (a bad id, no such meeting, an unreadable one) answer as
// there.
tl::expected<Changed, std::string> change_stored(const std::filesystem::path& dir,
                                                 std::string_view id,
                                                 const std::function<void(Meeting&)>& change);

// ---- transcript text ----

// The label shown for a raw speaker label: a non-blank stored name (trimmed), "You", "Others",
// "Speaker N" for s<N>, else the label itself.
std::string display_speaker(const SpeakerNames& names, std::string_view raw);

// One line per segment: the label, ": ", the trimmed text, a line feed.
std::string transcript_text(const std::vector<Segment>& segments, const SpeakerNames& names);

}  // namespace meetings
