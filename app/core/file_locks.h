// One lock per file of the process, for every read-change-write of a stored record that has no
// owner object of its own. Two spellings of one path share a lock; a thread that holds a file's
// lock may take it again (a save inside an update).
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace file_locks {

// Holds one file's lock until it goes.
class Held {
 public:
  explicit Held(std::shared_ptr<std::recursive_mutex> mutex);
  Held(Held&&) noexcept = default;
  // No assignment: the mutex it replaced could go before its lock is released.
  Held& operator=(Held&&) = delete;

 private:
  std::shared_ptr<std::recursive_mutex> mutex_;  // kept alive while locked
  std::unique_lock<std::recursive_mutex> lock_;
};

// Waits for the lock of the file at `path` (which need not exist yet). Never held while waiting
// for anything but another file's lock taken in the same order.
[[nodiscard]] Held lock(const std::filesystem::path& path);

// The registry's key of `path`: absolute and lexically normal, not canonical, since the file or
// its folder may not exist yet.
std::string key_of(const std::filesystem::path& path);

}  // namespace file_locks
