// Meetings whose file the data folder refused. They are kept in memory for the life of the
// process and written first by each later meeting's save; at quit whatever is still kept goes to
// the fallback folders (core/paths.h, unsaved_dirs), one file per meeting, and the next start
// writes those into the meetings folder they belong to. A kept meeting is listed beside the
// stored ones but never reported saved until a write lands.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meetings/store.h"

namespace meetings {

// Keeps a meeting that `folder` refused (a later keep of the same id replaces it).
void keep_unsaved(const std::filesystem::path& folder, Meeting meeting);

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
