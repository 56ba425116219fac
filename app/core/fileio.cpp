#include "core/fileio.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

namespace fileio {

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}
namespace {

Error error_from(int code) {
  return Error{code, error_text(code)};
}

tl::unexpected<Error> fail(int code) {
  return tl::make_unexpected(error_from(code));
}

bool write_all(int fd, std::string_view data, int& err) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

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

tl::expected<std::string, Error> read_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(errno);
  std::string out;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

tl::expected<void, Error> write_atomic(const std::filesystem::path& path, std::string_view bytes,
                                       unsigned mode) {
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : ".";
  std::filesystem::path tmp;
  int raw = -1;
  for (int attempt = 0; raw < 0; ++attempt) {
    tmp = dir / ("." + path.filename().string() + ".tmp-" + unique_suffix());
    raw = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777);
    if (raw < 0 && (errno != EEXIST || attempt > 8)) return fail(errno);
  }
  Fd fd(raw);
  auto abandon = [&](int code) {
    ::unlink(tmp.c_str());
    return fail(code);
  };
  // The umask may have narrowed the creation mode; the mode asked for is the one that counts.
  if (::fchmod(fd.get(), mode & 07777) != 0) return abandon(errno);
  int err = 0;
  if (!write_all(fd.get(), bytes, err)) return abandon(err);
  if (::fsync(fd.get()) != 0) return abandon(errno);
  if (::close(fd.release()) != 0) return abandon(errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return abandon(errno);
  // Make the rename itself durable. The new file is in place already, so a failure here is not
  // reported as a failed write.
  Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.get() >= 0) ::fsync(dfd.get());
  return {};
}

tl::expected<std::filesystem::path, Error> move_aside(const std::filesystem::path& path,
                                                      std::string_view suffix) {
  std::filesystem::path target = path;
  target += std::string(suffix);
  if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    return target;
  }
  if (errno != EINVAL && errno != ENOSYS) return fail(errno);
  // File systems without RENAME_NOREPLACE: a hard link refuses an existing name just the same.
  if (::link(path.c_str(), target.c_str()) != 0) return fail(errno);
  if (::unlink(path.c_str()) != 0) {
    const int code = errno;
    ::unlink(target.c_str());
    return fail(code);
  }
  return target;
}

std::string bad_suffix(std::int64_t unix_ms) {
  return ".bad-" + std::to_string(unix_ms);
}

}  // namespace fileio
