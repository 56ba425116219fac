#include "meetings/stored_commands.h"

#include "core/text.h"
#include "meetings/notes.h"

namespace meetings {

tl::expected<Meeting, std::string> rename_speaker(const std::filesystem::path& dir,
                                                  std::string_view id, std::string_view speaker,
                                                  std::string_view name) {
  std::string trimmed = text::trim(name);
  return update(dir, id, [&](Meeting& m) {
    if (trimmed.empty()) {
      m.speaker_names.erase(std::string(speaker));
    } else {
      m.speaker_names.insert_or_assign(std::string(speaker), std::move(trimmed));
    }
  });
}

tl::expected<Meeting, std::string> regenerate_notes(const std::filesystem::path& dir,
                                                    std::string_view id, const TokenSource& token) {
  auto meeting = load(dir, id);
  if (!meeting) return meeting;
  const std::string transcript = transcript_text(meeting->segments, meeting->speaker_names);
  auto bearer = token();
  if (!bearer) return tl::make_unexpected(std::move(bearer).error());
  auto fresh = notes::generate(*bearer, transcript);
  auto saved = update(dir, id, [&](Meeting& m) {
    if (fresh) {
      m.notes = *fresh;
      m.notes_error.reset();
    } else {
      m.notes_error = fresh.error();
    }
  });
  if (!saved) return saved;
  if (!fresh) return tl::make_unexpected(fresh.error());
  return saved;
}

}  // namespace meetings
