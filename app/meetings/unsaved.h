// Meetings whose file the data folder refused: new ones whose first save failed, and stored ones
// whose edit could not be written. They are kept in memory for the life of the process and
// written first by each later meeting's save. Each is also set aside in the fallback folders
// (core/paths.h, unsaved_dirs), one file per meeting, the moment it is kept or changed, so that
// neither a quit nor a crash loses it; the next start writes those into the meetings folder they
// belong to. A kept meeting is listed beside the stored ones, in place of a stored copy of the
// same id, but never reported saved until a write lands.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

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

// Keeps a new meeting that `folder` refused for `reason` (a later keep of the same id replaces
// it) and sets it aside.
void keep_unsaved(const std::filesystem::path& folder, Meeting meeting, std::string reason);

// The kept meeting of `folder` with `id`, if there is one.
std::optional<HeldMeeting> kept_meeting(const std::filesystem::path& folder, std::string_view id);

// Applies `change` to the meeting of `folder` with `id`, the kept one if there is one, else the
// stored one, and saves it: once it lands it is kept no longer (nor its fallback file). Refused,
// the changed meeting is kept (and set aside) with the folder's words. Errors: the store's, when
// there is no such meeting or it cannot be read.
tl::expected<HeldMeeting, std::string> edit_meeting(const std::filesystem::path& folder,
                                                    std::string_view id,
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
// fallback file removed), or kept in memory while the folder still refuses it. A copy older than
// what the folder holds (saved since, or deleted) is removed instead.
void take_back_unsaved(const std::filesystem::path& folder,
                       const std::vector<std::filesystem::path>& dirs);

}  // namespace meetings
