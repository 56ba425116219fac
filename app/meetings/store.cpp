#include "meetings/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "core/file_locks.h"
#include "core/fileio.h"
#include "core/json_record.h"
#include "core/json_tree.h"
#include "core/logging.h"
#include "core/text.h"
#include "meetings/index_file.h"
#include "meetings/segment_json.h"

namespace meetings {
namespace {

namespace fs = std::filesystem;
using J = jsonio::Ordered;
using jsonio::tree::Decoded;
using jsonio::tree::put;
using jsonio::tree::Value;

template <class T>
using Result = tl::expected<T, std::string>;

}  // namespace

// ---- the records: one table each, read and written ----

const jsonio::tree::Record<Segment>& record_of(std::type_identity<Segment>) {
  static const jsonio::tree::Record<Segment> r{
      "struct Segment",
      {jsonio::tree::required<&Segment::t_ms>("t_ms"),
       jsonio::tree::required<&Segment::speaker>("speaker"),
       jsonio::tree::required<&Segment::text>("text")}};
  return r;
}

const jsonio::tree::Record<Topic>& record_of(std::type_identity<Topic>) {
  static const jsonio::tree::Record<Topic> r{"struct Topic",
                                             {jsonio::tree::required<&Topic::heading>("heading"),
                                              jsonio::tree::optional<&Topic::points>("points")}};
  return r;
}

const jsonio::tree::Record<MeetingNotes>& record_of(std::type_identity<MeetingNotes>) {
  static const jsonio::tree::Record<MeetingNotes> r{
      "struct MeetingNotes",
      {jsonio::tree::required<&MeetingNotes::title>("title"),
       jsonio::tree::required<&MeetingNotes::tldr>("tldr"),
       jsonio::tree::optional<&MeetingNotes::summary>("summary"),
       jsonio::tree::optional<&MeetingNotes::key_topics>("key_topics"),
       jsonio::tree::optional<&MeetingNotes::action_items>("action_items")}};
  return r;
}

const jsonio::tree::Record<Meeting>& record_of(std::type_identity<Meeting>) {
  static const jsonio::tree::Record<Meeting> r{
      "struct Meeting",
      {jsonio::tree::required<&Meeting::id>("id"),
       jsonio::tree::required<&Meeting::started_at_ms>("started_at_ms"),
       jsonio::tree::required<&Meeting::duration_ms>("duration_ms"),
       jsonio::tree::optional<&Meeting::language>("language"),
       jsonio::tree::optional<&Meeting::segments>("segments"),
       jsonio::tree::optional<&Meeting::speaker_names>("speaker_names"),
       jsonio::tree::optional<&Meeting::notes>("notes"),
       jsonio::tree::optional<&Meeting::notes_error>("notes_error")}};
  return r;
}

const jsonio::tree::Record<MeetingIndexEntry>& record_of(std::type_identity<MeetingIndexEntry>) {
  static const jsonio::tree::Record<MeetingIndexEntry> r{
      "struct MeetingIndexEntry",
      {jsonio::tree::required<&MeetingIndexEntry::id>("id"),
       jsonio::tree::required<&MeetingIndexEntry::started_at_ms>("started_at_ms"),
       jsonio::tree::required<&MeetingIndexEntry::duration_ms>("duration_ms"),
       jsonio::tree::required<&MeetingIndexEntry::title>("title"),
       jsonio::tree::required<&MeetingIndexEntry::has_notes>("has_notes"),
       jsonio::tree::required<&MeetingIndexEntry::action_items>("action_items"),
       jsonio::tree::required<&MeetingIndexEntry::segments>("segments")}};
  return r;
}

Decoded<Segment> decode_segment(Value n, std::string_view what) {
  return jsonio::tree::decode(record_of(std::type_identity<Segment>{}), n, what);
}

namespace {

// ---- files ----

std::string io_error(int code) {
  return fileio::error_text(code);
}

// The whole file as UTF-8 text. Only a regular file is read, so a FIFO or a device in the folder
// never blocks the caller.
Result<std::string> read_text_file(const fs::path& path) {
  fileio::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return tl::make_unexpected(io_error(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return tl::make_unexpected(io_error(errno));
  if (S_ISDIR(st.st_mode)) return tl::make_unexpected(io_error(EISDIR));
  if (!S_ISREG(st.st_mode)) return tl::make_unexpected(io_error(EINVAL));
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  while (true) {
    const ssize_t got = ::read(fd.get(), buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR) continue;
      return tl::make_unexpected(io_error(errno));
    }
    if (got == 0) break;
    out.append(buf, static_cast<std::size_t>(got));
  }
  if (!jsonio::is_valid_utf8(out)) return tl::make_unexpected(std::string(jsonio::kNotUtf8));
  return out;
}

fs::path file_of(const fs::path& dir, std::string_view id) {
  return dir / (std::string(id) + ".json");
}

// The lock of one meeting's file; `save` takes it again inside `update`.
file_locks::Held meeting_lock(const fs::path& dir, std::string_view id) {
  return file_locks::lock(file_of(dir, id));
}

}  // namespace

bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

J to_json(const Segment& s) {
  return jsonio::tree::Codec<Segment>::write(s);
}

J to_json(const std::vector<Segment>& segments) {
  return jsonio::tree::Codec<std::vector<Segment>>::write(segments);
}

J to_json(const MeetingNotes& n) {
  return jsonio::tree::Codec<MeetingNotes>::write(n);
}

J to_json(const Meeting& m) {
  return jsonio::tree::Codec<Meeting>::write(m);
}

J to_json(const MeetingIndexEntry& e) {
  return jsonio::tree::Codec<MeetingIndexEntry>::write(e);
}

J to_json(const std::vector<MeetingIndexEntry>& rows) {
  return jsonio::tree::Codec<std::vector<MeetingIndexEntry>>::write(rows);
}

std::string to_file_text(const Meeting& m) {
  return jsonio::dump_pretty(to_json(m));
}

Result<Meeting> parse_meeting(std::string_view text) {
  return jsonio::tree::read(text, jsonio::tree::Codec<Meeting>::read);
}

Result<MeetingNotes> parse_meeting_notes(std::string_view text) {
  return jsonio::tree::read(text, jsonio::tree::Codec<MeetingNotes>::read);
}

MeetingIndexEntry index_entry(const Meeting& m) {
  MeetingIndexEntry e;
  e.id = m.id;
  e.started_at_ms = m.started_at_ms;
  e.duration_ms = m.duration_ms;
  e.has_notes = m.notes.has_value();
  e.title = (m.notes && !text::is_blank(m.notes->title)) ? m.notes->title : std::string(kUntitled);
  e.action_items = m.notes ? m.notes->action_items.size() : 0;
  e.segments = m.segments.size();
  return e;
}

namespace {

using index_file::FileStamp;

bool settled(const FileStamp& stamp) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return stamp.mtime.tv_sec + 2 < now.tv_sec;
}

// One "*.json" file of a list and its stamp (none when it is not a regular file).
struct Listed {
  fs::path path;
  std::string name;
  std::optional<FileStamp> stamp;
};

// The index rows of the meeting files read so far, by folder and file name, and the folder's
// index file: a list reads again only the files that changed since, so a folder of long meetings
// is not parsed in full on every call nor after every start.
class IndexCache {
 public:
  // The row of each listed file whose stamp is the one its row was read under.
  std::vector<std::optional<MeetingIndexEntry>> known(const fs::path& dir,
                                                      const std::vector<Listed>& files) {
    std::lock_guard l(mutex_);
    index_file::Rows& folder = rows_of(dir);
    std::vector<std::optional<MeetingIndexEntry>> rows(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      auto it = folder.find(files[i].name);
      if (files[i].stamp && it != folder.end() && it->second.stamp == *files[i].stamp) {
        rows[i] = it->second.row;
      }
    }
    return rows;
  }

