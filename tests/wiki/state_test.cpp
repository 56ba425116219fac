// The record of processed days, the pending days, the ingest log and its tail, and the link
// graph, against real files in a temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_dir.h"
#include "wiki/graph.h"
#include "wiki/state.h"

namespace {

using Strings = std::vector<std::string>;

// Creates the parent folders first, since a stream does not make them. Binary mode keeps "\r\n"
// and stray bytes as given, and the unnamed stream closes at the end of its statement, so the
// bytes are on file before the next call reads them.
void write(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as an empty string, so a comparison with non-empty text also
// fails when the file is missing.
std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Returns bare names in whatever order the folder lists them. The folder must exist, or the
// iterator throws.
Strings bad_files(const std::filesystem::path& dir) {
  Strings out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const auto name = e.path().filename().string();
    if (name.starts_with("state.json.bad-")) out.push_back(name);
  }
  return out;
}

TEST(WikiState, MarkProcessed_WritesSortedPrettyFileWithoutFinalLineFeed) {
  support::TempDir tmp;
  const auto dir = tmp.path() / "accounts" / "x" / "wiki";
  EXPECT_EQ(wiki::load_state(dir), wiki::WikiState{});
  // The dates are out of order and there is a second key: the rewrite sorts the dates with the new
  // one and keeps only "processed_dates".
  write(dir / "state.json", R"({"processed_dates": ["2025-03-03", "2025-03-01"], "other": 1})");

  ASSERT_TRUE(wiki::mark_processed(dir, "2025-03-02"));
  const std::string expected =
      "{\n  \"processed_dates\": [\n    \"2025-03-01\",\n    \"2025-03-02\",\n    \"2025-03-03\"\n"
      "  ]\n}";
  EXPECT_EQ(slurp(dir / "state.json"), expected);
  // Marking the same date twice must not list it twice.
  ASSERT_TRUE(wiki::mark_processed(dir, "2025-03-02"));
  EXPECT_EQ(slurp(dir / "state.json"), expected);
  EXPECT_EQ(wiki::load_state(dir).processed_dates,
            (Strings{"2025-03-01", "2025-03-02", "2025-03-03"}));

  // A date already listed leaves the order as it was.
  write(dir / "state.json", R"({"processed_dates": ["b", "a"]})");
  // The file is still rewritten: the one-line input comes back indented, with "b" before "a".
  ASSERT_TRUE(wiki::mark_processed(dir, "a"));
  EXPECT_EQ(slurp(dir / "state.json"),
            "{\n  \"processed_dates\": [\n    \"b\",\n    \"a\"\n  ]\n}");
}

TEST(WikiState, DamagedFile_ReadsEmpty_AndIsMovedAsideBeforeTheNextMark) {
  // In order: not JSON, a repeated key, the key missing, a number for a date, null for the list,
  // an array at the top, and a byte that is not valid UTF-8.
  const std::string damaged[] = {
      "not json",
      R"({"processed_dates": ["a"], "processed_dates": ["b"]})",
      R"({"dates": []})",
      R"({"processed_dates": [1]})",
      R"({"processed_dates": null})",
      "[]",
      "{\"processed_dates\": [\"\xFF\"]}",
  };
  for (const auto& text : damaged) {
    // A fresh folder for each case, so the single file counted below comes from this text alone.
    support::TempDir tmp;
    const auto dir = tmp.path() / "wiki";
    write(dir / "state.json", text);
    EXPECT_EQ(wiki::load_state(dir), wiki::WikiState{}) << text;
    ASSERT_TRUE(wiki::mark_processed(dir, "2025-03-04")) << text;
    EXPECT_EQ(slurp(dir / "state.json"), "{\n  \"processed_dates\": [\n    \"2025-03-04\"\n  ]\n}");
    const auto kept = bad_files(dir);
    ASSERT_EQ(kept.size(), 1u) << text;
    // The file moved aside keeps the damaged bytes exactly.
    EXPECT_EQ(slurp(dir / kept[0]), text);
  }
}

TEST(WikiState, ConcurrentMarks_LoseNoDate) {
  support::TempDir tmp;
  const auto dir = tmp.path() / "wiki";
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it; dir can be taken by reference
    // because the threads are joined before it goes out of scope.
    threads.emplace_back([&, t] {
      for (int d = 1; d <= 10; ++d) {
        (void)wiki::mark_processed(
            dir, "2025-0" + std::to_string(t + 1) + "-" + (d < 10 ? "0" : "") + std::to_string(d));
      }
    });
  }
  for (auto& t : threads) t.join();
  // Four threads with ten different dates each make 40. Two marks that read the same old list and
  // wrote in turn would leave fewer.
  EXPECT_EQ(wiki::load_state(dir).processed_dates.size(), 40u);
  // A mark that read a half-written file would take it for damaged and move it aside, which would
  // show here.
  EXPECT_TRUE(bad_files(dir).empty());
}

