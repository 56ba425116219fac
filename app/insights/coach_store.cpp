/*
 * Reads and writes the account's three small JSON files, turning records into compact JSON and
 * back. The functions that change a file hold its lock until they return, while the plain readers
 * take none and rely on whole-file replacement to see either the old text or the new. A damaged
 * analysis or history reads as absent, whereas damaged achievements give an error. Saving an
 * analysis creates the directory; recording its history point does not, so that save belongs
 * first.
 */
#include "insights/coach_store.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/file_locks.h"
#include "core/fileio.h"
#include "core/keep_aside.h"
#include "insights/days.h"
#include "insights/files.h"

namespace insights {
namespace {

constexpr std::string_view kTarget = "quorbin::ipc";

std::filesystem::path in(const std::filesystem::path& dir, std::string_view name) {
  return dir / std::string(name);
}

// The points of an existing file, none for a missing one; an error for a file that exists but
// cannot be read or parsed.
tl::expected<std::vector<language::HistoryPoint>, std::string> stored_points(
    const std::filesystem::path& path) {
  // Two layers are unpacked here: the outer result says whether reading worked, the inner optional
  // whether there was a file. Keeping them apart lets the caller start an empty history for a
  // missing file without mistaking a damaged one for it.
  auto text = files::read_text(path);
  if (!text) return tl::make_unexpected(text.error());
  if (!*text) return std::vector<language::HistoryPoint>{};
  return language::parse_history(**text);
}

}  // namespace

tl::expected<void, std::string> save_language_analysis(const std::filesystem::path& user_dir,
                                                       const language::LanguageAnalysis& analysis) {
  const auto path = in(user_dir, kLanguageFile);
  if (auto made = files::make_parent(path); !made) return made;
  const auto guard = file_locks::lock(path);
  return files::write(path, jsonio::dump_compact(language::to_json(analysis)));
}

tl::expected<void, std::string> upsert_coach_point(const std::filesystem::path& user_dir,
                                                   const language::LanguageAnalysis& analysis) {
  // The date is read once, before waiting for the lock, so the search and the new point agree even
  // if midnight passes in between.
  const std::string today = today_text();
  const auto path = in(user_dir, kCoachHistoryFile);
  // Held from the read to the write: two analyses finishing together would otherwise both start
  // from the same list, and the later write would drop the earlier point.
  const auto guard = file_locks::lock(path);

  auto stored = stored_points(path);
  std::vector<language::HistoryPoint> points;
  // A missing file counts as success with no points, so only a file that failed to read or parse
  // is moved away. If moving fails, the function returns before the write and leaves that file in
  // place.
  if (stored) {
    points = std::move(*stored);
  } else if (auto moved = fileio::keep_aside(path, stored.error(), kTarget); !moved) {
    return tl::make_unexpected(fileio::user_text(moved.error()));
  }

  auto point = language::point_of(analysis, today);
  auto same_day = std::find_if(points.begin(), points.end(),
                               [&](const auto& p) { return p.date_str == today; });
  // With points for the 1st and 2nd, a second analysis on the 2nd overwrites the second element,
  // while one on the 3rd becomes a third element.
  if (same_day != points.end()) {
    *same_day = std::move(point);
  } else {
    points.push_back(std::move(point));
  }
  return files::write(path, jsonio::dump_compact(language::to_json(points)));
}

std::vector<language::HistoryPoint> load_coach_history(const std::filesystem::path& user_dir) {
  auto text = files::read_text(in(user_dir, kCoachHistoryFile));
  if (!text || !*text) return {};
  auto points = language::parse_history(**text);
  return points ? std::move(*points) : std::vector<language::HistoryPoint>{};
}

tl::expected<std::optional<language::LanguageAnalysis>, std::string> cached_language_analysis(
    const std::filesystem::path& user_dir) {
  auto text = files::read_text(in(user_dir, kLanguageFile));
  if (!text) return tl::make_unexpected(text.error());
  if (!*text) return std::optional<language::LanguageAnalysis>{};
  auto analysis = language::parse_analysis(**text);
  // An unparsable analysis is answered like a missing one, so the caller sees an error only when
  // reading fails.
  if (!analysis) return std::optional<language::LanguageAnalysis>{};
  return std::optional<language::LanguageAnalysis>(std::move(*analysis));
}

tl::expected<std::vector<language::HistoryPoint>, std::string> coach_history(
    const std::filesystem::path& user_dir) {
  auto text = files::read_text(in(user_dir, kCoachHistoryFile));
  if (!text) return tl::make_unexpected(text.error());
  if (!*text) return std::vector<language::HistoryPoint>{};
  auto points = language::parse_history(**text);
  return points ? std::move(*points) : std::vector<language::HistoryPoint>{};
}

tl::expected<void, std::string> clear_coach_history(const std::filesystem::path& user_dir) {
  const auto path = in(user_dir, kCoachHistoryFile);
  // Taken before the existence test so that the deletion cannot fall between the read and the
  // write of a running upsert, which would bring the old points back.
  const auto guard = file_locks::lock(path);
  if (!files::exists(path)) return {};
  if (::unlink(path.c_str()) != 0) return tl::make_unexpected(fileio::user_text(errno));
  return {};
}

tl::expected<std::vector<std::string>, std::string> seen_achievements(
    const std::filesystem::path& user_dir) {
  auto text = files::read_text(in(user_dir, kAchievementsFile));
  if (!text) return tl::make_unexpected(text.error());
  if (!*text) return std::vector<std::string>{};
  return parse_achievements(**text);
}

tl::expected<void, std::string> save_seen_achievements(const std::filesystem::path& user_dir,
                                                       const std::vector<std::string>& ids) {
  const auto path = in(user_dir, kAchievementsFile);
  if (auto made = files::make_parent(path); !made) return made;
  const auto guard = file_locks::lock(path);
  return files::write(path, jsonio::dump_compact(jsonio::Ordered(ids)));
}

tl::expected<std::vector<std::string>, std::string> parse_achievements(std::string_view text) {
  const jsonio::Document doc = jsonio::parse_document(text);
  // The earliest problem in the text wins, as the reader meets them.
  std::optional<jsonio::Error> first;
  auto consider = [&](jsonio::Error e) {
    // The comparison is strict, so at equal offsets the problem considered first stays: syntax,
    // then duplicate, then type.
    if (!first || e.offset < first->offset) first = std::move(e);
  };
  if (doc.syntax) consider(*doc.syntax);
  if (doc.duplicate) consider(*doc.duplicate);
  auto at = [&](std::string message, std::size_t offset) {
    return jsonio::Error{std::move(message), jsonio::position_at(text, offset), offset};
  };
  std::vector<std::string> ids;
  if (doc.value.is_array()) {
    for (const auto& m : doc.members) {
      const auto& v = doc.value[*m.item];
      if (!v.is_string()) {
        // The first wrong element ends the loop. For ["a", 5, null], "a" is collected, 5 is
        // reported and null is never looked at; the collected ids are then dropped because an
        // error is set.
        consider(at(jsonio::invalid_type(v, "a string"), m.error_offset));
        break;
      }
      ids.push_back(v.get<std::string>());
    }
  } else if (!doc.syntax) {
    // A wrong top-level type is reported only for text that parsed, at the end of the document;
    // after a syntax error, that error stands alone.
    consider(at(jsonio::invalid_type(doc.value, "a sequence"), doc.end));
  }
  if (first) return tl::make_unexpected(first->display());
  return ids;
}

}  // namespace insights
