// Day and week summaries of the successful dictations, written by a language model on the
// backend (POST /v1/summarize) and cached per period in summaries.json, so that a period whose
// number of transcripts has not changed is not summarised again. The cache is changed only under
// its file's lock: it is read afresh, the new entry is put in and the whole file is replaced
// atomically, so summaries that finish together never drop each other's entries.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/jsonio.h"

namespace insights::summarize {

struct DaySummary {
  std::uint64_t count = 0;  // successful transcripts of the period when it was made
  std::string text;         // the model's answer, trimmed; may be empty
  std::uint64_t generated_at_unix = 0;
  friend bool operator==(const DaySummary&, const DaySummary&) = default;
};

// Period key ("YYYY-MM-DD" as the page passed it, or "week:" + today) to its summary.
struct Cache {
  std::map<std::string, DaySummary> days;
  friend bool operator==(const Cache&, const Cache&) = default;
};

inline constexpr std::string_view kCacheFile = "summaries.json";
inline constexpr std::string_view kTruncatedMarker = "[...truncated...]";

// The settings of one kind of period.
struct Period {
  std::string_view prompt;
  std::size_t corpus_cap;  // bytes
  int max_tokens;
  std::chrono::milliseconds timeout;
  std::string_view empty_error;   // no transcripts in the period
  std::string_view status_error;  // "... {}: {}" lead of a failed status
  std::string_view cache_warning;
};
const Period& day_period();
const Period& week_period();

// The cache key of the week summary made today.
std::string week_key(std::string_view today);

jsonio::Ordered to_json(const DaySummary& summary);
// summaries.json: pretty JSON, two-space indent, no line feed at the end.
std::string to_file_text(const Cache& cache);
// Strict reading of summaries.json; the message says what is wrong.
tl::expected<Cache, std::string> parse_cache(std::string_view text);

// A missing, unreadable or malformed file is an empty cache.
Cache read_cache(const std::filesystem::path& path);
// Creates the directory and replaces the whole file.
tl::expected<void, std::string> write_cache(const std::filesystem::path& path, const Cache& cache);
// The cached summary of `key` when its count equals `count`.
std::optional<DaySummary> cached_summary(const std::filesystem::path& path, std::string_view key,
                                         std::uint64_t count);
// Puts one summary into the cache file under the file's lock: the file is read afresh, a file
// that exists but cannot be read or parsed is kept aside first, then the whole cache is written.
tl::expected<void, std::string> store_summary(const std::filesystem::path& path,
                                              const std::string& key, const DaySummary& summary);

// Every text followed by two line feeds until the corpus reaches the cap; then it is cut back to
// the cap at a character boundary and ends with the marker.
std::string build_corpus(const std::vector<std::string>& texts, std::size_t cap);

// The compact request body, keys in byte order.
std::string request_body(const Period& period, std::string_view corpus);

// The summary text of a 2xx body: the trimmed choices[0].message.content, "" for any other
// shape; an error for a body that is not JSON.
tl::expected<std::string, std::string> answer_of(std::string_view body);

// Summarises the texts of a period (newest first) under `key`, answering from the cache when it
// holds a summary of the same count. Blocks until the answer or the period's time limit.
tl::expected<DaySummary, std::string> summarize(const Period& period,
                                                const std::filesystem::path& cache_path,
                                                const std::string& key, std::string_view token,
                                                std::string_view base_url,
                                                const std::vector<std::string>& texts);

tl::expected<DaySummary, std::string> summarize_day(const std::filesystem::path& cache_path,
                                                    const std::string& date, std::string_view token,
                                                    std::string_view base_url,
                                                    const std::vector<std::string>& texts);
tl::expected<DaySummary, std::string> summarize_week(const std::filesystem::path& cache_path,
                                                     std::string_view today, std::string_view token,
                                                     std::string_view base_url,
                                                     const std::vector<std::string>& texts);

}  // namespace insights::summarize
