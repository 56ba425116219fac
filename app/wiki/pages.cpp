/*
 * Turns pages into Markdown files with front matter and back, and holds the text helpers for
 * slugs, links, cutting and counting. Saving renders the whole page and hands it to an atomic
 * write; loading walks the folder, filters the names, reads each file through read_page_file,
 * parses it and sorts the result. The slug travels only in the file name, so parsing takes it as
 * an argument. delete_page slugifies its argument while save_page does not, so the two meet at the
 * same file only for a slug that slugify leaves unchanged.
 */
#include "wiki/pages.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>

#include "core/logging.h"
#include "core/text.h"

namespace wiki {
namespace {

constexpr std::size_t kMaxSlug = 60;
// Compared with the trimmed target in bytes, before it is slugified; a longer target is not taken
// as a link.
constexpr std::size_t kMaxLinkTarget = 99;
constexpr std::string_view kTarget = "quorbin::wiki";
constexpr std::string_view kTruncated = "\n[...truncated...]";

// Single-line values: a line feed would end the line and start a key of its own.
std::string one_line(std::string_view s) {
  std::string out(s);
  std::replace(out.begin(), out.end(), '\n', ' ');
  return out;
}

// Items are written without quotes, and read_list splits at each comma, so an item has to be free
// of commas to come back whole.
std::string list_text(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += one_line(items[i]);
  }
  out += "]";
  return out;
}

// Every "[" and "]" at both ends of a list value goes, then the items between the commas.
std::vector<std::string> read_list(std::string_view value, bool tags) {
  auto bracket = [](char c) { return c == '[' || c == ']'; };
  while (!value.empty() && bracket(value.front())) value.remove_prefix(1);
  while (!value.empty() && bracket(value.back())) value.remove_suffix(1);
  std::vector<std::string> out;
  std::size_t start = 0;
  // With "<=" the piece after the last comma is still read. For "a, b" (4 bytes) start goes 0, 2,
  // 5: the items are "a" and "b", and 5 > 4 ends the loop.
  while (start <= value.size()) {
    const std::size_t comma = std::min(value.find(',', start), value.size());
    std::string item = text::trim(value.substr(start, comma - start));
    if (tags) {
      // A tag made of "#" alone has nothing to keep; it is erased whole and then dropped by the
      // empty test.
      const std::size_t kept = item.find_first_not_of('#');
      item.erase(0, kept == std::string::npos ? item.size() : kept);
    }
    if (!item.empty()) out.push_back(std::move(item));
    start = comma + 1;
  }
  return out;
}

// Goes line by line. Unknown keys and lines without a colon are passed over, and a repeated key
// replaces the earlier value. An empty value replaces too, so a bare "type:" clears the default
// kind.
void read_front_matter(std::string_view front, Page& page) {
  while (!front.empty()) {
    const std::size_t lf = front.find('\n');
    std::string_view line = front.substr(0, lf);
    front = lf == std::string_view::npos ? std::string_view{} : front.substr(lf + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Only the first colon separates: "title: A: b" gives the title "A: b".
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string key = text::trim(line.substr(0, colon));
    std::string value = text::trim(line.substr(colon + 1));
    if (key == "title") {
      page.title = std::move(value);
    } else if (key == "type") {
      page.kind = std::move(value);
    } else if (key == "summary") {
      page.summary = std::move(value);
    } else if (key == "updated") {
      page.updated = std::move(value);
    } else if (key == "tags") {
      page.tags = read_list(value, true);
    } else if (key == "sources") {
      page.sources = read_list(value, false);
    }
  }
}

// The stem of an "md" file name, as the file system's path rules see it: "a.b.md" gives "a.b",
// ".md" has no extension.
std::optional<std::string_view> md_stem(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  if (name.substr(dot + 1) != "md") return std::nullopt;
  return name.substr(0, dot);
}

// Lithuanian small letters kept as their ASCII base letter; their capitals are dropped.
struct Fold {
  UChar32 letter;
  char base;
};
constexpr Fold kLithuanian[] = {{0x0105, 'a'}, {0x010D, 'c'}, {0x0117, 'e'},
                                {0x0119, 'e'}, {0x012F, 'i'}, {0x0161, 's'},
                                {0x016B, 'u'}, {0x0173, 'u'}, {0x017E, 'z'}};

// Gives 0 for a letter outside the table, which slugify takes as a sign to drop it.
char lithuanian_base(UChar32 c) {
  for (const auto& f : kLithuanian) {
    if (f.letter == c) return f.base;
  }
  return 0;
}

}  // namespace

jsonio::Ordered to_json(const Page& page) {
  jsonio::Ordered j = jsonio::Ordered::object();
  j["slug"] = page.slug;
  j["title"] = page.title;
  j["kind"] = page.kind;
  j["tags"] = page.tags;
  j["summary"] = page.summary;
  j["sources"] = page.sources;
  j["updated"] = page.updated;
  j["body"] = page.body;
  return j;
}

std::string page_file_text(const Page& page) {
  std::string out = "---\n";
  out += "title: " + one_line(page.title) + "\n";
  out += "type: " + one_line(page.kind) + "\n";
  out += "tags: " + list_text(page.tags) + "\n";
  out += "summary: " + one_line(page.summary) + "\n";
  out += "updated: " + one_line(page.updated) + "\n";
  out += "sources: " + list_text(page.sources) + "\n";
  out += "---\n\n";
  // parse_page trims the body as well, so loading and saving a page again does not pile up blank
  // lines around it.
  out += trim_view(page.body);
  out += "\n";
  return out;
}

Page parse_page(std::string_view slug, std::string_view text) {
  Page page;
  page.slug = std::string(slug);
  std::string_view body = text;
  if (text.starts_with("---")) {
    const std::string_view rest = text.substr(3);
    // The closing dashes count only at the start of a line. In "---\ntitle: A\n---\n\nText" the
    // search starts after the first three bytes and finds 9; the front matter is "\ntitle: A", and
    // the body starts 4 bytes further on, giving "Text" once trimmed.
    const std::size_t close = rest.find("\n---");
    if (close != std::string_view::npos) {
      read_front_matter(rest.substr(0, close), page);
      body = rest.substr(close + 4);
    } else {
      // Without a closing line no key is read, and everything after the opening dashes is body
      // text.
      body = rest;
    }
  }
  page.body = std::string(trim_view(body));
  // The slug "my-first-page" stands in as the title "my first page".
  if (page.title.empty()) {
    page.title = page.slug;
    std::replace(page.title.begin(), page.title.end(), '-', ' ');
  }
  return page;
}

std::filesystem::path pages_dir(const std::filesystem::path& wiki_dir) {
  return wiki_dir / "pages";
}

tl::expected<void, fileio::Error> save_page(const std::filesystem::path& wiki_dir,
                                            const Page& page) {
  const auto dir = pages_dir(wiki_dir);
  // The folder may not exist before the first save, and the write needs it.
  if (auto made = fileio::create_private_dirs(dir); !made) return tl::make_unexpected(made.error());
  return fileio::write_atomic(dir / (page.slug + ".md"), page_file_text(page));
}

// load_pages applies the same two conditions before it opens a file, so a change here belongs
// there too.
bool is_page_file_name(std::string_view name) {
  const auto stem = md_stem(name);
  return stem && jsonio::is_valid_utf8(*stem);
}

std::optional<std::string> read_page_file(const std::filesystem::path& dir, std::string_view name) {
  const auto path = dir / std::string(name);
  auto bytes = fileio::read_regular_file(path);
  if (!bytes) {
    // Only this case is logged; other read failures give nothing without a log line.
    if (fileio::is_not_regular(bytes.error())) {
      logging::warn(
          kTarget, "wiki page skipped: not a regular file",
          {logging::text("path", path.string()), logging::text("e", bytes.error().message)});
    }
    return std::nullopt;
  }
  if (!jsonio::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

std::vector<Page> load_pages(const std::filesystem::path& wiki_dir) {
  std::vector<Page> pages;
  const auto dir = pages_dir(wiki_dir);
  // Closes the directory on every way out; a null handle is not passed to closedir.
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), ::closedir);
  // A folder that cannot be opened, such as one not made yet, reads as an empty wiki.
  if (!listing) return pages;
  while (const dirent* entry = ::readdir(listing.get())) {
    // This view and the stem point into the directory entry, which the next readdir may overwrite;
    // parse_page copies the stem into the page before that.
    const std::string_view name = entry->d_name;
    const auto stem = md_stem(name);
    if (!stem || !jsonio::is_valid_utf8(*stem)) continue;
    auto bytes = read_page_file(dir, name);
    if (!bytes) continue;
    pages.push_back(parse_page(*stem, *bytes));
  }
  // readdir promises no order, so the sort is what makes the listing repeatable.
  std::stable_sort(pages.begin(), pages.end(),
                   [](const Page& a, const Page& b) { return a.slug < b.slug; });
  return pages;
}

tl::expected<void, fileio::Error> delete_page(const std::filesystem::path& wiki_dir,
                                              std::string_view slug) {
  // A slug holds no slash or dot, so the path cannot leave the pages folder.
  const auto path = pages_dir(wiki_dir) / (slugify(slug) + ".md");
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  if (::unlink(path.c_str()) != 0) {
    // Kept at once, since later library calls may overwrite errno.
    const int code = errno;
    return tl::make_unexpected(fileio::Error{code, fileio::error_text(code)});
  }
  return {};
}

// Builds the slug one code point at a time: "My šuo_2!" becomes "my-suo-2", as blanks and "_" turn
// into "-", "š" folds to "s" and "!" is dropped.
std::string slugify(std::string_view input) {
  const std::string trimmed = text::trim(input);
  const auto* p = reinterpret_cast<const uint8_t*>(trimmed.data());
  const auto n = static_cast<int32_t>(trimmed.size());
  std::string out;
  int32_t i = 0;
  while (i < n) {
    UChar32 c;
    // Advances i itself. Malformed bytes give a negative c, which matches no branch below and is
    // dropped.
    U8_NEXT(p, i, n, c);
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ' || c == '-' || c == '_' || (c >= 0 && u_isUWhiteSpace(c))) {
      // A run of separators gives one hyphen, so "a - b" becomes "a-b".
      if (!out.ends_with('-')) out.push_back('-');
    } else if (const char base = lithuanian_base(c); base != 0) {
      out.push_back(base);
    }
  }
  const std::size_t first = out.find_first_not_of('-');
  // Input with nothing usable, such as "!!!", still needs a file name; all such inputs share this
  // one.
  if (first == std::string::npos) return "page";
  out = out.substr(first, out.find_last_not_of('-') - first + 1);
  // The slug is pure ASCII by now, so a cut at any byte splits no character.
  if (out.size() > kMaxSlug) out.resize(kMaxSlug);
  return out;
}

