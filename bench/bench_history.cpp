// History store and log-call costs: push of one entry into a full 500-entry history (including
// the atomic rewrite of history.json), load of a 500-entry history.json, and one log call whose
// filter passes or refuses.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include <unistd.h>

#include "core/jsonio.h"
#include "core/logging/pipeline.h"
#include "history/commands.h"
#include "history/history.h"

namespace {

namespace fs = std::filesystem;

// Keeps the store's own INFO line per load off the terminal (about a microsecond of a load that
// takes milliseconds); DICTORA_LOG set by the caller wins.
[[maybe_unused]] const bool kQuiet = [] {
  return ::setenv("DICTORA_LOG", "quorbin::history=warn,quorbin=debug,warn", 0) == 0;
}();

// A temporary folder removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "dictora-bench-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    path_ = ::mkdtemp(buf.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

history::Entry sample(int i) {
  return history::Entry::new_success(
      0, 2500 + i,
      "a dictated sentence of about a dozen words, typed into the focused window " +
          std::to_string(i));
}

void fill(history::History& h) {
  for (int i = 0; i < 500; ++i) h.push(sample(i));
}

void BM_PushInto500(benchmark::State& state) {
  TempDir dir;
  auto h = history::History::with_persistence(500, dir.path() / "history.json");
  fill(*h);
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(h->push(sample(i++)));
}
BENCHMARK(BM_PushInto500)->Unit(benchmark::kMicrosecond);

void BM_Load500(benchmark::State& state) {
  TempDir dir;
  const auto path = dir.path() / "history.json";
  fill(*history::History::with_persistence(500, path));
  auto h = history::History::with_persistence(500, dir.path() / "none.json");
  for (auto _ : state) {
    h->switch_to(path);
    benchmark::DoNotOptimize(h->total_success_count());
  }
}
BENCHMARK(BM_Load500)->Unit(benchmark::kMicrosecond);

// cmd_history_list over a year of use (500 entries of 1,000 words, about 4 MB): the answer built
// and written as the text the page receives.
void BM_HistoryListAnswer(benchmark::State& state) {
  TempDir dir;
  auto h = history::History::with_persistence(500, dir.path() / "history.json");
  std::string text;
  for (int w = 0; w < 1000; ++w) text += (w % 25 == 0 ? "um " : "plan ") + std::to_string(w) + ' ';
  for (int i = 0; i < 500; ++i) h->push(history::Entry::new_success(0, 400'000, text));
  std::size_t bytes = 0;
  for (auto _ : state) {
    const jsonio::Ordered answer = history::to_json(history::cmd_history_list(*h));
    bytes = jsonio::dump_compact(answer).size();
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_HistoryListAnswer)->Unit(benchmark::kMillisecond);

// Both outputs of the real pipeline, with sinks that discard, so the figure is the caller's cost.
class NullSink : public logging::Sink {
 public:
  void write(std::chrono::system_clock::time_point, std::string_view) override {}
};

std::unique_ptr<logging::Pipeline> pipeline() {
  std::vector<std::unique_ptr<logging::Sink>> sinks;
  sinks.push_back(std::make_unique<NullSink>());
  sinks.push_back(std::make_unique<NullSink>());
  return std::make_unique<logging::Pipeline>(logging::Filter::default_filter(), std::move(sinks));
}

void BM_LogFilterPasses(benchmark::State& state) {
  auto p = pipeline();
  for (auto _ : state) {
    p->write(logging::Level::Info, "quorbin::history", "loaded history from disk",
             {logging::display("loaded", 500LL), logging::display("total_success_count", 1234LL)});
  }
}
BENCHMARK(BM_LogFilterPasses);

void BM_LogFilterRefuses(benchmark::State& state) {
  auto p = pipeline();
  for (auto _ : state) {
    p->write(logging::Level::Debug, "hyper::client", "connection reused",
             {logging::display("loaded", 500LL)});
  }
}
BENCHMARK(BM_LogFilterRefuses);

}  // namespace
