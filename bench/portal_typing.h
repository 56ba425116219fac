// The portal typing benchmarks, shared by the desktops that type through the RemoteDesktop portal
// (bench_portal: KDE Plasma on KWin; bench_portal_gnome: GNOME on mutter): into a native Wayland
// GTK 3 window, from the call to the last character's arrival in the window. Each key event is a
// synchronous portal call, so the pace is what the portal and the compositor take. One desktop
// per process: the portal's bus connection is the process's shared one.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "figures.h"
#include "native/linux/portal/remote_desktop.h"
#include "wayland/kde_session.h"

namespace portal_bench {

using Clock = std::chrono::steady_clock;

struct Desktop {
  std::unique_ptr<kde::ScriptedSession> session;
  std::unique_ptr<kde::Child> target;
  std::unique_ptr<portal::RemoteDesktopTyper> typer;
  std::filesystem::path out;
  double start_ms = 0;
  std::string error;
};

// Sets the variables the sessions' scripts and targets read.
inline void point_at_sources() {
  ::setenv("WAYLAND_TESTS", PORTAL_SOURCE_DIR "/tests/wayland", 1);
  ::setenv("WAYLAND_GTK_TEXT_FIELD", PORTAL_GTK_TEXT_FIELD, 1);
}

// Opens the target window of a session that is up; false (with the error) when it did not start.
inline bool open_target(Desktop& d) {
  d.out = d.session->file("target.txt");
  d.target = std::make_unique<kde::Child>(kde::target_command("gtk", "target", d.out.string()));
  if (kde::eventually([&] { return std::filesystem::exists(d.out); })) return true;
  d.error = "the target did not start";
  return false;
}

// Polls each millisecond until the target holds `size` bytes; when it did.
inline std::optional<Clock::time_point> arrived(const Desktop& d, std::size_t size) {
  const auto end = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < end) {
    if (kde::read_file(d.out).size() >= size) return Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::nullopt;
}

// The time from the call to the text's last character in the window, per iteration.
inline std::vector<double> time_typing(benchmark::State& state, Desktop& d,
                                       const std::string& text) {
  std::vector<double> ms;
  if (!d.error.empty()) {
    state.SkipWithError(d.error.c_str());
    return ms;
  }
  for (auto _ : state) {
    std::string expected = kde::read_file(d.out);
    const std::size_t before = expected.size();
    expected += text;
    const auto start = Clock::now();
    auto typed = d.typer->type(text);
    if (!typed) {
      state.SkipWithError(typed.error().c_str());
      return {};
    }
    const auto end = arrived(d, expected.size());
    if (!end || kde::read_file(d.out) != expected) {
      const std::string got = kde::read_file(d.out);
      const std::string why = "the text arrived changed: got \"" +
                              got.substr(std::min(before, got.size()), text.size() + 40) + "\"";
      state.SkipWithError(why.c_str());
      return {};
    }
    const double s = std::chrono::duration<double>(*end - start).count();
    state.SetIterationTime(s);
    ms.push_back(s * 1e3);
  }
  return ms;
}

// Registers the throughput, first-character and clipboard-piece benchmarks on the desktop that
// `desktop` opens (once); `on` names its compositor in the figures ("KWin", "mutter"), `bench`
// the binary.
inline bool register_all(const std::string& on, const char* bench, Desktop& (*desktop)()) {
  auto record = [bench](const std::string& name, double value, const char* unit, double aim) {
    bench_figures::record(name, value, unit, aim, bench);
  };
  using bench_figures::median;
  // 500 characters of `line` repeated, typed five times.
  auto throughput = [=](const std::string& bm, const std::string& line, const std::string& what) {
    benchmark::RegisterBenchmark(
        (bm + "/" + on).c_str(),
        [=](benchmark::State& state) {
          std::string text;
          while (text.size() < 500) text += line;
          text.resize(500);
          auto ms = time_typing(state, desktop(), text);
          if (ms.empty()) return;
          const double per_1000 = median(ms) * 1000.0 / 500.0;
          state.counters["chars_per_s_median"] = 1e6 / per_1000;
          record("portal: 500 " + what + " characters into GTK on " + on + " (median)", per_1000,
                 "ms per 1,000 chars", 2000);
        })
        ->UseManualTime()
        ->Iterations(5)
        ->Unit(benchmark::kMillisecond);
  };
  throughput("BM_PortalThroughput", "The quick brown fox jumps over the lazy dog, 12345. ",
             "ASCII");
  // Shifted levels in short runs and alone: capitals, symbols, a URL.
  throughput("BM_PortalThroughputMixed",
             "Meet ACME Corp. at 10:45 (UTC); see https://Example.org/A?b=1&C=2 #Q4 \"ok\"! ",
             "mixed-case ASCII");
  benchmark::RegisterBenchmark(
      ("BM_PortalFirstCharacter/" + on).c_str(),
      [=](benchmark::State& state) {
        auto ms = time_typing(state, desktop(), "x");
        if (ms.empty()) return;
        state.counters["median_ms"] = median(ms);
        record("portal: the call to the first character in GTK on " + on + " (median)", median(ms),
               "ms", 50);
      })
      ->UseManualTime()
      ->Iterations(20)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(
      ("BM_PortalClipboardPiece/" + on).c_str(),
      [=](benchmark::State& state) {
        auto ms = time_typing(state, desktop(), "é");
        if (ms.empty()) return;
        state.counters["median_ms"] = median(ms);
        record("portal: one character outside the layout, pasted, on " + on + " (median)",
               median(ms), "ms", 300);
      })
      ->UseManualTime()
      ->Iterations(10)
      ->Unit(benchmark::kMillisecond);
  return true;
}

}  // namespace portal_bench
