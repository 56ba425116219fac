/*
 * Keeps a bounded list of dictations with running totals and per-day sums in memory and mirrors
 * them to a JSON file. A change takes io_mutex_, edits the state under mutex_ and then calls
 * save_locked, which copies the state out and writes it with mutex_ released. A refused write goes
 * through refused_locked to set_aside_locked, which puts the same text in a fallback folder; a
 * later write that lands deletes it. Loading runs load_locked first and take_back_fallback_locked
 * second, because the second compares its copies with what the first read. io_mutex_ must be taken
 * before mutex_.
 */
#include "history/history.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <system_error>

#include "core/fileio.h"
#include "core/json_record.h"
#include "core/keep_aside.h"
#include "core/logging.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/timeutil.h"

namespace history {
namespace {

constexpr std::string_view kTarget = "quorbin::history";
using J = jsonio::Ordered;

// An I/O error in its detailed form: Os { code: 13, message: "Permission denied" }.
std::string os_error_debug(int code) {
  return "Os { code: " + std::to_string(code) + ", message: \"" + std::strerror(code) + "\" }";
}

void add_day(std::map<std::string, DayStat>& daily, const std::string& day, std::uint64_t words,
             std::uint64_t duration_ms) {
  DayStat& row = daily[day];
  row.words += words;
  row.count += 1;
  row.duration_ms += duration_ms;
}

}  // namespace

// ---- the records of history.json: one table each, read and written ----

const jsonio::tree::Record<Entry>& record_of(std::type_identity<Entry>) {
  static const jsonio::tree::Record<Entry> r{
      "struct Entry",
      {jsonio::tree::required<&Entry::id>("id"),
       jsonio::tree::required<&Entry::timestamp_unix_ms>("timestamp_unix_ms"),
       jsonio::tree::required<&Entry::duration_ms>("duration_ms"),
       jsonio::tree::required<&Entry::word_count>("word_count"),
       jsonio::tree::required<&Entry::text>("text"),
       jsonio::tree::optional<&Entry::error>("error")}};
  return r;
}

const jsonio::tree::Record<DayStat>& record_of(std::type_identity<DayStat>) {
  static const jsonio::tree::Record<DayStat> r{
      "struct DayStat",
      {jsonio::tree::required<&DayStat::words>("words"),
       jsonio::tree::required<&DayStat::count>("count"),
       jsonio::tree::required<&DayStat::duration_ms>("duration_ms")}};
  return r;
}

// The totals and the days may be missing (older files): zero and empty then, rebuilt on load.
const jsonio::tree::Record<Persisted>& record_of(std::type_identity<Persisted>) {
  static const jsonio::tree::Record<Persisted> r{
      "struct Persisted",
      {jsonio::tree::required<&Persisted::next_id>("next_id"),
       jsonio::tree::required<&Persisted::entries>("entries"),
       jsonio::tree::optional<&Persisted::total_success_count>("total_success_count"),
       jsonio::tree::optional<&Persisted::total_words>("total_words"),
       jsonio::tree::optional<&Persisted::total_duration_ms>("total_duration_ms"),
       jsonio::tree::optional<&Persisted::daily>("daily")}};
  return r;
}

std::string local_ymd(std::uint64_t unix_ms) {
  // A value above the signed maximum would turn negative in the cast, so it gives no date; entries
  // with such a timestamp share the day key "" in the daily sums.
  if (unix_ms > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return {};
  return timeutil::local_date(static_cast<std::int64_t>(unix_ms));
}

std::uint64_t word_count(std::string_view text) {
  return text::count_words(text);
}

Entry Entry::new_success(std::uint64_t id, std::uint64_t duration_ms, std::string text) {
  Entry e;
  e.id = id;
  e.timestamp_unix_ms =
      static_cast<std::uint64_t>(std::max<std::int64_t>(0, timeutil::now_unix_ms()));
  e.duration_ms = duration_ms;
  // Counted before the move below takes the text away. The qualifier is needed because word_count
  // alone names the member here.
  e.word_count = history::word_count(text);
  e.text = std::move(text);
  return e;
}

J to_json(const Entry& e) {
  return jsonio::tree::Codec<Entry>::write(e);
}

J to_json(const DailyStat& d) {
  J o = J::object();
  o["date"] = d.date;
  o["words"] = d.words;
  o["count"] = d.count;
  o["duration_ms"] = d.duration_ms;
  return o;
}

J to_json(const HistoryTotals& t) {
  J o = J::object();
  o["count"] = t.count;
  o["words"] = t.words;
  o["duration_ms"] = t.duration_ms;
  return o;
}

J to_json(const std::vector<Entry>& entries) {
  return jsonio::tree::Codec<std::vector<Entry>>::write(entries);
}

J to_json(const std::vector<DailyStat>& days) {
  J a = J::array();
  for (const auto& d : days) a.push_back(to_json(d));
  return a;
}

std::string to_file_text(const Persisted& p) {
  return jsonio::dump_pretty(jsonio::tree::Codec<Persisted>::write(p));
}

tl::expected<Persisted, std::string> parse_file(std::string_view text) {
  // Checks run from the bytes up: encoding, then JSON syntax, then the record tables. The first
  // one to fail supplies the error text, and nothing of a rejected file is used.
  if (!jsonio::is_valid_utf8(text)) return tl::make_unexpected(std::string(jsonio::kNotUtf8));
  auto parsed = jsonio::parse_strict(text);
  if (!parsed) return tl::make_unexpected(parsed.error().display());
  return jsonio::tree::Codec<Persisted>::from(*parsed);
}

std::unique_ptr<History> History::with_persistence(std::size_t capacity,
                                                   const std::filesystem::path& path) {
  // The constructor is private, which rules out std::make_unique. The new store has no fallback
  // folders yet, so switch_to finds no fallback copy here; set_fallback_dirs looks again once it
  // knows them.
  std::unique_ptr<History> h(new History(capacity));
  h->switch_to(path);
  return h;
}

void History::switch_to(const std::filesystem::path& path) {
  // Held for the whole switch, so no push can slip in between the last save to the old path and
  // the load of the new one. dirty_ and path_ are read below without mutex_, since the methods
  // that write them hold io_mutex_ as well.
  std::lock_guard io(io_mutex_);
  // Changes that the old file never received go to the fallback file rather than away.
  if (dirty_ && path_ && save_locked()) (void)set_aside_locked();
  load_locked(path);
  take_back_fallback_locked();
}

void History::load_locked(const std::filesystem::path& path) {
  // Stays held across the file read, so a reader gets the old history or the new one, not the
  // emptied state between; it waits for this read.
  std::lock_guard l(mutex_);
  entries_.clear();
  next_id_ = 1;
  total_success_count_ = 0;
  total_words_ = 0;
  total_duration_ms_ = 0;
  daily_.clear();
  path_ = path;
  write_blocked_ = false;
  dirty_ = false;
  fallback_written_ = false;
  aside_tried_ = false;
  unsaved_ids_.clear();
  unsaved_reason_.reset();

  auto bytes = fileio::read_file(path);
  if (!bytes && bytes.error().not_found()) return;  // a new account: nothing to load
  tl::expected<Persisted, std::string> loaded =
      bytes ? parse_file(*bytes) : tl::make_unexpected(bytes.error().message);
  if (!loaded) {
    // Keep the file: the next save would otherwise replace it with an empty history.
    write_blocked_ = !fileio::keep_aside(path, loaded.error(), kTarget);
    return;
  }
  adopt(std::move(*loaded));
  logging::info(
      kTarget, "loaded history from disk",
      {logging::display("loaded", static_cast<long long>(entries_.size())),
       logging::display("total_success_count", static_cast<long long>(total_success_count_)),
       logging::display("total_words", static_cast<long long>(total_words_))});
}

// Replaces the state with a loaded one and fills in what the file lacks. The sums run over all its
// entries before the list is cut to capacity, so the entries cut off still count.
void History::adopt(Persisted p) {
  std::uint64_t successes = 0, words = 0, duration = 0, max_id = 0;
  std::map<std::string, DayStat> rebuilt;
  const bool rebuild_daily = p.daily.empty();
  for (const auto& e : p.entries) {
    // Failed entries count here too, as their ids are taken. With ids 9 and 7 and a stored next_id
    // of 8, next_id_ becomes 10; a max_id of UINT64_MAX is used as it is, because adding 1 would
    // wrap to 0.
    max_id = std::max(max_id, e.id);
    if (!e.is_success()) continue;
    ++successes;
    words += e.word_count;
    duration += e.duration_ms;
    if (rebuild_daily)
      add_day(rebuilt, local_ymd(e.timestamp_unix_ms), e.word_count, e.duration_ms);
  }
  if (p.entries.size() > capacity_) p.entries.resize(capacity_);
  entries_.assign(std::make_move_iterator(p.entries.begin()),
                  std::make_move_iterator(p.entries.end()));
  // Ids handed out from here on stay above every id in the file.
  next_id_ = std::max<std::uint64_t>(p.next_id == 0 ? 1 : p.next_id,
                                     max_id == UINT64_MAX ? max_id : max_id + 1);
  // A missing total and a stored 0 look the same, and both take the sum over the file's entries. A
  // stored total above 0 wins, because it can also cover entries dropped from the list earlier: a
  // file with 500 entries may well say 2000.
  total_success_count_ = p.total_success_count == 0 ? successes : p.total_success_count;
  total_words_ = p.total_words == 0 ? words : p.total_words;
  total_duration_ms_ = p.total_duration_ms == 0 ? duration : p.total_duration_ms;
  daily_ = rebuild_daily ? std::move(rebuilt) : std::move(p.daily);
}

// Adds one success to the totals and to its day together, so the two stay in step. Nothing is
// subtracted when push drops an old entry, which is what makes the totals all-time.
void History::count_success(const std::string& day, std::uint64_t words,
                            std::uint64_t duration_ms) {
  total_success_count_ += 1;
  total_words_ += words;
  total_duration_ms_ += duration_ms;
  add_day(daily_, day, words, duration_ms);
}

// With aside_tried_ cleared, the next refused save writes a new fallback copy. A change that set
// only dirty_ could leave an outdated copy there.
void History::changed() {
  dirty_ = true;
  aside_tried_ = false;
}

Entry History::push(Entry entry) {
  std::lock_guard io(io_mutex_);
  {
    // This scope must close before save_locked, which locks mutex_ itself; std::mutex cannot be
    // locked twice by one thread.
    std::lock_guard l(mutex_);
    entry.id = next_id_;
    next_id_ += 1;
    if (entry.is_success()) {
      count_success(local_ymd(entry.timestamp_unix_ms), entry.word_count, entry.duration_ms);
    }
    // Makes room before the insert: at capacity 3 with 3 entries, one goes and the new one makes 3
    // again. The dropped id leaves unsaved_ids_ too, so it no longer counts as waiting. With
    // capacity 0 the empty check ends the loop.
    while (!entries_.empty() && entries_.size() >= capacity_) {
      unsaved_ids_.erase(entries_.back().id);
      entries_.pop_back();
    }
    if (capacity_ > 0) entries_.push_front(entry);
    if (capacity_ > 0) unsaved_ids_.insert(entry.id);
    changed();
  }
  (void)save_locked();
  return entry;
}

bool History::resolve_error(std::uint64_t id, std::uint64_t duration_ms, std::string text) {
  std::lock_guard io(io_mutex_);
  {
    std::lock_guard l(mutex_);
    // Only a failed entry matches, so a second call for the same id returns false and cannot count
    // the words twice.
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.id == id && !e.is_success(); });
    if (it == entries_.end()) return false;
    const std::uint64_t words = word_count(text);
    // The retried dictation counts for the day it was first recorded.
    const std::string day = local_ymd(it->timestamp_unix_ms);
    it->duration_ms = duration_ms;
    it->word_count = words;
    it->text = std::move(text);
    it->error.reset();
    count_success(day, words, duration_ms);
    unsaved_ids_.insert(id);
    changed();
  }
  (void)save_locked();
  return true;
}

