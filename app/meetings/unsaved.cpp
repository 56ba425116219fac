#include "meetings/unsaved.h"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <utility>

#include "core/digest.h"
#include "core/fileio.h"
#include "core/jsonio.h"
#include "core/logging.h"
#include "core/paths.h"

namespace meetings {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "quorbin::meeting";
constexpr std::string_view kSuffix = ".json";
// The key of a fallback file that names the stored version its meeting was edited from.
constexpr std::string_view kReplacesKey = "replaces_sha256";

struct Kept {
  fs::path folder;
  Meeting meeting;
  std::string reason;                // the folder's last refusal
  std::optional<fs::path> fallback;  // the file that holds it outside the data folder
  // The fingerprint of the stored meeting this one is an edit of; none for a meeting never stored.
  std::optional<std::string> replaces;
};

struct Unsaved {
  std::mutex mutex;
  std::vector<Kept> meetings;
};

Unsaved& unsaved() {
  static Unsaved kept;
  return kept;
}

// "meeting-<key of the folder>-": what every fallback file of one meetings folder starts with.
std::string name_prefix(const fs::path& folder) {
  return "meeting-" + paths::unsaved_key(folder) + "-";
}

void remove_quietly(const std::optional<fs::path>& path) {
  if (!path) return;
  std::error_code ec;
  fs::remove(*path, ec);
}

// The SHA-256 of the meeting's file text: which stored version an edit was made on.
std::string fingerprint(const Meeting& meeting) {
  return digest::sha256_hex(to_file_text(meeting));
}

// The kept meeting of `folder` with `id`, or the end. Holds the lock.
std::vector<Kept>::iterator find_locked(Unsaved& kept, const fs::path& folder,
                                        std::string_view id) {
  return std::find_if(kept.meetings.begin(), kept.meetings.end(),
                      [&](const Kept& k) { return k.folder == folder && k.meeting.id == id; });
}

// Adds or replaces the kept meeting of the same folder and id. Holds the lock.
Kept& keep_locked(Unsaved& kept, Kept entry) {
  auto same = find_locked(kept, entry.folder, entry.meeting.id);
  if (same == kept.meetings.end()) return kept.meetings.emplace_back(std::move(entry));
  if (!entry.fallback) entry.fallback = std::move(same->fallback);
  *same = std::move(entry);
  return *same;
}

// The fallback file's text: the meeting's record, and the stored version it replaces.
std::string fallback_text(const Kept& entry) {
  jsonio::Ordered record = to_json(entry.meeting);
  if (entry.replaces) record[std::string(kReplacesKey)] = *entry.replaces;
  return jsonio::dump_pretty(record);
}

// Writes the kept meeting to the first of `dirs` that takes it, in place of its earlier fallback
// file; the file written, none when no folder takes it. Holds the lock.
std::optional<fs::path> set_aside_locked(Kept& entry, const std::vector<fs::path>& dirs) {
  const std::string name = name_prefix(entry.folder) + entry.meeting.id + std::string(kSuffix);
  const std::string text = fallback_text(entry);
  const auto lands = std::find_if(dirs.begin(), dirs.end(), [&](const fs::path& dir) {
    return fileio::create_private_dirs(dir)
        .and_then([&] { return fileio::write_atomic(dir / name, text, 0600); })
        .has_value();
  });
  if (lands == dirs.end()) return std::nullopt;
  if (entry.fallback && *entry.fallback != *lands / name) remove_quietly(entry.fallback);
  entry.fallback = *lands / name;
  return entry.fallback;
}

// Sets the meeting aside the moment it is kept or changed, so that a crash keeps it too; the quit
// tries again when no folder takes it now. Holds the lock.
void set_aside_now(Kept& entry) {
  if (!set_aside_locked(entry, paths::unsaved_dirs())) {
    logging::error(kTarget, "no folder takes the unsaved meeting; it is only in memory for now",
                   {logging::text("id", entry.meeting.id)});
  }
}

// The fallback files of `folder` in `dir` with the id each names.
std::vector<std::pair<fs::path, std::string>> fallback_files(const fs::path& dir,
                                                             const std::string& prefix) {
  std::vector<std::pair<fs::path, std::string>> found;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix) || !name.ends_with(kSuffix)) continue;
    std::string id = name.substr(prefix.size(), name.size() - prefix.size() - kSuffix.size());
    if (valid_id(id)) found.emplace_back(it->path(), std::move(id));
  }
  return found;
}

