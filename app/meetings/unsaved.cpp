#include "meetings/unsaved.h"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <utility>

#include "core/fileio.h"
#include "core/logging.h"
#include "core/paths.h"

namespace meetings {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "quorbin::meeting";
constexpr std::string_view kSuffix = ".json";

struct Kept {
  fs::path folder;
  Meeting meeting;
  std::string reason;                // the folder's last refusal
  std::optional<fs::path> fallback;  // the file that holds it outside the data folder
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

// The kept meeting of `folder` with `id`, or the end. Holds the lock.
std::vector<Kept>::iterator find_locked(Unsaved& kept, const fs::path& folder,
                                        std::string_view id) {
  return std::find_if(kept.meetings.begin(), kept.meetings.end(),
                      [&](const Kept& k) { return k.folder == folder && k.meeting.id == id; });
}

// Adds or replaces the kept meeting of the same folder and id. Holds the lock.
void keep_locked(Unsaved& kept, Kept entry) {
  auto same = find_locked(kept, entry.folder, entry.meeting.id);
  if (same == kept.meetings.end()) {
    kept.meetings.push_back(std::move(entry));
    return;
  }
  if (!entry.fallback) entry.fallback = std::move(same->fallback);
  *same = std::move(entry);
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

bool kept_now(const fs::path& folder, std::string_view id) {
  Unsaved& kept = unsaved();
  std::lock_guard lock(kept.mutex);
  return find_locked(kept, folder, id) != kept.meetings.end();
}

// One fallback file taken back: saved into the folder, or kept while the folder refuses it. A
// meeting the folder already holds was saved after the file was written: the file is stale. One
// kept in memory already was taken back earlier and may have been edited since: the file is
// older than that and stays only as its fallback.
void take_back_one(const fs::path& folder, const fs::path& file, const std::string& id) {
  if (kept_now(folder, id)) return;
  auto text = fileio::read_regular_file(file);
  if (!text) return;
  auto meeting = parse_meeting(*text);
  if (!meeting || meeting->id != id) {
    logging::warn(kTarget, "ignoring an unreadable unsaved meeting",
                  {logging::text("path", file.string())});
    return;
  }
  if (std::error_code ec; fs::exists(folder / (id + ".json"), ec)) {
    remove_quietly(file);
    return;
  }
  if (auto saved = save(folder, *meeting); !saved) {
    logging::warn(kTarget, "an unsaved meeting still cannot be saved",
                  {logging::text("id", id), logging::text("e", saved.error())});
    Unsaved& kept = unsaved();
    std::lock_guard lock(kept.mutex);
    // Another take-back may have kept it meanwhile, and an edit changed it since.
    if (find_locked(kept, folder, id) == kept.meetings.end()) {
      kept.meetings.push_back(Kept{folder, std::move(*meeting), std::move(saved).error(), file});
    }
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
  keep_locked(kept, Kept{folder, std::move(meeting), std::move(reason), std::nullopt});
}

std::optional<HeldMeeting> kept_meeting(const fs::path& folder, std::string_view id) {
  Unsaved& kept = unsaved();
  std::lock_guard lock(kept.mutex);
  auto entry = find_locked(kept, folder, id);
  if (entry == kept.meetings.end()) return std::nullopt;
  return HeldMeeting{entry->meeting, entry->reason};
}

std::optional<HeldMeeting> edit_unsaved(const fs::path& folder, std::string_view id,
                                        const std::function<void(Meeting&)>& change) {
  Unsaved& kept = unsaved();
  // Held through the save, so that `save_unsaved` never writes the copy from before the change.
  std::lock_guard lock(kept.mutex);
  auto entry = find_locked(kept, folder, id);
  if (entry == kept.meetings.end()) return std::nullopt;
  change(entry->meeting);
  auto saved = save(folder, entry->meeting);
  if (!saved) {
    entry->reason = std::move(saved).error();
    return HeldMeeting{entry->meeting, entry->reason};
  }
  HeldMeeting landed{std::move(entry->meeting), std::nullopt};
  remove_quietly(entry->fallback);
  kept.meetings.erase(entry);
  logging::info(kTarget, "saved a kept meeting with its edit",
                {logging::text("id", landed.meeting.id)});
  return landed;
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
    const std::string name = name_prefix(entry.folder) + entry.meeting.id + std::string(kSuffix);
    const std::string text = to_file_text(entry.meeting);
    const auto lands = std::find_if(dirs.begin(), dirs.end(), [&](const fs::path& dir) {
      return fileio::create_private_dirs(dir)
          .and_then([&] { return fileio::write_atomic(dir / name, text, 0600); })
          .has_value();
    });
    if (lands == dirs.end()) {
      logging::error(kTarget, "no folder takes the unsaved meeting; it ends with the process",
                     {logging::text("id", entry.meeting.id)});
      continue;
    }
    if (entry.fallback && *entry.fallback != *lands / name) remove_quietly(entry.fallback);
    entry.fallback = *lands / name;
    written.push_back(*entry.fallback);
    logging::warn(kTarget, "meeting kept in a fallback file until the data folder takes it",
                  {logging::text("path", entry.fallback->string())});
  }
  return written;
}

void take_back_unsaved(const fs::path& folder, const std::vector<fs::path>& dirs) {
  const std::string prefix = name_prefix(folder);
  for (const fs::path& dir : dirs) {
    for (const auto& [file, id] : fallback_files(dir, prefix)) take_back_one(folder, file, id);
  }
}

}  // namespace meetings