std::vector<Entry> History::list() const {
  std::lock_guard l(mutex_);
  return {entries_.begin(), entries_.end()};
}

std::vector<Entry> History::search(std::string_view query) const {
  const std::string q = text::to_lower(query);
  std::lock_guard l(mutex_);
  std::vector<Entry> out;
  for (const auto& e : entries_) {
    if (q.empty() || text::to_lower(e.text).find(q) != std::string::npos) out.push_back(e);
  }
  return out;
}

HistoryTotals History::totals() const {
  std::lock_guard l(mutex_);
  return HistoryTotals{total_success_count_, total_words_, total_duration_ms_};
}

std::uint64_t History::total_success_count() const {
  std::lock_guard l(mutex_);
  return total_success_count_;
}

// The map sorts its keys as text, and for YYYY-MM-DD that is date order, so the oldest day comes
// first.
std::vector<DailyStat> History::daily_stats() const {
  std::lock_guard l(mutex_);
  std::vector<DailyStat> out;
  out.reserve(daily_.size());
  for (const auto& [day, s] : daily_)
    out.push_back(DailyStat{day, s.words, s.count, s.duration_ms});
  return out;
}

std::optional<std::filesystem::path> History::path() const {
  std::lock_guard l(mutex_);
  return path_;
}

void History::save_to_disk() {
  std::lock_guard io(io_mutex_);
  {
    std::lock_guard l(mutex_);
    dirty_ = true;
  }
  (void)save_locked();
}

