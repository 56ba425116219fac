/*
 * Wraps POSIX file calls so that failures come back as an Error value and descriptors close
 * themselves. A replacement goes through PendingFile: open_temp creates a temporary file beside
 * the target, write_all fills it, and commit syncs it and renames it into place; dropping it
 * earlier deletes it. The temporary names carry the writer's pid, which temp_writer_pid reads back
 * so that remove_temp_files_of and secure_private_tree can recognise leftovers. The naming in
 * unique_suffix and the parsing in temp_writer_pid must therefore change together.
 */
#include "core/fileio.h"

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

namespace fileio {

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}
namespace {

Error error_from(int code) {
  return Error{code, error_text(code)};
}

// Takes the code by value: callers pass errno, which is read before the text is built or a local's
// destructor makes another system call.
tl::unexpected<Error> fail(int code) {
  return tl::make_unexpected(error_from(code));
}

// The counter separates threads and successive writes of this process, the pid separates live
// processes, and the random part (0 to 16777215) guards against leftovers of an earlier process
// with the same pid. The generator is per thread, so it needs no lock.
std::string unique_suffix() {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + "-" +
         std::to_string(rng() & 0xffffff);
}

}  // namespace

bool Error::not_found() const {
  return code == ENOENT || code == ENOTDIR;
}

std::string error_text(int code) {
  char buf[256];
  const char* msg = strerror_r(code, buf, sizeof buf);  // GNU form: returns the text
  return std::string(msg) + " (os error " + std::to_string(code) + ")";
}

// Code 0 marks failures that did not come from the system, such as a write without progress; only
// their message says anything.
std::string user_text(const Error& error) {
  if (error.code == 0) return error.message;
  return user_text(error.code);
}

std::string user_text(int code) {
  char buf[256];
  return strerror_r(code, buf, sizeof buf);
}

namespace {

// Everything left to read from an open descriptor.
tl::expected<std::string, Error> read_all(int fd) {
  std::string out;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

tl::expected<std::string, Error> read_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(errno);
  return read_all(fd.get());
}

tl::expected<std::string, Error> read_regular_file(const std::filesystem::path& path) {
  // O_NONBLOCK matters for the open itself, which would otherwise wait for a FIFO's writer. The
  // type is then checked on the descriptor, so a name exchanged after the open cannot change the
  // result.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return fail(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(errno);
  if (!S_ISREG(info.st_mode)) return tl::make_unexpected(Error{EINVAL, "not a regular file"});
  // Back to blocking reads for the file itself.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(errno);
  return read_all(fd.get());
}

bool is_not_regular(const Error& error) {
  // EINVAL alone is not enough, as system calls can return it for other reasons; the message must
  // match the one set in read_regular_file exactly.
  return error.code == ELOOP || (error.code == EINVAL && error.message == "not a regular file");
}

tl::expected<Fd, Error> open_append(const std::filesystem::path& path, unsigned mode) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode & 07777));
  if (fd.get() < 0) return fail(errno);
  return fd;
}

tl::expected<Fd, Error> create_afresh(const std::filesystem::path& path, unsigned mode) {
  // A missing file is fine. If another file appears between this and the open, O_EXCL makes the
  // open fail with EEXIST rather than reuse it.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(errno);
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 07777));
  if (fd.get() < 0) return fail(errno);
  return fd;
}

tl::expected<void, Error> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    if (n == 0) return tl::make_unexpected(Error{0, "nothing was written"});
    // A write may take only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

tl::expected<void, Error> send_all(int fd, std::string_view bytes,
                                   std::optional<std::chrono::steady_clock::time_point> deadline) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return tl::make_unexpected(Error{0, "nothing was written"});
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(errno);
    if (!deadline) return fail(errno);
    // Rounded up, so that 0.3 ms left still gives a wait of 1 ms instead of counting as expired.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail(ETIMEDOUT);
    pollfd p{fd, POLLOUT, 0};
    // One wait lasts at most a minute, which also keeps the value within poll's int. With 90
    // seconds left it waits up to 60, tries the send again and then waits for the remainder. A
    // poll that times out is no failure by itself; the deadline check decides.
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
    if (ready < 0 && errno != EINTR) return fail(errno);
  }
  return {};
}

