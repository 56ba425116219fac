/*
 * Each answer here reads the wiki folder again and keeps nothing between calls, so edits made on
 * disk show up at the next call. The graph and single-page answers load and parse the pages, while
 * the status answer counts page files and combines that with state.json and the log's tail.
 * Failures of the page and delete answers come back as text for the user.
 */
#include "wiki/status.h"

#include <dirent.h>

#include <memory>

#include "core/fileio.h"
#include "core/timeutil.h"
#include "wiki/graph.h"
#include "wiki/pages.h"
#include "wiki/state.h"

namespace wiki {

jsonio::Ordered to_json(const WikiStatus& status) {
  jsonio::Ordered j = jsonio::Ordered::object();
  j["pages"] = status.pages;
  j["pending"] = status.pending;
  j["log_tail"] = status.log_tail;
  return j;
}

std::size_t count_pages(const std::filesystem::path& wiki_dir) {
  const auto dir = pages_dir(wiki_dir);
  // The unique_ptr closes the listing on return and skips closedir for a null handle, so a folder
  // that cannot be opened simply counts as 0.
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), ::closedir);
  if (!listing) return 0;
  std::size_t count = 0;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    if (!is_page_file_name(name)) continue;
    if (read_page_file(dir, name)) ++count;
  }
  return count;
}

jsonio::Ordered graph_answer(const std::filesystem::path& wiki_dir) {
  return to_json(build_graph(load_pages(wiki_dir)));
}

tl::expected<jsonio::Ordered, std::string> page_answer(const std::filesystem::path& wiki_dir,
                                                       std::string_view slug) {
  // The request is put through slugify before the comparison, so it need not arrive in slug form;
  // the first page that matches wins.
  const std::string wanted = slugify(slug);
  for (const auto& page : load_pages(wiki_dir)) {
    if (page.slug == wanted) return to_json(page);
  }
  return tl::make_unexpected(std::string(kPageNotFound));
}

tl::expected<void, std::string> delete_answer(const std::filesystem::path& wiki_dir,
                                              std::string_view slug) {
  auto r = delete_page(wiki_dir, slug);
  if (!r) return tl::make_unexpected(fileio::user_text(r.error()));
  return {};
}

WikiStatus status_answer(const std::filesystem::path& wiki_dir,
                         const std::vector<history::DailyStat>& stats) {
  WikiStatus status;
  status.pages = count_pages(wiki_dir);
  status.pending =
      pending_dates(stats, load_state(wiki_dir), timeutil::local_date(timeutil::now_unix_ms()));
  status.log_tail = log_tail(wiki_dir, kLogTailLines);
  return status;
}

}  // namespace wiki
