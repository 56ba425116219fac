// Small file helpers shared by the stores: whole-file read, atomic replace, move-aside.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

namespace fileio {

// A failed file operation: the errno value and the system's error text,
// e.g. "No such file or directory (os error 2)".
struct Error {
  int code = 0;
  std::string message;

  bool not_found() const;  // ENOENT (or ENOTDIR on a path component)
};

// The system's error text for an errno value: strerror text plus " (os error N)".
std::string error_text(int code);

// Reads the whole file as bytes (no UTF-8 check).
tl::expected<std::string, Error> read_file(const std::filesystem::path& path);

// Replaces `path` with `bytes` atomically: a uniquely named temporary file in the same folder,
// created with `mode`, written, flushed and fsync'ed, then renamed over the target and the folder
// fsync'ed. On any failure the old file is left as it was and the temporary file is removed.
// The folder must exist. `mode` is applied exactly (umask does not narrow or widen it).
tl::expected<void, Error> write_atomic(const std::filesystem::path& path, std::string_view bytes,
                                       unsigned mode = 0644);

// Renames `path` to `path` + `suffix` in the same folder (e.g. ".bad-1765834787123") and returns
// the new path. Fails when the target name already exists.
tl::expected<std::filesystem::path, Error> move_aside(const std::filesystem::path& path,
                                                      std::string_view suffix);

// ".bad-<unix-ms>", the suffix given to a file that could not be read or parsed.
std::string bad_suffix(std::int64_t unix_ms);

// A file descriptor closed when dropped; release() hands it over.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace fileio
