// Meetings whose file the data folder refused. They are kept in memory for the life of the
// process and written first by each later meeting's save; at quit whatever is still kept goes to
// the fallback folders (core/paths.h, unsaved_dirs), one file per meeting, and the next start
// writes those into the meetings folder they belong to. A kept meeting is listed beside the
// stored ones but never reported saved until a write lands. The page commands that change a
// meeting change a kept one in memory (`edit_unsaved`), so an edit made while the folder refuses
// it is in what is saved later.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meetings/store.h"

namespace meetings {

// What the user is told of a meeting the folder refused, `reason` in the system's words.
std::string unsaved_notice(std::string_view reason);

// A meeting as the pages see it: stored, or kept in memory with the words of the folder's last
// refusal.
struct HeldMeeting {
  Meeting meeting;
  std::optional<std::string> refused;
};

// Keeps a meeting that `folder` refused for `reason` (a later keep of the same id replaces it).
void keep_unsaved(const std::filesystem::path& folder, Meeting meeting, std::string reason);

// The kept meeting of `folder` with `id`, if there is one.
std::optional<HeldMeeting> kept_meeting(const std::filesystem::path& folder, std::string_view id);

// Applies `change` to the kept meeting of `folder` with `id` and tries to save it: once it lands
// it is kept no longer (nor its fallback file); refused, the changed meeting stays kept. None when
// no such meeting is kept: it is stored, or gone.
std::optional<HeldMeeting> edit_unsaved(const std::filesystem::path& folder, std::string_view id,
                                        const std::function<void(Meeting&)>& change);

// Saves the kept meetings that can be written now; the ids that landed. Their fallback files
// go too.
std::vector<std::string> save_unsaved();

// Drops the kept meeting of `folder` with `id` and its fallback file: the user deleted it.
void forget_unsaved(const std::filesystem::path& folder, std::string_view id);

// The kept meetings of `folder`, newest first.
std::vector<Meeting> unsaved_of(const std::filesystem::path& folder);

// Writes every kept meeting to the first of `dirs` that takes it; the files written.
std::vector<std::filesystem::path> set_aside_unsaved(
    const std::vector<std::filesystem::path>& dirs);

// Takes back the meetings of `folder` set aside in `dirs`: each is saved into `folder` (and its
// fallback file removed), or kept in memory while the folder still refuses it.
void take_back_unsaved(const std::filesystem::path& folder,
                       const std::vector<std::filesystem::path>& dirs);

}  // namespace meetings
