/*
 * Reads go through held_meeting, which looks in memory before the folder, and changes go through
 * edit_meeting with a callback that touches only its own fields. Regenerating notes uses both:
 * read, get a token, ask the model, then edit.
 */
#include "meetings/stored_commands.h"

#include "core/text.h"
#include "meetings/notes.h"

namespace meetings {

using Held = tl::expected<HeldMeeting, std::string>;

Held held_meeting(const std::filesystem::path& dir, std::string_view id) {
  // The kept copy must win, as it can hold changes the folder refused and the file lacks.
  if (auto kept = kept_meeting(dir, id)) return std::move(*kept);
  auto stored = load(dir, id);
  if (!stored) return tl::make_unexpected(std::move(stored).error());
  return HeldMeeting{std::move(*stored), std::nullopt};
}

Held rename_speaker(const std::filesystem::path& dir, std::string_view id, std::string_view speaker,
                    std::string_view name) {
  const std::string trimmed = text::trim(name);
  return edit_meeting(dir, id, [&](Meeting& m) {
    if (trimmed.empty()) {
      m.speaker_names.erase(std::string(speaker));
    } else {
      m.speaker_names.insert_or_assign(std::string(speaker), trimmed);
    }
  });
}

Held regenerate_notes(const std::filesystem::path& dir, std::string_view id,
                      const TokenSource& token) {
  auto held = held_meeting(dir, id);
  if (!held) return held;
  // This text is a snapshot: a rename during the request reaches the meeting but not these notes.
  const std::string transcript =
      transcript_text(held->meeting.segments, held->meeting.speaker_names);
  auto bearer = token();
  if (!bearer) return tl::make_unexpected(std::move(bearer).error());
  auto fresh = notes::generate(*bearer, transcript);
  auto saved = edit_meeting(dir, id, [&](Meeting& m) {
    if (fresh) {
      m.notes = *fresh;
      m.notes_error.reset();
    } else {
      m.notes_error = fresh.error();
    }
  });
  // A failed edit is answered ahead of the model's error.
  if (!saved) return saved;
  if (!fresh) return tl::make_unexpected(fresh.error());
  return saved;
}

}  // namespace meetings
