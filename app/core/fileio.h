// Small file helpers shared by the stores and servers: whole-file read, writes to a descriptor,
// atomic replace, move-aside.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

namespace fileio {

// A file descriptor closed when dropped; release() hands it over.
class Fd {
 public:
  Fd() : fd_(-1) {}
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) Fd(std::move(other)).swap(*this);
    return *this;
  }
  void swap(Fd& other) noexcept { std::swap(fd_, other.fd_); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) { Fd(fd).swap(*this); }

 private:
  int fd_;
};

// A failed file operation: the errno value and the system's error text,
// e.g. "No such file or directory (os error 2)".
struct Error {
  int code = 0;
  std::string message;

  bool not_found() const;  // ENOENT (or ENOTDIR on a path component)
};

// The system's error text for an errno value: strerror text plus " (os error N)".
std::string error_text(int code);
// What the user reads of a failed operation: the system's words alone ("No space left on
// device"), or the message when there is no errno value.
std::string user_text(const Error& error);
std::string user_text(int code);

// Reads the whole file as bytes (no UTF-8 check).
tl::expected<std::string, Error> read_file(const std::filesystem::path& path);

// The same for a file that must be a regular file of its own folder: a symbolic link (ELOOP,
// never followed) or anything but a regular file (EINVAL, "not a regular file", opened without
// blocking so that a FIFO cannot hang the reader) is refused.
tl::expected<std::string, Error> read_regular_file(const std::filesystem::path& path);
bool is_not_regular(const Error& error);  // the refusal of read_regular_file

// Opens `path` for appending, created with `mode` (narrowed by the umask) when missing; a
// symbolic link in its place is refused (ELOOP) rather than followed.
tl::expected<Fd, Error> open_append(const std::filesystem::path& path, unsigned mode);

// Removes whatever stands at `path` (a file left by a failed write, a planted link) and creates
// it afresh for writing with `mode` (narrowed by the umask): exclusively, never through a link.
tl::expected<Fd, Error> create_afresh(const std::filesystem::path& path, unsigned mode);

// Writes all of `bytes` to `fd`, again after an interruption. A write that makes no progress
// fails with code 0 and the text "nothing was written".
tl::expected<void, Error> write_all(int fd, std::string_view bytes);

// The same for a connected socket, without SIGPIPE when the peer has gone. A socket that would
// block (non-blocking, or its send time-out ran out) is waited for until `deadline`; with no
// deadline that is a failure at once.
tl::expected<void, Error> send_all(
    int fd, std::string_view bytes,
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// How write_atomic creates its temporary file.
struct Replacement {
  unsigned mode = 0600;
  // The mode exactly (umask does not narrow or widen it), or narrowed by the umask as open(2)
  // does.
  bool exact_mode = true;
  // A fixed temporary name instead of a unique one: whatever stands there (a file left by a
  // failed save, a planted link) is removed and the name created afresh, never followed. The
  // caller makes sure that no two writes share it at once.
  std::optional<std::filesystem::path> temp_path;
};

// Replaces `path` with `bytes` atomically: a uniquely named temporary file in the same folder,
// created with `mode`, written, flushed and fsync'ed, then renamed over the target and the folder
// fsync'ed. On any failure the old file is left as it was and the temporary file is removed.
// The folder must exist. `mode` is applied exactly (umask does not narrow or widen it).
tl::expected<void, Error> write_atomic(const std::filesystem::path& path, std::string_view bytes,
                                       unsigned mode = 0600);
tl::expected<void, Error> write_atomic(const std::filesystem::path& path, std::string_view bytes,
                                       const Replacement& how);

// A new file of this process's own beside `target` that takes its place once written: created
// exclusively and never through a link, under write_atomic's temporary name (or `how.temp_path`),
// open for reading and writing. Removed when dropped without a commit, so a failure never leaves
// it behind.
class PendingFile {
 public:
  static tl::expected<PendingFile, Error> create(const std::filesystem::path& target,
                                                 const Replacement& how);
  PendingFile(PendingFile&& other) noexcept
      : target_(std::move(other.target_)),
        temp_(std::exchange(other.temp_, {})),
        fd_(std::move(other.fd_)) {}
  PendingFile& operator=(PendingFile&&) = delete;
  ~PendingFile();

  int fd() const { return fd_.get(); }
  const std::filesystem::path& temp_path() const { return temp_; }
  // Flushes the file to disk, closes it and renames it over the target, then makes the rename
  // durable. On failure the target is left as it was and the file is removed.
  tl::expected<void, Error> commit();

 private:
  PendingFile(std::filesystem::path target, std::filesystem::path temp, Fd fd)
      : target_(std::move(target)), temp_(std::move(temp)), fd_(std::move(fd)) {}
  std::filesystem::path target_, temp_;
  Fd fd_;
};

// A file with no name in folder `dir`, open for reading and writing, mode 0600: it disappears
// when closed, even when the process is killed (O_TMPFILE; where the file system lacks it, a new
// exclusively created file that is unlinked at once).
tl::expected<Fd, Error> create_unnamed(const std::filesystem::path& dir);

// Renames `path` to `path` + `suffix` in the same folder (e.g. ".bad-1765834787123") and returns
// the new path. Fails when the target name already exists.
tl::expected<std::filesystem::path, Error> move_aside(const std::filesystem::path& path,
                                                      std::string_view suffix);

// The temporary name write_atomic gives a write of `target`: "." + file name + ".tmp-" + the
// writer's pid, a counter and a random number, each in decimal and joined by "-".
// `temp_writer_pid` gives the pid for such a name of any target, none for every other name.
inline constexpr std::string_view kTempMarker = ".tmp-";
std::optional<long> temp_writer_pid(std::string_view file_name);
// The temporary files of writes of `target` that are still in its folder (for example after the
// writer was killed mid-write), removed; the first error other than a file gone already.
tl::expected<void, Error> remove_temp_files_of(const std::filesystem::path& target);

// Creates `dir` with every missing parent, each new folder with mode 0700 (only the owner may
// list or enter it); folders that exist keep their mode.
tl::expected<void, Error> create_private_dirs(const std::filesystem::path& dir);

// What `secure_private_tree` did.
struct TreeCare {
  std::size_t folders_narrowed = 0;
  std::size_t temp_files_removed = 0;
  std::optional<Error> first_error;
};

// Start-up care of a folder tree that only this process writes: `root` and every folder below it
// get mode 0700 when they grant group or others anything, and the temporary files of writers
// that were killed mid-write (any pid but this process's) are removed. Symbolic links are neither
// followed nor changed.
TreeCare secure_private_tree(const std::filesystem::path& root);

// ".bad-<unix-ms>", the suffix given to a file that could not be read or parsed.
std::string bad_suffix(std::int64_t unix_ms);
}  // namespace fileio
