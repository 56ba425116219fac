#include "core/file_locks.h"

#include <map>
#include <system_error>

namespace file_locks {
namespace {

// A lock lives while someone holds or waits for it; the dead entries are dropped now and then,
// so a long run over many files keeps a bounded table.
class Registry {
 public:
  std::shared_ptr<std::recursive_mutex> get(const std::string& key) {
    std::lock_guard guard(mutex_);
    auto& slot = locks_[key];
    auto m = slot.lock();
    if (!m) {
      m = std::make_shared<std::recursive_mutex>();
      slot = m;
    }
    if (locks_.size() > kPruneAbove) prune();
    return m;
  }

 private:
  static constexpr std::size_t kPruneAbove = 64;

  void prune() {
    std::erase_if(locks_, [](const auto& kv) { return kv.second.expired(); });
  }

  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<std::recursive_mutex>> locks_;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

Held::Held(std::shared_ptr<std::recursive_mutex> mutex)
    : mutex_(std::move(mutex)), lock_(*mutex_) {}

Held lock(const std::filesystem::path& path) {
  return Held(registry().get(key_of(path)));
}

std::string key_of(const std::filesystem::path& path) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  if (ec) absolute = path;
  return absolute.lexically_normal().string();
}

}  // namespace file_locks