SaveStatus History::save_status() const {
  std::lock_guard l(mutex_);
  if (!dirty_) return {};
  // The state can wait without a marked entry, for instance after a refused save_to_disk with no
  // new entries; the floor of 1 keeps saved() from returning true then.
  return SaveStatus{std::max<std::size_t>(unsaved_ids_.size(), 1), unsaved_reason_};
}

std::set<std::uint64_t> History::unsaved_ids() const {
  std::lock_guard l(mutex_);
  return unsaved_ids_;
}

SaveStatus History::retry_save() {
  std::lock_guard io(io_mutex_);
  bool dirty = false;
  {
    std::lock_guard l(mutex_);
    dirty = dirty_;
  }
  if (dirty) (void)save_locked();
  // io_mutex_ is still held, so the status is that of this save and not of a later change.
  return save_status();
}

void History::set_fallback_dirs(std::vector<std::filesystem::path> dirs) {
  std::lock_guard io(io_mutex_);
  {
    std::lock_guard l(mutex_);
    fallback_dirs_ = std::move(dirs);
  }
  take_back_fallback_locked();
}

std::optional<std::filesystem::path> History::save_or_set_aside() {
  std::lock_guard io(io_mutex_);
  {
    std::lock_guard l(mutex_);
    if (!dirty_ || !path_) return std::nullopt;
  }
  if (!save_locked()) return std::nullopt;
  // The refused save may have set the state aside already. Calling this directly ignores
  // aside_tried_, writes the copy once more and yields its path.
  return set_aside_locked();
}