  // Keeps the rows just read and forgets those of files not listed this time; the index file is
  // written again when that changed it.
  void keep(const fs::path& dir, const std::vector<Listed>& files,
            const std::vector<std::optional<MeetingIndexEntry>>& read) {
    std::lock_guard l(mutex_);
    index_file::Rows& folder = rows_of(dir);
    bool changed = false;
    for (std::size_t i = 0; i < files.size(); ++i) {
      // Only once the file has been still for a while: the file times tick coarsely, and a
      // second write within one tick would leave the stamp as it was.
      if (!read[i] || !files[i].stamp || !settled(*files[i].stamp)) continue;
      folder.insert_or_assign(files[i].name, index_file::Entry{*files[i].stamp, *read[i]});
      changed = true;
    }
    std::unordered_set<std::string_view> listed;
    for (const auto& f : files) listed.insert(f.name);
    changed |=
        0 < std::erase_if(folder, [&](const auto& kv) { return !listed.contains(kv.first); });
    if (changed) save_index(dir, folder);
  }

  // Drops the row of a file that was removed, so that the index keeps nothing of a deleted
  // meeting.
  void forget(const fs::path& dir, const std::string& name) {
    std::lock_guard l(mutex_);
    index_file::Rows& folder = rows_of(dir);
    if (folder.erase(name) > 0) save_index(dir, folder);
  }

