#include "settings/store.h"

#include <utility>

#include "core/fileio.h"
#include "core/keep_aside.h"
#include "core/logging.h"

namespace settings {
namespace {

constexpr std::string_view kTarget = "quorbin::settings";

// Moves an unreadable file aside, so that the following write never destroys it; the defaults
// come back. An error means the file could not be moved: nothing may be written then.
tl::expected<Settings, std::string> keep_aside(const std::filesystem::path& path,
                                               const std::string& problem) {
  if (auto moved = fileio::keep_aside(path, problem, kTarget); !moved) {
    return tl::make_unexpected(moved.error().message);
  }
  return Settings::defaults();
}

}  // namespace

Store::Store(std::filesystem::path path) : path_(std::move(path)) {}

tl::expected<Settings, std::string> Store::read() const {
  return load_from(path_);
}

Settings Store::read_or_default() const {
  return load_or_default(path_);
}

tl::expected<Settings, std::string> Store::current(IfUnreadable if_unreadable) const {
  auto s = load_from(path_);
  if (s || if_unreadable == IfUnreadable::Refuse) return s;
  return keep_aside(path_, s.error());
}

tl::expected<Settings, std::string> Store::update(const Edit& edit, UpdateOptions options) {
  Settings before;
  Settings after;
  {
    std::lock_guard lock(writing_);
    auto read = current(options.if_unreadable);
    if (!read) return read;
    before = *read;
    after = std::move(*read);
    if (auto changed = edit(after); !changed) return tl::make_unexpected(changed.error());
    if (auto saved = save_to(path_, after); !saved) return tl::make_unexpected(saved.error());
  }
  tell(Change{before, after, options.reapply});
  return after;
}

void Store::on_change(Listener listener) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.push_back(std::move(listener));
}

void Store::tell(const Change& change) const {
  std::vector<Listener> listeners;
  {
    std::lock_guard lock(listeners_mutex_);
    listeners = listeners_;
  }
  for (const auto& listener : listeners) {
    try {
      listener(change);
    } catch (const std::exception& e) {
      // The write stands: a listener's failure is its own.
      logging::error(kTarget, "settings listener failed", {logging::debug("e", e.what())});
    }
  }
}

}  // namespace settings