// Applies `change` to a kept meeting and tries to save it: once it lands it is kept no longer
// (nor its fallback file); refused, the changed meeting stays kept and is set aside again. Holds
// the lock.
HeldMeeting edit_kept_locked(Unsaved& kept, std::vector<Kept>::iterator entry,
                             const std::function<void(Meeting&)>& change) {
  change(entry->meeting);
  if (auto saved = save(entry->folder, entry->meeting); !saved) {
    entry->reason = std::move(saved).error();
    set_aside_now(*entry);
    return HeldMeeting{entry->meeting, entry->reason};
  }
  HeldMeeting landed{std::move(entry->meeting), std::nullopt};
  remove_quietly(entry->fallback);
  kept.meetings.erase(entry);
  logging::info(kTarget, "saved a kept meeting with its edit",
                {logging::text("id", landed.meeting.id)});
  return landed;
}

// A fallback file as read back: the meeting, and the stored version it was edited from.
struct SetAside {
  Meeting meeting;
  std::optional<std::string> replaces;
};

std::optional<SetAside> read_set_aside(const fs::path& file, const std::string& id) {
  auto text = fileio::read_regular_file(file);
  if (!text) return std::nullopt;
  auto meeting = parse_meeting(*text);
  auto record = jsonio::parse_value(*text);
  if (!meeting || meeting->id != id || !record) {
    logging::warn(kTarget, "ignoring an unreadable unsaved meeting",
                  {logging::text("path", file.string())});
    return std::nullopt;
  }
  SetAside copy{std::move(*meeting), std::nullopt};
  if (auto at = record->find(kReplacesKey); at != record->end() && at->is_string()) {
    copy.replaces = at->get<std::string>();
  }
  return copy;
}

// Whether a copy set aside is newer than what the folder holds. A new meeting's copy is, as long
// as the folder has no file of it: one there was saved after the copy was written. An edit of a
// stored meeting is, as long as the stored file is still the version it was made on: any other
// was saved after it (or the meeting was deleted).
bool newer_than_stored(const fs::path& folder, const SetAside& copy) {
  if (!copy.replaces) {
    std::error_code ec;
    return !fs::exists(folder / (copy.meeting.id + std::string(kSuffix)), ec);
  }
  const auto stored = load(folder, copy.meeting.id);
  return stored && fingerprint(*stored) == *copy.replaces;
}

// One fallback file taken back: saved into the folder, or kept while the folder refuses it. One
// older than the folder's file is stale and goes. One kept in memory already was taken back
// earlier and may have been edited since: the file is older than that and stays only as its
// fallback. Holds the lock, so that no edit of the meeting comes between the check and the save.
void take_back_locked(Unsaved& kept, const fs::path& folder, const fs::path& file,
                      const std::string& id) {
  if (find_locked(kept, folder, id) != kept.meetings.end()) return;
  auto copy = read_set_aside(file, id);
  if (!copy) return;
  if (!newer_than_stored(folder, *copy)) {
    remove_quietly(file);
    return;
  }
  if (auto saved = save(folder, copy->meeting); !saved) {
    logging::warn(kTarget, "an unsaved meeting still cannot be saved",
                  {logging::text("id", id), logging::text("e", saved.error())});
    kept.meetings.push_back(Kept{folder, std::move(copy->meeting), std::move(saved).error(), file,
                                 std::move(copy->replaces)});
    return;
  }
  remove_quietly(file);
  logging::info(kTarget, "saved a meeting kept from an earlier run", {logging::text("id", id)});
}

}  // namespace

std::string unsaved_notice(std::string_view reason) {
  return "Not saved: " + std::string(reason) +
         " \u2014 the meeting is kept in memory and saved with the next one";
}

void keep_unsaved(const fs::path& folder, Meeting meeting, std::string reason) {
  Unsaved& kept = unsaved();
  std::lock_guard lock(kept.mutex);
  set_aside_now(
      keep_locked(kept, Kept{folder, std::move(meeting), std::move(reason), std::nullopt, {}}));
}