 private:
  // The folder's rows, read from its index file the first time.
  index_file::Rows& rows_of(const fs::path& dir) {
    auto [it, added] = folders_.try_emplace(dir);
    if (added) it->second = index_file::read(dir);
    return it->second;
  }

  static void save_index(const fs::path& dir, const index_file::Rows& rows) {
    if (auto w = index_file::write(dir, rows); !w) {
      logging::warn("quorbin::meeting", "meeting list index not written",
                    {logging::text("e", w.error())});
    }
  }

  std::mutex mutex_;
  std::map<fs::path, index_file::Rows> folders_;
};

IndexCache& index_cache() {
  static IndexCache cache;
  return cache;
}

// The row of one file, read under the stamp taken before the read (a change during it shows at
// the next list); none when it is not a readable meeting.
std::optional<MeetingIndexEntry> read_row(const fs::path& path) noexcept {
  try {
    auto text = read_text_file(path);
    if (!text) return std::nullopt;
    auto meeting = parse_meeting(*text);
    if (!meeting) return std::nullopt;
    return index_entry(*meeting);
  } catch (const std::exception&) {  // out of memory on a huge file: passed over like the rest
    return std::nullopt;
  }
}

// The processors this thread may run on, at most 8.
std::size_t usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::clamp<std::size_t>(static_cast<std::size_t>(CPU_COUNT(&set)), 1, 8);
}

// The rows of the files that have none yet. After a start or a change of many files these are
// many long files, shared among threads: the JSON reader is what takes the time.
std::vector<std::optional<MeetingIndexEntry>> read_missing(
    const std::vector<Listed>& files, const std::vector<std::optional<MeetingIndexEntry>>& known) {
  std::vector<std::optional<MeetingIndexEntry>> read(files.size());
  std::vector<std::size_t> missing;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!known[i] && files[i].stamp) missing.push_back(i);
  }
  if (missing.empty()) return read;
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t k; (k = next.fetch_add(1)) < missing.size();) {
      read[missing[k]] = read_row(files[missing[k]].path);
    }
  };
  const std::size_t threads = std::min(usable_cores(), (missing.size() + 1) / 2);
  {
    std::vector<std::jthread> helpers;
    try {
      for (std::size_t i = 1; i < threads; ++i) helpers.emplace_back(work);
    } catch (const std::system_error&) {  // no thread to be had: fewer hands do it
    }
    work();
  }
  return read;
}

std::vector<Listed> json_files(const fs::path& dir) {
  std::vector<Listed> files;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    if (path.extension() != ".json") continue;
    files.push_back({path, path.filename().string(), index_file::stamp_of(path)});
  }
  return files;
}

}  // namespace

