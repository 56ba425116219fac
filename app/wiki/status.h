// The answers of the wiki's synchronous page commands, worked out afresh from disk on every call:
// the graph, one page, a deletion, and the status (page count, pending days, the log's tail).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/jsonio.h"
#include "history/history.h"

namespace wiki {

inline constexpr std::string_view kPageNotFound = "page not found";
inline constexpr std::size_t kLogTailLines = 5;

struct WikiStatus {
  std::size_t pages = 0;
  std::vector<std::string> pending;   // newest first
  std::vector<std::string> log_tail;  // newest first, at most five lines
};

// {"pages","pending","log_tail"}
jsonio::Ordered to_json(const WikiStatus& status);

// The number of pages load_pages would give, without parsing them.
std::size_t count_pages(const std::filesystem::path& wiki_dir);

jsonio::Ordered graph_answer(const std::filesystem::path& wiki_dir);
tl::expected<jsonio::Ordered, std::string> page_answer(const std::filesystem::path& wiki_dir,
                                                       std::string_view slug);
tl::expected<void, std::string> delete_answer(const std::filesystem::path& wiki_dir,
                                              std::string_view slug);
WikiStatus status_answer(const std::filesystem::path& wiki_dir,
                         const std::vector<history::DailyStat>& stats);

}  // namespace wiki