TEST(WikiPendingDates, Table) {
  using history::DailyStat;
  // 40 and 39 sit on either side of the lowest count that makes a day pending.
  const std::vector<DailyStat> stats = {
      {"2025-03-01", 40},  {"2025-03-03", 100}, {"2025-03-02", 41}, {"2025-02-28", 39},
      {"2025-03-05", 500}, {"2025-03-06", 500}, {"2025-02-27", 80},
  };
  const wiki::WikiState state{{"2025-02-27"}};
  // 02-28 is too small, 02-27 is already processed, and 03-05 is left out because the given day
  // itself does not count, nor do later ones. The rest come newest first, whatever the input
  // order.
  EXPECT_EQ(wiki::pending_dates(stats, state, "2025-03-05"),
            (Strings{"2025-03-03", "2025-03-02", "2025-03-01"}));
  // With nothing processed 02-27 returns, while 02-28 with its 39 stays out.
  EXPECT_EQ(wiki::pending_dates(stats, {}, "2025-03-07"),
            (Strings{"2025-03-06", "2025-03-05", "2025-03-03", "2025-03-02", "2025-03-01",
                     "2025-02-27"}));
  EXPECT_TRUE(wiki::pending_dates({}, {}, "2025-03-07").empty());
}

TEST(WikiLog, AppendCreatesFolderAndFile_TailIsNewestFirst) {
  support::TempDir tmp;
  const auto dir = tmp.path() / "a" / "wiki";
  EXPECT_TRUE(wiki::log_tail(dir).empty());
  ASSERT_TRUE(wiki::append_log(dir, "2025-03-01", "Added the garden project."));
  EXPECT_EQ(slurp(dir / "log.md"), "## [2025-03-01] ingest | Added the garden project.\n");
  // The line feed is written as it is, so this entry takes two lines in the log.
  ASSERT_TRUE(wiki::append_log(dir, "2025-03-02", "two\nlines"));
  ASSERT_TRUE(wiki::append_log(dir, "2025-03-03", "three"));
  // The tail counts lines, not entries: three entries give four lines, with "lines" ahead of its
  // own heading.
  EXPECT_EQ(wiki::log_tail(dir),
            (Strings{"## [2025-03-03] ingest | three", "lines", "## [2025-03-02] ingest | two",
                     "## [2025-03-01] ingest | Added the garden project."}));
  // The log now has nine lines, of which the tail gives the last five.
  for (int i = 4; i <= 8; ++i) ASSERT_TRUE(wiki::append_log(dir, "d" + std::to_string(i), "x"));
  EXPECT_EQ(wiki::log_tail(dir),
            (Strings{"## [d8] ingest | x", "## [d7] ingest | x", "## [d6] ingest | x",
                     "## [d5] ingest | x", "## [d4] ingest | x"}));
}

// A link where log.md belongs is refused, never followed: the file it names is not written to
// and its lines are not shown as the wiki's.
TEST(WikiLog, SymlinkedLog_NeitherAppendedThroughNorRead) {
  support::TempDir tmp;
  const auto dir = tmp.path() / "wiki";
  const auto outside = tmp.path() / "outside.txt";
  write(outside, "someone else's line\n");
  std::filesystem::create_directories(dir);
  std::filesystem::create_symlink(outside, dir / "log.md");
  auto appended = wiki::append_log(dir, "2025-03-01", "Added the garden project.");
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().code, ELOOP) << appended.error().message;
  EXPECT_EQ(slurp(outside), "someone else's line\n");
  EXPECT_TRUE(wiki::log_tail(dir).empty());
  // The link itself stays in place; the refusal does not replace it with a regular file.
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "log.md"));

  // A dangling link does not create the file it names.
  std::filesystem::remove(dir / "log.md");
  std::filesystem::create_symlink(tmp.path() / "made.txt", dir / "log.md");
  EXPECT_FALSE(wiki::append_log(dir, "2025-03-01", "x"));
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "made.txt"));
}