namespace {

// The temporary file of a replacement, open for reading and writing.
tl::expected<std::pair<std::filesystem::path, Fd>, Error> open_temp(
    const std::filesystem::path& path, const Replacement& how) {
  const unsigned mode = how.mode & 07777;
  // O_EXCL with O_NOFOLLOW: the file is always a new one of ours, never a link's target.
  constexpr int kCreate = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  if (how.temp_path) {
    auto fd = create_afresh(*how.temp_path, mode);
    if (!fd) return tl::make_unexpected(fd.error());
    return std::pair{*how.temp_path, std::move(*fd)};
  }
  // The same folder as the target, because rename cannot cross file systems.
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : ".";
  for (int attempt = 0;; ++attempt) {
    auto tmp = dir / ("." + path.filename().string() + ".tmp-" + unique_suffix());
    Fd fd(::open(tmp.c_str(), kCreate, mode));
    if (fd.get() >= 0) return std::pair{std::move(tmp), std::move(fd)};
    // Only a name collision is worth another try, with a fresh suffix; the tenth one is reported.
    if (errno != EEXIST || attempt > 8) return fail(errno);
  }
}

}  // namespace

tl::expected<PendingFile, Error> PendingFile::create(const std::filesystem::path& target,
                                                     const Replacement& how) {
  auto opened = open_temp(target, how);
  if (!opened) return tl::make_unexpected(opened.error());
  // From here the object owns the temporary file, so a failing fchmod below also removes it.
  PendingFile file(target, std::move(opened->first), std::move(opened->second));
  // The umask may have narrowed the creation mode; when asked for, the mode given is the one that
  // counts.
  if (how.exact_mode && ::fchmod(file.fd(), how.mode & 07777) != 0) return fail(errno);
  return file;
}

PendingFile::~PendingFile() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

tl::expected<void, Error> PendingFile::commit() {
  // The data must reach the disk before the rename; otherwise a crash could leave the target's
  // name on an empty or partial file.
  if (::fsync(fd_.get()) != 0) return fail(errno);
  // Released first, so the destructor does not close the number again if close reports an error.
  if (::close(fd_.release()) != 0) return fail(errno);
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return fail(errno);
  // An empty name tells the destructor that there is nothing left to unlink.
  temp_.clear();
  // Make the rename itself durable. The new file is in place already, so a failure here is not
  // reported as a failed write.
  const std::filesystem::path dir = target_.has_parent_path() ? target_.parent_path() : ".";
  Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.get() >= 0) ::fsync(dfd.get());
  return {};
}

tl::expected<Fd, Error> create_unnamed(const std::filesystem::path& dir) {
  // With O_TMPFILE, O_EXCL means that the file can never be given a name later by linking it.
  Fd fd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600));
  if (fd.get() >= 0) return fd;
  // These codes are taken as a lack of O_TMPFILE support and lead to the named fallback; others,
  // such as a full disk, are reported.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return fail(errno);
  for (int attempt = 0;; ++attempt) {
    // Carries the usual marker and suffix, so if the process is killed before the unlink,
    // secure_private_tree can still recognise the file.
    const auto path = dir / (".unnamed" + std::string(kTempMarker) + unique_suffix());
    Fd named(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (named.get() >= 0) {
      ::unlink(path.c_str());
      return named;
    }
    if (errno != EEXIST || attempt > 8) return fail(errno);
  }
}

tl::expected<void, Error> write_atomic(const std::filesystem::path& path, std::string_view bytes,
                                       unsigned mode) {
  Replacement how;
  how.mode = mode;
  return write_atomic(path, bytes, how);
}

tl::expected<void, Error> write_atomic(const std::filesystem::path& path, std::string_view bytes,
                                       const Replacement& how) {
  auto file = PendingFile::create(path, how);
  if (!file) return tl::make_unexpected(file.error());
  if (auto w = write_all(file->fd(), bytes); !w) return w;
  return file->commit();
}

tl::expected<std::filesystem::path, Error> move_aside(const std::filesystem::path& path,
                                                      std::string_view suffix) {
  std::filesystem::path target = path;
  target += std::string(suffix);
  if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    return target;
  }
  // Both codes mean that the kernel or file system does not know the call or its flag. An existing
  // target gives EEXIST and is reported here.
  if (errno != EINVAL && errno != ENOSYS) return fail(errno);
  // File systems without RENAME_NOREPLACE: a hard link refuses an existing name just the same.
  if (::link(path.c_str(), target.c_str()) != 0) return fail(errno);
  // Until this succeeds the file has both names. If it fails, the new name is taken away again,
  // and the code is saved first because that unlink may overwrite errno.
  if (::unlink(path.c_str()) != 0) {
    const int code = errno;
    ::unlink(target.c_str());
    return fail(code);
  }
  return target;
}