std::optional<HeldMeeting> kept_meeting(const fs::path& folder, std::string_view id) {
  Unsaved& kept = unsaved();
  std::lock_guard lock(kept.mutex);
  auto entry = find_locked(kept, folder, id);
  if (entry == kept.meetings.end()) return std::nullopt;
  return HeldMeeting{entry->meeting, entry->reason};
}

tl::expected<HeldMeeting, std::string> edit_meeting(const fs::path& folder, std::string_view id,
                                                    const std::function<void(Meeting&)>& change) {
  Unsaved& kept = unsaved();
  // Held through the save, so that `save_unsaved` never writes the copy from before the change,
  // nor a second edit of a stored meeting starts from the file while the first is being kept.
  std::lock_guard lock(kept.mutex);
  if (auto entry = find_locked(kept, folder, id); entry != kept.meetings.end()) {
    return edit_kept_locked(kept, entry, change);
  }
  std::string replaces;
  auto changed = change_stored(folder, id, [&](Meeting& m) {
    replaces = fingerprint(m);
    change(m);
  });
  if (!changed) return tl::make_unexpected(std::move(changed).error());
  if (!changed->refused) return HeldMeeting{std::move(changed->meeting), std::nullopt};
  logging::warn(kTarget, "an edited meeting cannot be saved; it is kept in memory",
                {logging::text("id", changed->meeting.id), logging::text("e", *changed->refused)});
  Kept& entry = keep_locked(
      kept, Kept{folder, changed->meeting, *changed->refused, std::nullopt, std::move(replaces)});
  set_aside_now(entry);
  return HeldMeeting{std::move(changed->meeting), std::move(changed->refused)};
}

std::vector<std::string> save_unsaved() {
  Unsaved& kept = unsaved();
  std::lock_guard lock(kept.mutex);
  std::vector<std::string> landed;
  std::erase_if(kept.meetings, [&landed](Kept& entry) {
    if (auto saved = save(entry.folder, entry.meeting); !saved) {
      entry.reason = std::move(saved).error();
      return false;
    }
    remove_quietly(entry.fallback);
    landed.push_back(entry.meeting.id);
    return true;
  });
  return landed;
}

void forget_unsaved(const fs::path& folder, std::string_view id) {
  Unsaved& kept = unsaved();
  std::lock_guard lock(kept.mutex);
  std::erase_if(kept.meetings, [&](const Kept& entry) {
    if (entry.folder != folder || entry.meeting.id != id) return false;
    remove_quietly(entry.fallback);
    return true;
  });
}

std::vector<Meeting> unsaved_of(const fs::path& folder) {
  Unsaved& kept = unsaved();
  std::lock_guard lock(kept.mutex);
  std::vector<Meeting> out;
  for (const Kept& entry : kept.meetings) {
    if (entry.folder == folder) out.push_back(entry.meeting);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.started_at_ms > b.started_at_ms; });
  return out;
}

std::vector<fs::path> set_aside_unsaved(const std::vector<fs::path>& dirs) {
  Unsaved& kept = unsaved();
  std::lock_guard lock(kept.mutex);
  std::vector<fs::path> written;
  for (Kept& entry : kept.meetings) {
    auto file = set_aside_locked(entry, dirs);
    if (!file) {
      logging::error(kTarget, "no folder takes the unsaved meeting; it ends with the process",
                     {logging::text("id", entry.meeting.id)});
      continue;
    }
    written.push_back(*file);
    logging::warn(kTarget, "meeting kept in a fallback file until the data folder takes it",
                  {logging::text("path", file->string())});
  }
  return written;
}

void take_back_unsaved(const fs::path& folder, const std::vector<fs::path>& dirs) {
  const std::string prefix = name_prefix(folder);
  Unsaved& kept = unsaved();
  for (const fs::path& dir : dirs) {
    for (const auto& [file, id] : fallback_files(dir, prefix)) {
      std::lock_guard lock(kept.mutex);
      take_back_locked(kept, folder, file, id);
    }
  }
}

}  // namespace meetings