std::vector<MeetingIndexEntry> list(const fs::path& dir) {
  const std::vector<Listed> files = json_files(dir);
  if (files.empty() && !fs::is_directory(dir)) return {};
  auto rows = index_cache().known(dir, files);
  auto read = read_missing(files, rows);
  index_cache().keep(dir, files, read);
  std::vector<MeetingIndexEntry> out;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (auto& row = rows[i] ? rows[i] : read[i]) out.push_back(std::move(*row));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.started_at_ms > b.started_at_ms; });
  return out;
}

Result<Meeting> load(const fs::path& dir, std::string_view id) {
  if (!valid_id(id)) return tl::make_unexpected(std::string(kInvalidId));
  auto text = read_text_file(file_of(dir, id));
  if (!text) return tl::make_unexpected(std::move(text).error());
  return parse_meeting(*text);
}

Result<void> save(const fs::path& dir, const Meeting& meeting) {
  if (!valid_id(meeting.id)) return tl::make_unexpected(std::string(kInvalidId));
  const auto lock = meeting_lock(dir, meeting.id);
  // A refused write reaches the user as it comes: the system's words alone.
  if (auto made = fileio::create_private_dirs(dir); !made) {
    return tl::make_unexpected(fileio::user_text(made.error()));
  }
  // A fixed temporary name: the meeting's lock keeps two saves of it apart.
  const fileio::Replacement how{
      .mode = 0600, .exact_mode = false, .temp_path = dir / (meeting.id + ".json.tmp")};
  if (auto w = fileio::write_atomic(file_of(dir, meeting.id), to_file_text(meeting), how); !w) {
    return tl::make_unexpected(fileio::user_text(w.error()));
  }
  return {};
}

Result<void> remove(const fs::path& dir, std::string_view id) {
  if (!valid_id(id)) return tl::make_unexpected(std::string(kInvalidId));
  const auto lock = meeting_lock(dir, id);
  const fs::path file = file_of(dir, id);
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return {};
  if (::unlink(file.c_str()) != 0) return tl::make_unexpected(io_error(errno));
  index_cache().forget(dir, file.filename().string());
  return {};
}

Result<Meeting> update(const fs::path& dir, std::string_view id,
                       const std::function<void(Meeting&)>& change) {
  auto changed = change_stored(dir, id, change);
  if (!changed) return tl::make_unexpected(std::move(changed).error());
  if (changed->refused) return tl::make_unexpected(std::move(*changed->refused));
  return std::move(changed->meeting);
}

Result<Changed> change_stored(const fs::path& dir, std::string_view id,
                              const std::function<void(Meeting&)>& change) {
  if (!valid_id(id)) return tl::make_unexpected(std::string(kInvalidId));
  const auto lock = meeting_lock(dir, id);
  auto meeting = load(dir, id);
  if (!meeting) return tl::make_unexpected(std::move(meeting).error());
  change(*meeting);
  Changed changed{std::move(*meeting), std::nullopt};
  if (auto s = save(dir, changed.meeting); !s) changed.refused = std::move(s).error();
  return changed;
}

std::string display_speaker(const SpeakerNames& names, std::string_view raw) {
  if (auto it = names.find(std::string(raw)); it != names.end()) {
    std::string name = text::trim(it->second);
    if (!name.empty()) return name;
  }
  if (raw == "you") return "You";
  if (raw == "others") return "Others";
  if (raw.size() >= 2 && raw[0] == 's') {
    std::string_view digits = raw.substr(1);
    if (digits.front() == '+') digits.remove_prefix(1);
    const bool all_digits =
        !digits.empty() &&
        std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (all_digits) {
      std::uint64_t value = 0;
      bool fits = true;
      for (char c : digits) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 4294967295ULL) {
          fits = false;
          break;
        }
      }
      if (fits) return "Speaker " + std::to_string(value);
    }
  }
  return std::string(raw);
}

std::string transcript_text(const std::vector<Segment>& segments, const SpeakerNames& names) {
  std::string out;
  for (const auto& s : segments) {
    out += display_speaker(names, s.speaker);
    out += ": ";
    out += text::trim(s.text);
    out += '\n';
  }
  return out;
}

}  // namespace meetings
