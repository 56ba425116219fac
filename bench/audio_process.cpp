// Throughput of the capture conversion on a 48 kHz stereo device's blocks.
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "speech/capture.h"

namespace {

void BM_ProcessF32_48kStereo(benchmark::State& state) {
  const auto frames = static_cast<std::size_t>(state.range(0));
  std::vector<float> block(frames * 2);
  for (std::size_t i = 0; i < block.size(); ++i) {
    block[i] = 0.5f * std::sin(static_cast<float>(i) * 0.01f);
  }
  for (auto _ : state) {
    auto out = speech::capture::process_f32(block, 2, 48000);
    benchmark::DoNotOptimize(out);
  }
  // Input samples (both channels) per second.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * block.size()));
  state.counters["input_samples_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * block.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ProcessF32_48kStereo)->Arg(512)->Arg(4800);

}  // namespace
