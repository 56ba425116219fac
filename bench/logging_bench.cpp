// One log call through a pipeline with two outputs (as in the application: standard error and
// the daily file), once passing the default filter and once refused by it.
#include <benchmark/benchmark.h>

#include "core/logging/pipeline.h"

namespace {

// An output that takes the line and discards it, so the figure is the caller's cost.
class NullSink final : public logging::Sink {
 public:
  void write(std::chrono::system_clock::time_point, std::string_view line) override {
    benchmark::DoNotOptimize(line.data());
  }
};

logging::Pipeline& pipeline() {
  static logging::Pipeline p = [] {
    std::vector<std::unique_ptr<logging::Sink>> sinks;
    sinks.push_back(std::make_unique<NullSink>());
    sinks.push_back(std::make_unique<NullSink>());
    return logging::Pipeline(logging::Filter::default_filter(), std::move(sinks));
  }();
  return p;
}

void BM_LogCall_FilterPasses(benchmark::State& state) {
  auto& p = pipeline();
  long long n = 0;
  for (auto _ : state) {
    p.write(logging::Level::Info, "quorbin::history", "saved history",
            {logging::display("entries", ++n), logging::text("path", "/home/u/history.json")});
  }
  p.flush();
  state.counters["dropped"] = static_cast<double>(p.dropped(0));
}
BENCHMARK(BM_LogCall_FilterPasses);

void BM_LogCall_FilterRefuses(benchmark::State& state) {
  auto& p = pipeline();
  for (auto _ : state) {
    p.write(logging::Level::Debug, "hyper::client::pool", "reuse idle connection",
            {logging::display("n", 1)});
  }
}
BENCHMARK(BM_LogCall_FilterRefuses);

}  // namespace
