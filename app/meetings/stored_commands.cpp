#include "meetings/stored_commands.h"

#include "core/text.h"
#include "meetings/notes.h"

namespace meetings {
namespace {

using Held = tl::expected<HeldMeeting, std::string>;

// Applies `change` to the kept meeting, or to the stored one under its lock.
Held edit(const std::filesystem::path& dir, std::string_view id,
          const std::function<void(Meeting&)>& change) {
  if (auto kept = edit_unsaved(dir, id, change)) return std::move(*kept);
  auto saved = update(dir, id, change);
  if (!saved) return tl::make_unexpected(std::move(saved).error());
  return HeldMeeting{std::move(*saved), std::nullopt};
}

}  // namespace

Held held_meeting(const std::filesystem::path& dir, std::string_view id) {
  if (auto kept = kept_meeting(dir, id)) return std::move(*kept);
  auto stored = load(dir, id);
  if (!stored) return tl::make_unexpected(std::move(stored).error());
  return HeldMeeting{std::move(*stored), std::nullopt};
}

Held rename_speaker(const std::filesystem::path& dir, std::string_view id, std::string_view speaker,
                    std::string_view name) {
  const std::string trimmed = text::trim(name);
  return edit(dir, id, [&](Meeting& m) {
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
  const std::string transcript =
      transcript_text(held->meeting.segments, held->meeting.speaker_names);
  auto bearer = token();
  if (!bearer) return tl::make_unexpected(std::move(bearer).error());
  auto fresh = notes::generate(*bearer, transcript);
  auto saved = edit(dir, id, [&](Meeting& m) {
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
