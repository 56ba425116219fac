// The wiki's page files: one Markdown file with front matter per page, wiki/pages/<slug>.md in the
// account directory, and the text helpers every other wiki part shares (slugs, links, cutting).
// Every operation takes the wiki directory from its caller and keeps nothing between calls.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/fileio.h"
#include "core/jsonio.h"

namespace wiki {

struct Page {
  std::string slug;  // names the file; never written inside it
  std::string title;
  std::string kind = "concept";  // the file's "type" line
  std::vector<std::string> tags;
  std::string summary;
  std::vector<std::string> sources;  // the days (YYYY-MM-DD) whose material went into the page
  std::string updated;
  std::string body;
  friend bool operator==(const Page&, const Page&) = default;
};

// {"slug","title","kind","tags","summary","sources","updated","body"}, in this order.
jsonio::Ordered to_json(const Page& page);

// The exact text of a page file. Line feeds inside single-line values are written as blanks, so a
// value can never end the front matter early or add a key.
std::string page_file_text(const Page& page);

// Reads one page file's text; never fails (malformed front matter only loses keys).
Page parse_page(std::string_view slug, std::string_view text);

// The folder of the page files inside the wiki directory.
std::filesystem::path pages_dir(const std::filesystem::path& wiki_dir);

// Writes the page file whole, through a temporary file and a rename, so that a reader sees the
// old page or the new one, never half of it. The slug is used unchanged.
tl::expected<void, fileio::Error> save_page(const std::filesystem::path& wiki_dir,
                                            const Page& page);

// Whether a file name in the pages folder names a page: the extension "md" and a UTF-8 stem.
bool is_page_file_name(std::string_view name);

// The text of the page file `name` of the pages folder `dir`: nothing when it cannot be read or
// is not UTF-8. A symbolic link or anything but a regular file is never read (so no file outside
// the wiki reaches a page or the backend): it is skipped with a WARN line naming it.
std::optional<std::string> read_page_file(const std::filesystem::path& dir, std::string_view name);

// Every readable page ("md" files whose stem and content are UTF-8, read by read_page_file),
// sorted by slug in byte order.
std::vector<Page> load_pages(const std::filesystem::path& wiki_dir);

// Removes the file of slugify(slug); a page that does not exist counts as deleted.
tl::expected<void, fileio::Error> delete_page(const std::filesystem::path& wiki_dir,
                                              std::string_view slug);

// A file-safe slug of 1 to 60 characters from "a" to "z", "0" to "9" and "-".
std::string slugify(std::string_view text);

// The targets of the [[target|label]] links of a body, as slugs, in order, duplicates kept.
std::vector<std::string> extract_links(std::string_view body);

// The text when it is at most `max` bytes; else the characters that begin before byte `max`,
// a line feed and "[...truncated...]".
std::string truncate_chars(std::string_view text, std::size_t max);

// The text without white space (Unicode White_Space) at both ends.
std::string_view trim_view(std::string_view text);

// The number of maximal runs of non-white-space characters (Unicode White_Space).
std::size_t count_words(std::string_view text);

}  // namespace wiki