namespace {

// A run of decimal digits at the front of `s`, taken off it.
std::optional<long> take_number(std::string_view& s) {
  // At most 18 digits are taken, which fit a 64-bit long, so stol cannot overflow there. Digits
  // beyond that stay in the text and make temp_writer_pid refuse the name.
  std::size_t n = 0;
  while (n < s.size() && n < 18 && s[n] >= '0' && s[n] <= '9') ++n;
  if (n == 0) return std::nullopt;
  const long value = std::stol(std::string(s.substr(0, n)));
  s.remove_prefix(n);
  return value;
}

bool is_private_mode(mode_t mode) {
  return (mode & 077) == 0;
}

}  // namespace

std::optional<long> temp_writer_pid(std::string_view name) {
  if (name.size() < 2 || name.front() != '.') return std::nullopt;
  // The last marker counts, since the target's own name may contain one. In ".a.tmp-4242-0-77" it
  // stands at 2, leaving "4242-0-77": the pid is 4242, the two rounds below take "-0" and "-77",
  // and nothing may remain. A marker before 2 would mean an empty target name.
  const auto marker = name.rfind(kTempMarker);
  if (marker == std::string_view::npos || marker < 2) return std::nullopt;
  std::string_view rest = name.substr(marker + kTempMarker.size());
  const auto pid = take_number(rest);
  for (int part = 0; part < 2; ++part) {
    if (!pid || rest.empty() || rest.front() != '-') return std::nullopt;
    rest.remove_prefix(1);
    if (!take_number(rest)) return std::nullopt;
  }
  if (!rest.empty()) return std::nullopt;
  return pid;
}

tl::expected<void, Error> remove_temp_files_of(const std::filesystem::path& target) {
  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
  const std::string prefix = "." + target.filename().string() + std::string(kTempMarker);
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return {};
    return fail(ec.value());
  }
  std::optional<Error> first;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    // The prefix ties the file to this target and the parse leaves a name like ".a.tmp-notes"
    // alone. The pid itself is not compared, so call this only while no write of the target is
    // under way: its commit would find its file gone.
    if (name.rfind(prefix, 0) != 0 || !temp_writer_pid(name)) continue;
    if (::unlink(entry.path().c_str()) != 0 && errno != ENOENT && !first) first = error_from(errno);
  }
  if (first) return tl::make_unexpected(*first);
  return {};
}

tl::expected<void, Error> create_private_dirs(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    // The root needs no creating, and a trailing slash yields an empty part.
    if (part.empty() || part == partial.root_path()) continue;
    if (::mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return fail(errno);
  }
  // EEXIST above may have come from a plain file, so the final path is checked to be a folder.
  // stat follows links, so a link to a folder is accepted.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return fail(errno);
  if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR);
  return {};
}

TreeCare secure_private_tree(const std::filesystem::path& root) {
  TreeCare care;
  // Keeps the first failure only; the walk goes on, so one bad entry does not stop the care of the
  // others.
  auto note = [&](int code) {
    if (!care.first_error) care.first_error = error_from(code);
  };
  // Through a descriptor of the folder itself, so that a name swapped for a link in the meantime
  // is never followed.
  auto narrow = [&](const std::filesystem::path& dir) {
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return errno == ENOENT ? void() : note(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return note(errno);
    if (is_private_mode(st.st_mode)) return;
    // Only drops bits, never adds them: 0755 becomes 0700, while 0550 becomes 0500.
    if (::fchmod(fd.get(), st.st_mode & 0700) != 0) return note(errno);
    ++care.folders_narrowed;
  };
  // The walk below visits only what lies under the root, so the root is handled separately.
  narrow(root);
  const long own_pid = static_cast<long>(::getpid());
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(
      root, std::filesystem::directory_options::skip_permission_denied, ec);
  if (ec) {
    if (ec != std::errc::no_such_file_or_directory) note(ec.value());
    return care;
  }
  for (; it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) {
      note(ec.value());
      break;
    }
    const auto& entry = *it;
    std::error_code type_ec;
    // The entry's own type, not that of a link's target, so links match neither branch below.
    const auto type = entry.symlink_status(type_ec).type();
    if (type == std::filesystem::file_type::directory) {
      narrow(entry.path());
    } else if (type == std::filesystem::file_type::regular) {
      const auto pid = temp_writer_pid(entry.path().filename().string());
      // A temporary file with this process's pid may belong to a write in progress and is left
      // alone.
      if (!pid || *pid == own_pid) continue;
      if (::unlink(entry.path().c_str()) == 0) {
        ++care.temp_files_removed;
      } else if (errno != ENOENT) {
        note(errno);
      }
    }
  }
  return care;
}

std::string bad_suffix(std::int64_t unix_ms) {
  return ".bad-" + std::to_string(unix_ms);
}

}  // namespace fileio
