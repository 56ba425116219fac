// One day of material into the wiki: the plan request (which pages to read, which to create, or
// skip the day), the write request (the complete pages and a log sentence), then the pages saved,
// the day logged and marked processed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "wiki/chat.h"
#include "wiki/pages.h"

namespace wiki {

inline constexpr std::size_t kMaterialBytes = 24000;
inline constexpr std::uint32_t kPlanMaxTokens = 900;
inline constexpr std::uint32_t kWriteMaxTokens = 4000;
inline constexpr std::size_t kMaxReadSlugs = 8;
inline constexpr std::size_t kPageBodyBytes = 6000;
inline constexpr std::size_t kMaxWrittenPages = 12;
inline constexpr std::size_t kMaxTags = 6;
inline constexpr std::size_t kSummaryBytes = 200;

std::string_view plan_prompt();
std::string_view write_prompt();

struct PlannedPage {
  std::string slug;
  std::string title;
  std::string type;
};

struct PlanResponse {
  std::vector<std::string> read_slugs;
  bool skip = false;
  std::vector<PlannedPage> new_pages;
};

struct WrittenPage {
  std::string slug;
  std::string title;
  std::string type;
  std::vector<std::string> tags;
  std::string summary;
  std::string body;
};

struct WriteResponse {
  std::vector<WrittenPage> pages;
  std::string log_entry;
};

// The replies, narrowed with json_slice and read strictly; the error is the reader's message.
tl::expected<PlanResponse, std::string> parse_plan(std::string_view reply);
tl::expected<WriteResponse, std::string> parse_write(std::string_view reply);

// One line per page: "- [[slug]] (kind) tags: a,b — summary"; a fixed text for an empty wiki.
std::string catalog_text(const std::vector<Page>& pages);

// The current content of the pages the plan asked for (its first 8 read_slugs, slugified).
std::string pages_block(const std::vector<Page>& pages, const std::vector<std::string>& read_slugs);

// "[[a]], [[b]]" of the planned slugs, slugified; "(none)" when there are none.
std::string planned_list(const std::vector<PlannedPage>& planned);

std::string plan_message(std::string_view catalog, std::string_view date,
                         std::string_view material);
std::string write_message(std::string_view catalog, std::string_view block,
                          std::string_view planned, std::string_view date,
                          std::string_view material);

// Lower-cased, without leading "#", blanks dropped, at most six.
std::vector<std::string> normalise_tags(const std::vector<std::string>& tags);

// The page that a written entry becomes on `date`; `existing` is the page of the same slug as
// loaded at the start of the day, if any (only its sources are carried over).
Page page_from_reply(const WrittenPage& entry, std::string_view date, const Page* existing);

// Ingests one day. The result is the outcome text ("updated 3 pages", "skipped (...)").
tl::expected<std::string, Error> ingest_day(const std::filesystem::path& wiki_dir,
                                            std::string_view token, std::string_view date,
                                            std::string_view material);

}  // namespace wiki
