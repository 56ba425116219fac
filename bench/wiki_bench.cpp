// The cost of cmd_wiki_graph and cmd_wiki_status on a large wiki: 500 pages of about 1,000 words
// each (with links between them) and a 10 MB log.md. Both read every page on every call.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "wiki/pages.h"
#include "wiki/status.h"

namespace {

namespace fs = std::filesystem;

class BigWiki {
 public:
  BigWiki() {
    std::string tmpl = (fs::temp_directory_path() / "dictora-bench-XXXXXX").string();
    // mkdtemp writes the generated name over the XXXXXX in place, so it needs a writable string,
    // and root_ can only be taken after the call.
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    root_ = tmpl;
    for (int i = 0; i < 500; ++i) {
      wiki::Page page;
      page.slug = "page-" + std::to_string(i);
      page.title = "Page " + std::to_string(i);
      page.kind = "concept";
      page.tags = {"alpha", "beta", "gamma"};
      page.summary = "A page about topic number " + std::to_string(i) + ".";
      page.sources = {"2025-03-01", "2025-03-02"};
      page.updated = "2025-03-02";
      for (int w = 0; w < 1000; ++w) {
        // Words 0, 100 up to 900 are links. Page 3 links to 21, 121, 221, 321 and 421, then to the
        // same five again; the modulo matches the page count, so every link has a page.
        if (w % 100 == 0) {
          page.body += "[[page-" + std::to_string((i * 7 + w) % 500) + "]] ";
        } else {
          // Words 13, 26 and so on end a line and bring in a non-ASCII letter.
          page.body += (w % 13 == 0) ? "dienoraštis\n" : "word ";
        }
      }
      if (!wiki::save_page(dir(), page)) std::abort();
    }
    std::ofstream log(dir() / "log.md", std::ios::binary);
    const std::string line =
        "## [2025-03-01] ingest | Added the garden project and linked it to two people.\n";
    // Counts bytes, not lines, and writes whole lines, so the log passes 10,000,000 bytes by less
    // than one line.
    for (std::size_t n = 0; n < 10 * 1000 * 1000; n += line.size()) log << line;
    stats_ = {{"2025-03-01", 100, 3, 0}, {"2025-03-02", 10, 1, 0}, {"2025-03-03", 400, 9, 0}};
  }
  ~BigWiki() {
    // The error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path dir() const { return root_ / "wiki"; }
  const std::vector<history::DailyStat>& stats() const { return stats_; }

 private:
  fs::path root_;
  std::vector<history::DailyStat> stats_;
};

BigWiki& wiki_fixture() {
  // Built on the first call, which both benchmarks make before their timed loop, and then shared.
  static BigWiki w;
  return w;
}

void BM_WikiGraph(benchmark::State& state) {
  const auto dir = wiki_fixture().dir();
  for (auto _ : state) {
    // Turning the answer into text is part of the measured time.
    std::string answer = wiki::graph_answer(dir).dump();
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_WikiGraph)->Unit(benchmark::kMillisecond);

void BM_WikiStatus(benchmark::State& state) {
  const auto dir = wiki_fixture().dir();
  for (auto _ : state) {
    std::string answer = wiki::to_json(wiki::status_answer(dir, wiki_fixture().stats())).dump();
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_WikiStatus)->Unit(benchmark::kMillisecond);

}  // namespace
