// The list's rows kept between runs: "<dir>/.list-index", one row per meeting file with the
// stamp of the version it was read from, so that the first list after a start reads only the
// files that changed. The meeting files stay the truth: a row counts only while its file's stamp
// is unchanged, and a missing, stale or unreadable index is ignored and written again.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "meetings/store.h"

namespace meetings::index_file {

// Not "*.json", so that a list never takes it for a meeting.
inline constexpr std::string_view kName = ".list-index";

// What identifies one version of a file: a save renames a new file into place (a new inode),
// and any write in place moves the change time.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec mtime {};
  struct timespec ctime {};
  bool operator==(const FileStamp& o) const;
};

// The stamp of a regular file; none for anything else or when it cannot be read.
std::optional<FileStamp> stamp_of(const std::filesystem::path& path);

struct Entry {
  FileStamp stamp;
  MeetingIndexEntry row;
};

// By file name within the folder.
using Rows = std::map<std::string, Entry>;

// The rows stored in `dir`; none when the index is missing or cannot be read whole.
Rows read(const std::filesystem::path& dir);

// Replaces the index of `dir` atomically (mode 0600); the system's error text on failure.
tl::expected<void, std::string> write(const std::filesystem::path& dir, const Rows& rows);

}  // namespace meetings::index_file
