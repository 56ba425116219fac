// Typing through the RemoteDesktop portal (KDE Plasma, headless KWin) into a native Wayland GTK 3
// window, from the call to the last character's arrival in the window. Each key event is a
// synchronous portal call, so the pace is what the portal and the compositor take.
#include <benchmark/benchmark.h>

#include "figures.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "native/linux/portal/remote_desktop.h"
#include "wayland/kde_session.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Desktop {
  std::unique_ptr<kde::KdeSession> session;
  std::unique_ptr<kde::Child> target;
  std::unique_ptr<portal::RemoteDesktopTyper> typer;
  std::filesystem::path out;
  double start_ms = 0;
  std::string error;
};

Desktop& desktop() {
  static Desktop d = [] {
    Desktop d;
    ::setenv("WAYLAND_TESTS", PORTAL_SOURCE_DIR "/tests/wayland", 1);
    ::setenv("WAYLAND_GTK_TEXT_FIELD", PORTAL_GTK_TEXT_FIELD, 1);
    d.session = std::make_unique<kde::KdeSession>("us");
    if (!d.session->up()) {
      d.error = "the KDE session did not start";
      return d;
    }
    d.out = d.session->file("target.txt");
    d.target = std::make_unique<kde::Child>(kde::target_command("gtk", "target", d.out.string()));
    if (!kde::eventually([&] { return std::filesystem::exists(d.out); })) {
      d.error = "the target did not start";
      return d;
    }
    auto t0 = Clock::now();
    auto typer = portal::RemoteDesktopTyper::start();
    d.start_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (!typer) {
      d.error = typer.error();
      return d;
    }
    d.typer = std::move(*typer);
    if (!kde::focus_with_probes(*d.typer, d.out)) d.error = "no key reached the target";
    return d;
  }();
  return d;
}

// Polls each millisecond until the target holds `size` bytes; when it did.
std::optional<Clock::time_point> arrived(const Desktop& d, std::size_t size) {
  const auto end = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < end) {
    if (kde::read_file(d.out).size() >= size) return Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::nullopt;
}

void record(const std::string& name, double value, const char* unit, double aim) {
  bench_figures::record(name, value, unit, aim, "bench_portal");
}

using bench_figures::median;

// The time from the call to the text's last character in the window, per iteration.
std::vector<double> time_typing(benchmark::State& state, const std::string& text) {
  auto& d = desktop();
  std::vector<double> ms;
  if (!d.error.empty()) {
    state.SkipWithError(d.error.c_str());
    return ms;
  }
  for (auto _ : state) {
    std::string expected = kde::read_file(d.out) + text;
    const auto start = Clock::now();
    auto typed = d.typer->type(text);
    if (!typed) {
      state.SkipWithError(typed.error().c_str());
      return {};
    }
    const auto end = arrived(d, expected.size());
    if (!end || kde::read_file(d.out) != expected) {
      state.SkipWithError("the text arrived changed");
      return {};
    }
    const double s = std::chrono::duration<double>(*end - start).count();
    state.SetIterationTime(s);
    ms.push_back(s * 1e3);
  }
  return ms;
}

void BM_PortalThroughput(benchmark::State& state) {
  std::string text;
  while (text.size() < 500) text += "The quick brown fox jumps over the lazy dog, 12345. ";
  text.resize(500);
  auto ms = time_typing(state, text);
  if (ms.empty()) return;
  const double per_1000 = median(ms) * 1000.0 / 500.0;
  state.counters["chars_per_s_median"] = 1e6 / per_1000;
  record("portal: 500 ASCII characters into GTK on KWin (median)", per_1000, "ms per 1,000 chars",
         2000);
}

void BM_PortalFirstCharacter(benchmark::State& state) {
  auto ms = time_typing(state, "x");
  if (ms.empty()) return;
  state.counters["median_ms"] = median(ms);
  record("portal: the call to the first character in GTK on KWin (median)", median(ms), "ms", 50);
  record("portal: opening the session and the Wayland connection", desktop().start_ms, "ms", 1000);
}

void BM_PortalClipboardPiece(benchmark::State& state) {
  auto ms = time_typing(state, "é");
  if (ms.empty()) return;
  state.counters["median_ms"] = median(ms);
  record("portal: one character outside the layout, pasted (median)", median(ms), "ms", 300);
}

BENCHMARK(BM_PortalThroughput)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PortalFirstCharacter)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PortalClipboardPiece)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
