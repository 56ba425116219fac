// Page files against real files in a temporary folder: the exact file text, parsing, loading,
// deleting, and the shared text helpers (slugs, links, cutting).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "wiki/pages.h"

namespace {

using wiki::Page;
using Strings = std::vector<std::string>;

// Creates missing parent folders first. The stream is a temporary, so the file is closed when the
// statement ends and can be read straight away.
void write(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(WikiSlugify, Table) {
  const std::string seventy(70, 'x');
  // Runs of separators become one hyphen, and hyphens at the ends are trimmed. Characters without
  // a mapping vanish: "Š" goes while "š" becomes "s". When nothing is left the slug is "page", so
  // different names can share one file. The limit of 60 is applied last: 59 letters plus "-b" make
  // 61 characters, and the cut leaves the hyphen at the end.
  const struct {
    std::string in, out;
  } cases[] = {
      {"Project Alpha: Plan!", "project-alpha-plan"},
      {"  \xC5\xA0iaur\xC4\x97s  kelias_2024 ", "iaures-kelias-2024"},  // capital Š dropped
      {"\xC5\xA1iaur\xC4\x97s kelias", "siaures-kelias"},
      {"A & B", "a-b"},
      {"---", "page"},
      {"!!!", "page"},
      {"", "page"},
      {seventy, std::string(60, 'x')},
      {"a - - b", "a-b"},
      {"\xC4\x85\xC4\x8D\xC4\x99\xC4\x97\xC4\xAF\xC5\xA1\xC5\xB3\xC5\xAB\xC5\xBE", "aceeisuuz"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80 bar", "caf-bar"},  // é and the emoji leave no separator
      {"a\tb\xE2\x80\x83"
       "c",
       "a-b-c"},                                                  // tab and em space are separators
      {std::string(59, 'a') + " b", std::string(59, 'a') + "-"},  // cut after the trim
  };
  for (const auto& c : cases) EXPECT_EQ(wiki::slugify(c.in), c.out) << c.in;
}

TEST(WikiExtractLinks, Table) {
  // The target is the part before the bar, trimmed and turned into a slug; repeats and their order
  // are kept. A blank target gives no link, but "!!!" is not blank and becomes "page". A target of
  // 99 characters is accepted and one of 100 is not. An unclosed "[[" does not end the search:
  // "[[a [[b]]" is read as one target.
  const struct {
    std::string body;
    Strings links;
  } cases[] = {
      {"see [[Foo Bar|the foo]] and [[ foo bar ]]", {"foo-bar", "foo-bar"}},
      {"[[]]", {}},
      {"[[ |x]]", {}},
      {"[[" + std::string(100, 'a') + "]]", {}},
      {"[[" + std::string(99, 'a') + "]]", {std::string(60, 'a')}},
      {"[[!!!]]", {"page"}},
      {"[[a", {}},
      {"[[a [[b]]", {"a-b"}},
      {"[[a]] [[b]] [[a]]", {"a", "b", "a"}},
  };
  for (const auto& c : cases) EXPECT_EQ(wiki::extract_links(c.body), c.links) << c.body;
}

TEST(WikiTruncateChars, Table) {
  // The cut counts characters, so no UTF-8 sequence is split: the dash takes three bytes but uses
  // up one of `max`. The test for being too long goes by bytes: "aé" has two characters in three
  // bytes, so with a limit of 2 it stays whole and still gets the marker. The marker comes on top
  // of `max`.
  const struct {
    std::string in;
    std::size_t max;
    std::string out;
  } cases[] = {
      {"abc", 3, "abc"},
      {"abcd", 2, "ab\n[...truncated...]"},
      {"a\xC3\xA9", 2, "a\xC3\xA9\n[...truncated...]"},
      {"abc", 0, "\n[...truncated...]"},
      {"\xE2\x80\x94x", 1, "\xE2\x80\x94\n[...truncated...]"},
  };
  for (const auto& c : cases) EXPECT_EQ(wiki::truncate_chars(c.in, c.max), c.out) << c.in;
}

TEST(WikiWhiteSpace, TrimAndWordCount_Table) {
  // White space is meant in the Unicode sense, so em space, no-break space, ideographic space and
  // NEL both trim and separate words. Some literals are split before a "b" because C++ would
  // otherwise read that letter as one more digit of the hex escape.
  const struct {
    std::string in, trimmed;
    std::size_t words;
  } cases[] = {
      {"", "", 0},
      {" \n\t ", "", 0},
      {"one two\n\tthree", "one two\n\tthree", 3},
      {"\xE2\x80\x83 a\xC2\xA0"
       "b \xE3\x80\x80",
       "a\xC2\xA0"
       "b",
       2},                                    // em space, NBSP
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx", 1},  // a byte-order mark is not white space
      {" \xFF ", "\xFF", 1},                  // a stray byte counts as a character
      {"a\xC2\x85"
       "b",
       "a\xC2\x85"
       "b",
       2},  // NEL separates words
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wiki::trim_view(c.in), c.trimmed) << c.in;
    EXPECT_EQ(wiki::count_words(c.in), c.words) << c.in;
  }
}

TEST(WikiPageFile, ExactText_AndLineFeedsOfEverySingleLineValueAsBlanks) {
  // The body is trimmed and ends with exactly one line feed, whatever was around it. An empty
  // summary still gets its line.
  Page page{"morning-routine",
            "Morning routine",
            "habit",
            {"health", "sleep"},
            "",
            {"2025-03-01", "2025-03-02"},
            "2025-03-02",
            "  Text.\n\n"};
  EXPECT_EQ(wiki::page_file_text(page),
            "---\ntitle: Morning routine\ntype: habit\ntags: [health, sleep]\nsummary: \n"
            "updated: 2025-03-02\nsources: [2025-03-01, 2025-03-02]\n---\n\nText.\n");

  // A model answer can never end the front matter early or add keys.
  Page hostile{"x",
               "a\nb",
               "habit\n---\ntitle: injected",
               {"t\n---"},
               "s\nupdated: 1999",
               {"2025-03-01\n---"},
               "2025\ntype: person",
               "body"};
  const std::string text = wiki::page_file_text(hostile);
  EXPECT_EQ(text,
            "---\ntitle: a b\ntype: habit --- title: injected\ntags: [t ---]\n"
            "summary: s updated: 1999\nupdated: 2025 type: person\nsources: [2025-03-01 ---]\n"
            "---\n\nbody\n");
  // Reading the text back shows that the injected lines stayed inside their values: the title is
  // still "a b", and "title: injected" is part of the kind.
  const Page back = wiki::parse_page("x", text);
  EXPECT_EQ(back.title, "a b");
  EXPECT_EQ(back.kind, "habit --- title: injected");
  EXPECT_EQ(back.updated, "2025 type: person");
  EXPECT_EQ(back.body, "body");
}

TEST(WikiParsePage, EdgeCases) {
  // Defaults come from the file name: "my-notes" gives the title "my notes", and an absent type
  // gives "concept". An empty "type:" is kept as empty, while an empty "title:" falls back. The
  // front matter ends at the first line that starts with "---", and what follows on that line
  // belongs to the body. A byte-order mark before the opening dashes makes the whole text body. A
  // tag's hashes go after its trim, so "# c" becomes " c".
  const struct {
    std::string name, text;
    Page expected;
  } cases[] = {
      {"no front matter",
       "  Just text.\n",
       {"my-notes", "my notes", "concept", {}, "", {}, "", "Just text."}},
      {"unclosed",
       "---\ntitle: X\nbody",
       {"my-notes", "my notes", "concept", {}, "", {}, "", "title: X\nbody"}},
      {"closing ---more",
       "---\ntitle: T\n---more\nrest",
       {"my-notes", "T", "concept", {}, "", {}, "", "more\nrest"}},
      {"byte order mark",
       "\xEF\xBB\xBF---\ntitle: T\n---\nB",
       {"my-notes", "my notes", "concept", {}, "", {}, "", "\xEF\xBB\xBF---\ntitle: T\n---\nB"}},
      {"tag forms",
       "---\ntags: [#a, , ##b, # c]\n---\n",
       {"my-notes", "my notes", "concept", {"a", "b", " c"}, "", {}, "", ""}},
      {"empty type and title",
       "---\ntype:\ntitle:\n---\n",
       {"my-notes", "my notes", "", {}, "", {}, "", ""}},
      {"carriage returns",
       "---\r\ntitle: T\r\nsources: [[2025-03-01, 2025-03-02]]\r\n---\r\nB\r\n",
       {"my-notes", "T", "concept", {}, "", {"2025-03-01", "2025-03-02"}, "", "B"}},
      {"repeated keys replace",
       "---\ntags: a, b\ntags: c\ntitle: one\ntitle: two: three\n---\n",
       {"my-notes", "two: three", "concept", {"c"}, "", {}, "", ""}},
      {"other keys and lines ignored",
       "---\nTitle: no\nnot a key\nsummary:  s  \nupdated: u\n---\n",
       {"my-notes", "my notes", "concept", {}, "s", {}, "u", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(wiki::parse_page("my-notes", c.text), c.expected) << c.name;
}

TEST(WikiPageFiles, SaveLoadRoundTrip_SortedByBytes_OnlyMdStemsOfUtf8) {
  support::TempDir tmp;
  const auto dir = tmp.path() / "wiki";
  Page b{"b-page", "B", "idea", {"x"}, "sum", {"2025-03-01"}, "2025-03-01", "Body of b."};
  Page a{"a-page", "A", "person", {}, "", {}, "", "Body of a."};
  ASSERT_TRUE(wiki::save_page(dir, b));
  ASSERT_TRUE(wiki::save_page(dir, a));
  const auto pages_dir = dir / "pages";
  // Of the files added by hand, Zed.md and a.b.md alone count as pages. The others miss one
  // condition each: the exact lower-case ending, a stem in front of it, UTF-8 in the name, UTF-8
  // in the content, or being a file rather than a folder.
  write(pages_dir / "Zed.md", "zed");
  write(pages_dir / "a.b.md", "dots");
  write(pages_dir / "notes.MD", "no");
  write(pages_dir / "notes.md.bak", "no");
  write(pages_dir / ".md", "no");
  write(pages_dir / "bad\xFF.md", "stem not UTF-8");
  write(pages_dir / "content.md", "not \xFF UTF-8");
  std::filesystem::create_directories(pages_dir / "folder.md");

  const auto pages = wiki::load_pages(dir);
  Strings slugs;
  for (const auto& p : pages) slugs.push_back(p.slug);
  // Byte order, not dictionary order: "Z" (5A) sorts before "a" (61), and the hyphen (2D) in
  // a-page before the dot (2E) in a.b.
  EXPECT_EQ(slugs, (Strings{"Zed", "a-page", "a.b", "b-page"}));
  EXPECT_EQ(pages[1], a);
  EXPECT_EQ(pages[3], b);
  EXPECT_EQ(pages[0].title, "Zed");
  // No temporary file is left beside the pages.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(pages_dir)) ++files;
  // Two saved pages, seven files written by hand and one folder. A leftover from save_page would
  // make it eleven.
  EXPECT_EQ(files, 10u);

  EXPECT_TRUE(wiki::load_pages(tmp.path() / "missing").empty());
}

TEST(WikiPageFiles, Delete_BySlugifiedName_MissingCountsAsDeleted) {
  support::TempDir tmp;
  const auto dir = tmp.path() / "wiki";
  write(dir / "pages" / "My Notes.md", "x");
  write(dir / "pages" / "page.md", "x");
  write(dir / "pages" / "notes.md", "x");

  EXPECT_TRUE(wiki::delete_page(dir, "My Notes"));  // looks for my-notes.md
  EXPECT_TRUE(std::filesystem::exists(dir / "pages" / "My Notes.md"));
  // An empty name becomes the slug "page", so this deletes page.md.
  EXPECT_TRUE(wiki::delete_page(dir, ""));
  EXPECT_FALSE(std::filesystem::exists(dir / "pages" / "page.md"));
  // The slug of "../notes" is "notes", so the dots and the slash never reach the path and the
  // deletion stays inside the pages folder. The second call finds nothing and still succeeds.
  EXPECT_TRUE(wiki::delete_page(dir, "../notes"));
  EXPECT_FALSE(std::filesystem::exists(dir / "pages" / "notes.md"));
  EXPECT_TRUE(wiki::delete_page(dir, "../notes"));
  EXPECT_TRUE(wiki::delete_page(tmp.path() / "nowhere", "x"));
}

TEST(WikiPageFiles, SaveOverAFileWhereTheFolderBelongs_ReturnsTheError) {
  support::TempDir tmp;
  // A plain file named "pages" takes the place of the folder, so the folder cannot be created. The
  // failure has to come back as a value with a message, not as an exception.
  write(tmp.path() / "wiki" / "pages", "a file, not a folder");
  Page page;
  page.slug = "x";
  const auto r = wiki::save_page(tmp.path() / "wiki", page);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().message.empty());
}

}  // namespace