Persisted History::snapshot() const {
  Persisted snap;
  snap.entries.assign(entries_.begin(), entries_.end());
  snap.next_id = next_id_;
  snap.total_success_count = total_success_count_;
  snap.total_words = total_words_;
  snap.total_duration_ms = total_duration_ms_;
  snap.daily = daily_;
  return snap;
}

// One file per history.json, named after its path.
std::string History::fallback_name_locked() const {
  return "history-" + paths::unsaved_key(*path_) + ".json";
}

std::optional<std::filesystem::path> History::set_aside_locked() {
  std::string text;
  std::string name;
  std::vector<std::filesystem::path> dirs;
  {
    std::lock_guard l(mutex_);
    text = to_file_text(snapshot());
    name = fallback_name_locked();
    dirs = fallback_dirs_;
    // Set before the attempt, so a failed try counts as well and a retry of the same state does
    // not repeat it.
    aside_tried_ = true;
  }
  for (auto dir = dirs.begin(); dir != dirs.end(); ++dir) {
    const std::filesystem::path file = *dir / name;
    auto written = fileio::create_private_dirs(*dir).and_then(
        [&] { return fileio::write_atomic(file, text, 0600); });
    if (!written) {
      logging::warn(kTarget, "cannot write the unsaved history here",
                    {logging::text("dir", dir->string()),
                     logging::debug("e", os_error_debug(written.error().code))});
      continue;
    }
    // An older copy in another folder would only compete with this one at the next load.
    for (const auto& other : dirs) {
      std::error_code ec;
      if (other != *dir) std::filesystem::remove(other / name, ec);
    }
    std::lock_guard l(mutex_);
    fallback_written_ = true;
    logging::warn(kTarget, "history kept in a fallback file until the data folder takes it",
                  {logging::text("path", file.string())});
    return file;
  }
  logging::error(kTarget, "no folder takes the unsaved history; it ends with the process");
  return std::nullopt;
}

// A fallback file is written only while history.json refuses writes, so it is the newer state,
// unless it hands out fewer ids than the file (left over from an earlier run).
void History::take_back_fallback_locked() {
  std::vector<std::filesystem::path> dirs;
  std::string name;
  {
    std::lock_guard l(mutex_);
    // While history.json cannot be written, the fallback copy stays where it is: the save at the
    // end could not land.
    if (!path_ || write_blocked_) return;
    dirs = fallback_dirs_;
    name = fallback_name_locked();
  }
  // Of copies in several folders (one left where it could not be removed), the one that handed
  // out the most ids is the newest.
  bool found = false;
  std::optional<Persisted> newest;
  std::filesystem::path newest_file;
  for (const auto& dir : dirs) {
    auto bytes = fileio::read_file(dir / name);
    if (!bytes) continue;
    found = true;
    auto parsed = parse_file(*bytes);
    if (!parsed) {
      logging::warn(
          kTarget, "ignoring an unreadable fallback history",
          {logging::text("path", (dir / name).string()), logging::text("e", parsed.error())});
      continue;
    }
    // Strictly greater, so on a tie the earlier folder in the list wins: copies with next_id 12,
    // 15 and 15 pick the second.
    if (!newest || parsed->next_id > newest->next_id) {
      newest = std::move(*parsed);
      newest_file = dir / name;
    }
  }
  if (!found) return;
  {
    std::lock_guard l(mutex_);
    fallback_written_ = true;
    // Equal is enough, since resolve_error changes an entry without using up an id. With 8 in
    // memory, a copy at 8 is taken and one at 7 is not.
    if (newest && newest->next_id >= next_id_) adopt_fallback(std::move(*newest), newest_file);
  }
  (void)save_locked();
}