// The tail is the end of the whole file split into lines; a file that is not UTF-8 anywhere,
// however far from its end, gives none.
TEST(WikiLog, Tail_MatchesTheWholeFileSplit) {
  // Far longer than the other lines, so that the last five lines can reach back hundreds of
  // thousands of bytes.
  const std::string long_line(200000, 'x');
  // A final line feed ends a line and does not start another, so "\n" is one empty line. "\r" is
  // dropped only before "\n". In "caf\xC3\n" the lead byte lacks its second byte, which empties
  // the tail although the last five lines are valid.
  const struct {
    std::string text;
    Strings tail;
  } cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a\r\nb\r\n", {"b", "a"}},
      {"a\nb", {"b", "a"}},
      {"a\n\n", {"", "a"}},
      {"a\rb\n", {"a\rb"}},
      {long_line + "\n1\n2\n3\n4\n5\n", {"5", "4", "3", "2", "1"}},
      {"1\n" + long_line + "\n2\n3\n4\n", {"4", "3", "2", long_line, "1"}},
      {long_line + "\n" + long_line, {long_line, long_line}},
      {"\xFF\n", {}},
      {"\xFF\n1\n2\n3\n4\n5\n6\n", {}},
      {"## [2025-03-01] ingest | caf\xC3\n" + long_line + "\n1\n2\n3\n4\n5\n", {}},
      {"caf\xC3\xA9\n" + long_line + "\n1\n2\n3\n4\n5\n", {"5", "4", "3", "2", "1"}},
  };
  for (const auto& c : cases) {
    support::TempDir tmp;
    write(tmp.path() / "log.md", c.text);
    EXPECT_EQ(wiki::log_tail(tmp.path()), c.tail) << c.text.substr(0, 20);
  }
}

// Ignores the order of the edges and merges repeats, so a test that must rule out duplicates also
// checks the size of g.edges.
std::set<std::pair<std::size_t, std::size_t>> edge_set(const wiki::Graph& g) {
  std::set<std::pair<std::size_t, std::size_t>> out;
  for (const auto& e : g.edges) out.emplace(e.a, e.b);
  return out;
}

wiki::Page page(std::string slug, std::string body) {
  wiki::Page p;
  p.slug = std::move(slug);
  p.title = p.slug;
  p.body = std::move(body);
  return p;
}

TEST(WikiGraph, EdgesAsASet_DegreesAndWords) {
  EXPECT_TRUE(wiki::build_graph({}).nodes.empty());
  // The indices matter below: edges refer to pages by their position in this list.
  const std::vector<wiki::Page> pages = {
      page("a", "[[b]] and [[b]] again"),    page("b", "back to [[A]]"),
      page("c", "[[c]] [[nowhere]]"),        page("My Notes", "[[some page|label]]"),
      page("some-page", "one two\n\tthree"), page("e", " \n\t "),
  };
  const auto g = wiki::build_graph(pages);
  // Both links from "a" and the one back from "b", matched regardless of case, make one edge {0,
  // 1}. "some page|label" drops its label and finds "some-page", giving {3, 4}. The link of "c" to
  // itself and the one to no page add nothing.
  EXPECT_EQ(edge_set(g), (std::set<std::pair<std::size_t, std::size_t>>{{0, 1}, {3, 4}}));
  EXPECT_EQ(g.edges.size(), 2u);
  const std::size_t degrees[] = {1, 1, 0, 1, 1, 0};
  // Words are split at white space, links included: "[[some page|label]]" counts as 2, and a body
  // of blanks as 0.
  const std::size_t words[] = {4, 3, 2, 2, 3, 0};
  for (std::size_t i = 0; i < pages.size(); ++i) {
    EXPECT_EQ(g.nodes[i].degree, degrees[i]) << i;
    EXPECT_EQ(g.nodes[i].words, words[i]) << i;
    EXPECT_EQ(g.nodes[i].slug, pages[i].slug);
  }
  EXPECT_EQ(edge_set(wiki::build_graph(pages)), edge_set(g));

  const auto j = wiki::to_json(g);
  // Keys keep the order in which they were added; sorted by name, "edges" would come first.
  EXPECT_EQ(j.begin().key(), "nodes");
  EXPECT_EQ(j["nodes"][0].dump(),
            R"({"slug":"a","title":"a","kind":"concept","tags":[],"words":4,"degree":1})");
  // Only the leading key is compared, so the check does not depend on which edge comes first.
  EXPECT_EQ(j["edges"][0].dump().substr(0, 5), R"({"a":)");
}

}  // namespace
