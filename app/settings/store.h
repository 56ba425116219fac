// The one owner of settings.json in the process. Nothing is cached: every read goes to the file,
// so a hand edit takes effect at the next read. Every change is a read, change and write of the
// whole record under the store's lock, written atomically and then told to the listeners.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include <tl/expected.hpp>

#include "settings/settings.h"

namespace settings {

// What an update does with a file that cannot be read or parsed.
enum class IfUnreadable {
  KeepAside,  // moved to settings.json.bad-<unix-ms> (a WARN line); the change goes on the defaults
  Refuse,     // the read's error comes back and the file stays as it is
};

struct UpdateOptions {
  IfUnreadable if_unreadable = IfUnreadable::KeepAside;
  // The page's writes: the record written takes effect in full, also the keys that equal the
  // file's, since what the process applied may date from before a hand edit.
  bool reapply = false;
};

// One written change, as the listeners hear it.
struct Change {
  const Settings& before;  // as read (the defaults when the file was kept aside)
  const Settings& after;   // as written
  bool reapply;
};

// A change that cannot fail.
template <class Fn>
concept PlainChange = std::is_void_v<std::invoke_result_t<Fn&, Settings&>>;

class Store {
 public:
  explicit Store(std::filesystem::path path);
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The file this store owns (shown by the diagnostics).
  const std::filesystem::path& path() const { return path_; }

  // The record in the file; the defaults when there is none; the error's display text when the
  // file cannot be read or parsed.
  tl::expected<Settings, std::string> read() const;
  // For the background readers: the record, or the defaults on any error.
  Settings read_or_default() const;

  // A change of the record: may refuse with an error text, and then nothing is written.
  using Edit = std::function<tl::expected<void, std::string>(Settings&)>;

  // Applies `edit` to the current record and writes the result; the record written, or the
  // error (the read's when refused, the edit's, or the write's). The listeners hear the change
  // after the write, on this thread, outside the lock.
  tl::expected<Settings, std::string> update(const Edit& edit, UpdateOptions options = {});
  // The same for a change that cannot fail.
  template <PlainChange Fn>
  tl::expected<Settings, std::string> update(Fn&& change, UpdateOptions options = {}) {
    return update(Edit([&change](Settings& s) -> tl::expected<void, std::string> {
                    change(s);
                    return {};
                  }),
                  options);
  }

  using Listener = std::function<void(const Change&)>;
  // Adds a listener for every later write. It runs on the writer's thread, which waits for it:
  // it hands anything slow to another thread.
  void on_change(Listener listener);

 private:
  tl::expected<Settings, std::string> current(IfUnreadable if_unreadable) const;
  void tell(const Change& change) const;

  const std::filesystem::path path_;
  std::mutex writing_;  // from the read of an update to its write; never held while telling
  mutable std::mutex listeners_mutex_;
  std::vector<Listener> listeners_;
};

}  // namespace settings
