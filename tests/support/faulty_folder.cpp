/*
 * Gives a test a folder that can be made to refuse writes: a size-limited tmpfs mounted over it in
 * a mount namespace private to the process. mount() isolates the process first, then hands out the
 * object that owns the mount. refuse() either writes a filler until the space is gone or lays a
 * read-only bind on top, and mend() with the same fault undoes it.
 */
#include "support/faulty_folder.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

namespace testsupport {
namespace fs = std::filesystem;
namespace {

std::string failed(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

bool remount(const fs::path& dir, unsigned long flags) {
  return ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | flags, nullptr) == 0;
}

}  // namespace

// Once per process: a mount namespace of its own whose mounts never reach the parent's.
bool FaultyFolder::isolate(std::string* why) {
  // A failure is kept as well: later calls return the first reason without trying again.
  static const std::string reason = [] {
    if (::geteuid() != 0) return std::string("mounting needs root");
    if (::unshare(CLONE_NEWNS) != 0) return failed("unshare(CLONE_NEWNS)");
    // A new namespace starts with copies of the parent's mounts, and shared ones would still pass
    // new mounts back.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return failed("making / private");
    }
    return std::string();
  }();
  if (!reason.empty() && why != nullptr) *why = reason;
  return reason.empty();
}

std::unique_ptr<FaultyFolder> FaultyFolder::mount(const fs::path& dir, std::size_t bytes,
                                                  std::string* why) {
  if (!isolate(why)) return nullptr;
  std::error_code ec;
  // The tmpfs will hide the folder's content, so a sibling keeps a copy to fill it from: /h/data
  // goes to /h/data.before-mount.
  const fs::path before = dir.parent_path() / (dir.filename().string() + ".before-mount");
  fs::remove_all(before, ec);
  fs::copy(dir, before, fs::copy_options::recursive, ec);
  if (ec) {
    if (why != nullptr) *why = "copying " + dir.string() + ": " + ec.message();
    return nullptr;
  }
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    if (why != nullptr) *why = failed("mounting a tmpfs");
    return nullptr;
  }
  std::unique_ptr<FaultyFolder> folder(new FaultyFolder(dir));
  fs::copy(before, dir, fs::copy_options::recursive, ec);
  // Called without `ec`, which still holds the copy's result for the check below.
  fs::remove_all(before);
  if (ec) {
    if (why != nullptr) *why = "copying into the tmpfs: " + ec.message();
    return nullptr;
  }
  return folder;
}

FaultyFolder::~FaultyFolder() {
  if (read_only_) ::umount2(dir_.c_str(), MNT_DETACH);
  ::umount2(dir_.c_str(), MNT_DETACH);
}

bool FaultyFolder::fill() {
  const int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::vector<char> block(4096, 'x');
  bool full = false;
  while (!full) {
    // A short write does not end the loop; the next one then fails and sets errno.
    const ssize_t n = ::write(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    full = n <= 0;
  }
  // Read before close(), which may change errno.
  const bool no_space = errno == ENOSPC;
  ::close(fd);
  return no_space;
}

bool FaultyFolder::free() {
  std::error_code ec;
  return fs::remove(filler(), ec) && !ec;
}

// A read-only bind of the folder over itself: a remount of the tmpfs itself fails (EBUSY) while
// any process holds a file in it open for writing, as the web view's storage does.
bool FaultyFolder::read_only() {
  if (read_only_) return true;
  if (::mount(dir_.c_str(), dir_.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
  // The kernel ignores MS_RDONLY while making a bind, so a second step sets it; if that fails the
  // bind is taken off again, and read_only_ stays false.
  read_only_ = remount(dir_, MS_RDONLY);
  if (!read_only_) ::umount2(dir_.c_str(), MNT_DETACH);
  return read_only_;
}

bool FaultyFolder::writable() {
  // A failed unmount leaves read_only_ set, so the call can be repeated.
  if (read_only_ && ::umount2(dir_.c_str(), MNT_DETACH) == 0) read_only_ = false;
  return !read_only_;
}

bool FaultyFolder::refuse(Fault fault) {
  return fault == Fault::Full ? fill() : read_only();
}

bool FaultyFolder::mend(Fault fault) {
  return fault == Fault::Full ? free() : writable();
}

std::string reason_of(Fault fault) {
  return fault == Fault::Full ? "No space left on device" : "Read-only file system";
}

std::string case_name(Fault fault) {
  return fault == Fault::Full ? "FullDisk" : "ReadOnly";
}

}  // namespace testsupport