void History::adopt_fallback(Persisted p, const std::filesystem::path& file) {
  std::set<std::uint64_t> on_disk;
  for (const auto& e : entries_) on_disk.insert(e.id);
  const Persisted before = snapshot();
  adopt(std::move(p));
  for (const auto& e : entries_) {
    // Marks what history.json lacks: an id it does not have, or one whose content differs. If it
    // holds 1 and a failed 2, and the copy holds 1, a resolved 2 and 3, then 2 and 3 are marked.
    if (!on_disk.contains(e.id) ||
        std::find(before.entries.begin(), before.entries.end(), e) == before.entries.end()) {
      unsaved_ids_.insert(e.id);
    }
  }
  // Set directly, because changed() would also clear aside_tried_.
  dirty_ = true;
  // That file holds this state already: a refused save need not write it again.
  aside_tried_ = true;
  logging::info(kTarget, "took back the history kept in a fallback file",
                {logging::text("path", file.string())});
}

void History::remove_fallback_locked() {
  std::vector<std::filesystem::path> dirs;
  std::string name;
  {
    std::lock_guard l(mutex_);
    if (!fallback_written_ || !path_) return;
    fallback_written_ = false;
    dirs = fallback_dirs_;
    name = fallback_name_locked();
  }
  for (const auto& dir : dirs) {
    std::error_code ec;
    std::filesystem::remove(dir / name, ec);
  }
}

std::optional<std::string> History::save_locked() {
  std::filesystem::path path;
  Persisted snap;
  {
    std::lock_guard l(mutex_);
    if (!path_) return std::nullopt;
    // When writing is blocked, path stays empty, which the test below takes as the sign to refuse.
    if (!write_blocked_) {
      path = *path_;
      snap = snapshot();
    }
  }
  if (path.empty()) {
    logging::error(kTarget, "failed to persist history",
                   {logging::debug("e", "an unreadable history file is still in place")});
    return refused_locked("an unreadable history file is still in place");
  }

  if (path.has_parent_path()) {
    (void)fileio::create_private_dirs(path.parent_path());  // a failure shows in the write
  }
  if (auto w = fileio::write_atomic(path, to_file_text(snap)); !w) {
    logging::error(kTarget, "failed to persist history",
                   {logging::debug("e", os_error_debug(w.error().code))});
    return refused_locked(fileio::user_text(w.error()));
  }
  {
    std::lock_guard l(mutex_);
    if (unsaved_reason_) {
      logging::info(kTarget, "saved history entries that were waiting",
                    {logging::display("saved", static_cast<long long>(unsaved_ids_.size()))});
    }
    // Nothing can have changed since the snapshot, as changes need io_mutex_, so all the marks can
    // go.
    dirty_ = false;
    aside_tried_ = false;
    unsaved_ids_.clear();
    unsaved_reason_.reset();
  }
  // Comes last, because until history.json holds the state the fallback file may be the only copy
  // on disk.
  remove_fallback_locked();
  return std::nullopt;
}

// What the user is told is kept in memory goes to the fallback file at once, so that a crash keeps
// it as well; a retry of an unchanged state writes nothing.
std::optional<std::string> History::refused_locked(std::string reason) {
  bool set_aside = false;
  {
    std::lock_guard l(mutex_);
    unsaved_reason_ = std::move(reason);
    set_aside = !aside_tried_ && !fallback_dirs_.empty();
  }
  if (set_aside) (void)set_aside_locked();
  std::lock_guard l(mutex_);
  return unsaved_reason_;
}

std::string not_saved_message(std::string_view reason) {
  return "Not saved yet: " + std::string(reason) +
         " \u2014 it is kept in memory and saved when the disk has room";
}

}  // namespace history
