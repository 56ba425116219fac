// The record of ingested days (wiki/state.json), the choice of the days still waiting, and the
// ingest log (wiki/log.md), which is only ever appended to.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/fileio.h"
#include "history/history.h"

namespace wiki {

// Days with fewer dictated words are never offered to the wiki.
inline constexpr std::uint64_t kMinDayWords = 40;

struct WikiState {
  std::vector<std::string> processed_dates;
  friend bool operator==(const WikiState&, const WikiState&) = default;
};

// state.json as written: pretty, two-space indent, no final line feed.
std::string state_file_text(const WikiState& state);

// The record in state.json; an empty one when the file is missing or cannot be read or parsed.
WikiState load_state(const std::filesystem::path& wiki_dir);

// Adds `date` (kept sorted) and rewrites state.json atomically. All markings of the process run
// one at a time. A state.json that exists but cannot be read or parsed is first moved aside
// (state.json.bad-<unix-ms>, with a WARN line) so that its record is kept; when that fails, the
// file is left alone and the error returned.
tl::expected<void, fileio::Error> mark_processed(const std::filesystem::path& wiki_dir,
                                                 std::string_view date);

// Days before `today` with at least 40 words that are not processed, newest first.
std::vector<std::string> pending_dates(const std::vector<history::DailyStat>& stats,
                                       const WikiState& state, std::string_view today);

// Appends "## [<date>] ingest | <text>\n" to log.md (opened for appending, created when missing).
tl::expected<void, fileio::Error> append_log(const std::filesystem::path& wiki_dir,
                                             std::string_view date, std::string_view text);

// The last `count` lines of log.md, newest first; an empty list when the file cannot be read or
// is not UTF-8 as a whole.
std::vector<std::string> log_tail(const std::filesystem::path& wiki_dir, std::size_t count = 5);

}  // namespace wiki