std::vector<std::string> extract_links(std::string_view body) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t open = body.find("[[", from);
    if (open == std::string_view::npos) break;
    const std::size_t close = body.find("]]", open + 2);
    // An opening without a closing pair ends the search, keeping the links found so far.
    if (close == std::string_view::npos) break;
    const std::string_view inner = body.substr(open + 2, close - open - 2);
    // "[[Foo Bar|see]]" has the target "Foo Bar" and gives "foo-bar"; without a "|" the whole
    // inner text is the target.
    const std::string target = text::trim(inner.substr(0, inner.find('|')));
    if (!target.empty() && target.size() <= kMaxLinkTarget) out.push_back(slugify(target));
    from = close + 2;
  }
  return out;
}

std::string truncate_chars(std::string_view input, std::size_t max) {
  if (input.size() <= max) return std::string(input);
  // Steps over continuation bytes, so a character begun before max stays whole: "ašb" with max 2
  // moves the end to 3 and keeps "aš". The result can therefore be longer than max, and the marker
  // comes on top.
  std::size_t end = max;
  while (end < input.size() && (static_cast<unsigned char>(input[end]) & 0xC0) == 0x80) ++end;
  std::string out(input.substr(0, end));
  out += kTruncated;
  return out;
}

std::size_t count_words(std::string_view input) {
  const auto* p = reinterpret_cast<const uint8_t*>(input.data());
  const auto n = static_cast<int32_t>(input.size());
  std::size_t words = 0;
  bool in_word = false;
  int32_t i = 0;
  while (i < n) {
    bool space;
    if (p[i] < 0x80) {  // most page text is ASCII: no decoding needed
      space = p[i] == ' ' || (p[i] >= 0x09 && p[i] <= 0x0D);
      ++i;
    } else {
      UChar32 c;
      U8_NEXT(p, i, n, c);
      space = c >= 0 && u_isUWhiteSpace(c);
    }
    // Counts a word at its first character only, so " a  b" gives 2.
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

// The result points into the input, so the caller must keep those bytes alive. Malformed bytes
// count as text and stop the trimming.
std::string_view trim_view(std::string_view input) {
  const auto* p = reinterpret_cast<const uint8_t*>(input.data());
  const auto n = static_cast<int32_t>(input.size());
  int32_t begin = 0;
  while (begin < n) {
    // Decodes on a copy, so the first character that is not white space stays in the result.
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(p, next, n, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  int32_t end = n;
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    // Stops at begin, so the backward pass never enters what the forward pass removed.
    U8_PREV(p, begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return input.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace wiki
