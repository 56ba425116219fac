// The log view's cost: the last lines of a 64 MiB daily log file (read backwards from the end),
// and the whole of a 1 MiB file.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "shell/commands.h"

namespace {

namespace fs = std::filesystem;

// Owns a fresh temporary directory holding one log file made of whole lines, and removes it when
// destroyed.
class LogDir {
 public:
  explicit LogDir(std::size_t bytes) {
    std::string tmpl = (fs::temp_directory_path() / "dictora-bench-XXXXXX").string();
    // mkdtemp replaces the X's inside the string itself, so path_ is taken from tmpl only after
    // the call.
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
    std::ofstream out(path_ / "dictora.log.2026-12-15", std::ios::binary);
    const std::string line =
        "2026-12-15T21:39:47.123456Z  INFO quorbin::orchestrator: state transition "
        "state=Idle event=CtrlWinPress next=Recording actions=[StartRecording]\n";
    // The size is checked before each line, so the last one may pass the target: at 144 bytes a
    // line, 1 MiB becomes 7,282 lines, or 1,048,608 bytes.
    for (std::size_t n = 0; n < bytes; n += line.size()) out << line;
  }
  ~LogDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void BM_TailOfLargeFile(benchmark::State& state) {
  // Static because the library may enter this function several times; both line counts then read
  // the same file, written once outside the timed loop.
  static const LogDir dir(64u << 20);
  for (auto _ : state) {
    auto text = shell::read_log_tail(dir.path(), static_cast<std::uint64_t>(state.range(0)));
    if (!text) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_TailOfLargeFile)->Arg(300)->Arg(5000)->Unit(benchmark::kMicrosecond);

void BM_WholeSmallFile(benchmark::State& state) {
  static const LogDir dir(1u << 20);
  for (auto _ : state) {
    // The largest 64-bit value exceeds any line count here, so the limit never cuts the file.
    auto text = shell::read_log_tail(dir.path(), ~std::uint64_t{0});
    if (!text) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (1 << 20));
}
BENCHMARK(BM_WholeSmallFile)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
