// The transcript history of the signed-in account: the newest 500 dictations (successful and
// failed), all-time totals of the successful ones and per-local-day statistics, mirrored in
// history.json, which is rewritten whole (atomically) after every change.
//
// A save that fails (a full disk, a read-only folder) loses nothing: the entries stay in memory,
// marked unsaved, and every later write, `retry_save` and `save_or_set_aside` try again. The
// refused save also writes the whole state to a fallback file in a writable place, and so do a
// quit and a switch of account while the folder refuses, so that a crash keeps it too; the next
// load of that history takes it back, and the first save that lands removes it.
//
// One lock guards the whole state, so a reader sees it before or after a change, never halfway.
// A second lock, taken before it, serialises each change together with its save and with
// `switch_to`, so that the file never goes back to an older state and a save never writes one
// account's entries into another account's file; readers wait for neither the disk nor the save.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/jsonio.h"

namespace history {

inline constexpr std::size_t kCapacity = 500;

struct Entry {
  std::uint64_t id = 0;
  std::uint64_t timestamp_unix_ms = 0;
  std::uint64_t duration_ms = 0;
  std::uint64_t word_count = 0;
  std::string text;
  std::optional<std::string> error;  // none for a success

  bool is_success() const { return !error.has_value(); }
  // id, now, the length, the word count of `text`, no error.
  static Entry new_success(std::uint64_t id, std::uint64_t duration_ms, std::string text);
  friend bool operator==(const Entry&, const Entry&) = default;
};

struct DayStat {
  std::uint64_t words = 0;
  std::uint64_t count = 0;
  std::uint64_t duration_ms = 0;
  friend bool operator==(const DayStat&, const DayStat&) = default;
};

struct DailyStat {
  std::string date;  // YYYY-MM-DD
  std::uint64_t words = 0;
  std::uint64_t count = 0;
  std::uint64_t duration_ms = 0;
  friend bool operator==(const DailyStat&, const DailyStat&) = default;
};

struct HistoryTotals {
  std::uint64_t count = 0;
  std::uint64_t words = 0;
  std::uint64_t duration_ms = 0;
  friend bool operator==(const HistoryTotals&, const HistoryTotals&) = default;
};

// The local calendar date of an instant, "YYYY-MM-DD"; "" when it cannot be represented.
std::string local_ymd(std::uint64_t unix_ms);

// The number of maximal runs of non-white-space characters (Unicode white space).
std::uint64_t word_count(std::string_view text);

// JSON forms with fixed key orders (file and page replies).
jsonio::Ordered to_json(const Entry& e);
jsonio::Ordered to_json(const DailyStat& d);
jsonio::Ordered to_json(const HistoryTotals& t);
jsonio::Ordered to_json(const std::vector<Entry>& entries);
jsonio::Ordered to_json(const std::vector<DailyStat>& days);

// The content of history.json.
struct Persisted {
  std::uint64_t next_id = 1;
  std::vector<Entry> entries;  // newest first
  std::uint64_t total_success_count = 0;
  std::uint64_t total_words = 0;
  std::uint64_t total_duration_ms = 0;
  std::map<std::string, DayStat> daily;
};
std::string to_file_text(const Persisted& p);
// Strict reading: a repeated key, a missing required key or a wrong type rejects the file.
tl::expected<Persisted, std::string> parse_file(std::string_view text);

// The entries in memory against history.json.
struct SaveStatus {
  std::size_t unsaved = 0;            // entries changed since the last save that landed
  std::optional<std::string> reason;  // why the last save failed, in the system's words
  bool saved() const { return unsaved == 0; }
};

// "Not saved yet: <reason> — it is kept in memory and saved when the disk has room".
std::string not_saved_message(std::string_view reason);

class History {
 public:
  // An empty store of `capacity` entries, then `switch_to(path)`.
  static std::unique_ptr<History> with_persistence(std::size_t capacity,
                                                   const std::filesystem::path& path);

  History(const History&) = delete;
  History& operator=(const History&) = delete;

  // Re-points the store at another history.json and loads it (and the fallback file of that
  // history, which is then saved into it). Unsaved changes of the history it leaves go to their
  // fallback file first. A file that exists but cannot be
  // read or parsed is moved aside (history.json.bad-<unix-ms>) with a WARN line; when that is
  // impossible, the store keeps the file untouched and does not write it.
  void switch_to(const std::filesystem::path& path);

  // Stores the entry (its id is assigned here; callers pass 0) and saves; returns it with its id.
  Entry push(Entry entry);

  // Turns the failed entry `id` into a success with the new text and length; false when no failed
  // entry with that id is kept.
  bool resolve_error(std::uint64_t id, std::uint64_t duration_ms, std::string text);

  std::vector<Entry> list() const;
  std::vector<Entry> search(std::string_view query) const;
  HistoryTotals totals() const;
  std::uint64_t total_success_count() const;
  std::vector<DailyStat> daily_stats() const;
  std::optional<std::filesystem::path> path() const;

  // Writes history.json from the current state.
  void save_to_disk();

  SaveStatus save_status() const;
  std::set<std::uint64_t> unsaved_ids() const;
  // Saves again when changes are waiting; the status afterwards.
  SaveStatus retry_save();
  // The folders for the fallback file, best first (none: no fallback).
  void set_fallback_dirs(std::vector<std::filesystem::path> dirs);
  // Saves when changes are waiting; when history.json still cannot be written, writes the state
  // to the fallback file. The path of the fallback file written, if one was.
  std::optional<std::filesystem::path> save_or_set_aside();

 private:
  explicit History(std::size_t capacity) : capacity_(capacity) {}
  // io_mutex_ held; the save's error, none when the file now holds the state.
  std::optional<std::string> save_locked();
  // io_mutex_ held: records why history.json refused the state and sets that state aside.
  std::optional<std::string> refused_locked(std::string reason);
  std::optional<std::filesystem::path> set_aside_locked();
  void load_locked(const std::filesystem::path& path);
  void take_back_fallback_locked();
  void remove_fallback_locked();
  std::string fallback_name_locked() const;
  Persisted snapshot() const;  // mutex_ held
  void adopt(Persisted p);     // mutex_ held
  // mutex_ held: takes the newer state of the fallback file `file`, its changes marked unsaved.
  void adopt_fallback(Persisted p, const std::filesystem::path& file);
  void count_success(const std::string& day, std::uint64_t words,
                     std::uint64_t duration_ms);  // mutex_ held
  void changed();  // mutex_ held: memory is ahead of history.json and of the fallback file

  std::mutex io_mutex_;  // a change with its save, a save, a switch: one at a time

  const std::size_t capacity_;
  mutable std::mutex mutex_;  // everything below
  std::deque<Entry> entries_;
  std::uint64_t next_id_ = 1;
  std::uint64_t total_success_count_ = 0;
  std::uint64_t total_words_ = 0;
  std::uint64_t total_duration_ms_ = 0;
  std::map<std::string, DayStat> daily_;
  std::optional<std::filesystem::path> path_;
  bool write_blocked_ = false;  // the file could not be set aside
  std::set<std::uint64_t> unsaved_ids_;
  std::optional<std::string> unsaved_reason_;
  bool dirty_ = false;             // history.json is behind the memory
  bool fallback_written_ = false;  // a fallback file of this history may exist
  // A refused save of this state set it aside already (or tried): a retry that keeps failing
  // rewrites nothing until the history changes. The quit writes it once more all the same.
  bool aside_tried_ = false;
  std::vector<std::filesystem::path> fallback_dirs_;
};

}  // namespace history
