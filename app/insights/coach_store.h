// The coach's files in the account directory: language.json (the latest analysis),
// coach_history.json (one point per local date, in the order the dates were first recorded) and
// achievements.json (the achievement ids the pages have shown). Each file is replaced atomically
// and every change of it runs under that file's own lock, so two analyses that finish together
// never tear a file or lose a point. Nothing is kept in memory.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "insights/records.h"

namespace insights {

inline constexpr std::string_view kLanguageFile = "language.json";
inline constexpr std::string_view kCoachHistoryFile = "coach_history.json";
inline constexpr std::string_view kAchievementsFile = "achievements.json";

// ---- the two saving steps of an analysis; each answers the reason it could not write ----

// Creates the account directory if needed and replaces language.json.
tl::expected<void, std::string> save_language_analysis(const std::filesystem::path& user_dir,
                                                       const language::LanguageAnalysis& analysis);

// Records the analysis as the point of today's local date (taken now): the first point of that
// date is replaced in place, else the point is appended. A coach_history.json that exists but
// cannot be read or parsed is kept aside first instead of being written over.
tl::expected<void, std::string> upsert_coach_point(const std::filesystem::path& user_dir,
                                                   const language::LanguageAnalysis& analysis);

// The stored points in file order; empty when the file is missing, unreadable or unparsable.
std::vector<language::HistoryPoint> load_coach_history(const std::filesystem::path& user_dir);

// ---- what the page commands read and write ----

// null when there is no file or it does not parse; the I/O error text when it cannot be read.
tl::expected<std::optional<language::LanguageAnalysis>, std::string> cached_language_analysis(
    const std::filesystem::path& user_dir);

// Empty when there is no file or it does not parse; the I/O error text when it cannot be read.
tl::expected<std::vector<language::HistoryPoint>, std::string> coach_history(
    const std::filesystem::path& user_dir);

// Deletes coach_history.json; nothing to do when it does not exist.
tl::expected<void, std::string> clear_coach_history(const std::filesystem::path& user_dir);

// Empty when there is no file; the I/O error text, or the JSON reader's error text.
tl::expected<std::vector<std::string>, std::string> seen_achievements(
    const std::filesystem::path& user_dir);

// Replaces achievements.json with the ids in the order given (repeats kept).
tl::expected<void, std::string> save_seen_achievements(const std::filesystem::path& user_dir,
                                                       const std::vector<std::string>& ids);

// The text of achievements.json as a list of texts; the JSON reader's message, with its position.
tl::expected<std::vector<std::string>, std::string> parse_achievements(std::string_view text);

}  // namespace insights
