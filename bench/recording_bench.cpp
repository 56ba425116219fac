// The meeting recorder's two heavy paths: the memory that diarizing a 60-minute raw system-audio
// file adds (the file goes up streamed from disk to a local server that discards it), and the
// CPU time that the system-audio capture costs per minute of audio (the default output's
// monitor on the running sound server). Figures are per repetition; read the medians.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include "meetings/diarize.h"
#include "speech/capture.h"
#include "support/temp_dir.h"

namespace {

constexpr std::uint64_t kRawBytesPerMinute = 60ull * 32000;  // 16 kHz mono 16-bit

// A value of /proc/self/status ("VmRSS", "VmHWM") in MB.
double status_mb(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
  }
  return 0.0;
}

// Makes the peak resident size start again from the current one.
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// A diarization endpoint in a child process of its own (its memory is not ours) that reads every
// upload and throws it away.
class DiscardServer {
 public:
  DiscardServer() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      httplib::Server server;
      server.Post("/v1/diarize", [](const httplib::Request&, httplib::Response& res,
                                    const httplib::ContentReader& reader) {
        reader([](const char*, std::size_t) { return true; });
        res.set_content(R"({"segments":[],"error":null})", "application/json");
      });
      const int port = server.bind_to_any_port("127.0.0.1");
      (void)!::write(fds[1], &port, sizeof port);
      ::close(fds[1]);
      server.listen_after_bind();
      std::_Exit(0);
    }
    ::close(fds[1]);
    if (::read(fds[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
    ::close(fds[0]);
  }
  ~DiscardServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

void BM_DiarizeSixtyMinuteRawFile(benchmark::State& state) {
  static support::TempDir dir;
  static DiscardServer server;
  if (server.port() <= 0) {
    state.SkipWithError("the discarding server did not start");
    return;
  }
  const auto path = dir.path() / "bench.others.pcm";
  if (!std::filesystem::exists(path)) {
    std::ofstream out(path, std::ios::binary);
    const std::vector<char> minute(kRawBytesPerMinute, '\x11');
    for (int m = 0; m < 60; ++m)
      out.write(minute.data(), static_cast<std::streamsize>(minute.size()));
  }
  ::setenv("QUORBIN_BACKEND_URL", ("http://127.0.0.1:" + std::to_string(server.port())).c_str(), 1);
  double idle = 0, peak = 0;
  for (auto _ : state) {
    idle = status_mb("VmRSS");
    reset_peak();
    auto result = meetings::diarize::diarize_raw_file(path, "bench-token", "auto");
    peak = status_mb("VmHWM");
    if (!result) {
      state.SkipWithError(result.error().c_str());
      return;
    }
  }
  state.counters["rss_idle_MB"] = idle;
  state.counters["rss_added_MB"] = peak - idle;
  state.counters["file_MB"] = static_cast<double>(60 * kRawBytesPerMinute) / 1e6;
}
BENCHMARK(BM_DiarizeSixtyMinuteRawFile)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

double process_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Records the system audio for a few seconds (DICTORA_BENCH_SYSAUDIO_S, 10 by default), taking the
// samples every second as a recording would; the process does nothing else meanwhile.
void BM_SystemAudioCpuPerAudioMinute(benchmark::State& state) {
  const char* seconds_text = std::getenv("DICTORA_BENCH_SYSAUDIO_S");
  const int seconds = seconds_text ? std::max(1, std::atoi(seconds_text)) : 10;
  double cpu_per_minute = 0, audio_s = 0;
  for (auto _ : state) {
    auto capture = speech::capture::Capture::start_loopback();
    if (!capture) {
      state.SkipWithError(capture.error().c_str());
      return;
    }
    (void)capture->drain_16k();
    const double cpu_before = process_cpu_ms();
    std::size_t samples = 0;
    for (int s = 0; s < seconds; ++s) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      samples += capture->drain_16k().size();
    }
    samples += std::move(*capture).stop().size();
    const double cpu = process_cpu_ms() - cpu_before;
    audio_s = static_cast<double>(samples) / 16000.0;
    cpu_per_minute = audio_s > 0 ? cpu / (audio_s / 60.0) : 0;
  }
  state.counters["cpu_ms_per_audio_min"] = cpu_per_minute;
  state.counters["audio_s"] = audio_s;
}
BENCHMARK(BM_SystemAudioCpuPerAudioMinute)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace
