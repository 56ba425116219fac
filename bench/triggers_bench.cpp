// Meeting trigger costs. The extension bridge: requests per second, p50 and p95 of GET /status
// (aim: p95 under 2 ms) and of GET /meetings with 200 stored meetings, each request on a fresh
// connection as the extension makes them, against the real server on a loopback port of its own.
// The detector: one scan (window titles read from the X server, then matched) with 50 named
// top-level windows on screen.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/loopback_http.h"
#include "meetings/detector.h"
#include "meetings/extension_link.h"
#include "meetings/store.h"
#include "native/window_titles.h"
#include "support/temp_dir.h"

// Last: Xlib defines macros (None, ...) that would clash with names above.
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

meetings::Meeting stored_meeting(int n) {
  meetings::Meeting m;
  m.id = "20251201-0900" + std::to_string(10 + n % 90) + "-" + std::to_string(n);
  m.started_at_ms = 1764579600000ULL + static_cast<std::uint64_t>(n) * 3600000ULL;
  m.duration_ms = 1800000;
  m.language = "en";
  for (int i = 0; i < 100; ++i) {
    m.segments.push_back({static_cast<std::uint64_t>(i) * 20000, i % 2 ? "you" : "others",
                          "We agreed to ship the pilot first and review the numbers next week."});
  }
  m.notes = meetings::MeetingNotes{"Weekly sync", "Pilot first.", "", {}, {"You: send notes"}};
  return m;
}

// The bridge serving a temporary folder of 200 meetings on a free loopback port.
struct Bridge {
  support::TempDir tmp;
  std::uint16_t port = 0;
  Bridge() {
    const fs::path dir = tmp.path() / "meetings";
    for (int n = 0; n < 200; ++n) (void)meetings::save(dir, stored_meeting(n));
    meetings::Triggers t;
    t.settings = std::make_shared<settings::Store>(tmp.path() / "settings.json");
    t.meetings_dir = [dir] { return dir; };
    t.meeting_active = [] { return false; };
    auto listener = loopback_http::listen(0);
    if (!listener) std::abort();
    port = *loopback_http::bound_port(listener->get());
    server = meetings::extension_link::serve(std::move(*listener), t);
  }
  std::unique_ptr<loopback_http::Server> server;
};

Bridge& bridge() {
  static Bridge b;
  return b;
}

// One request on a fresh connection, read until the bridge closes it; the bytes received.
std::size_t fetch(std::uint16_t port, std::string_view request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::size_t got = 0;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    ::shutdown(fd, SHUT_WR);
    char buffer[65536];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) got += n;
  }
  ::close(fd);
  return got;
}

void percentiles(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p95_us"] = us[std::min(us.size() - 1, us.size() * 95 / 100)];
}

void run_requests(benchmark::State& state, std::string_view request) {
  const auto port = bridge().port;
  std::vector<double> us;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (fetch(port, request) == 0) state.SkipWithError("no reply");
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations());  // items_per_second: requests per second
  percentiles(state, us);
}

void BM_BridgeStatus(benchmark::State& state) {
  run_requests(state,
               "GET /status HTTP/1.1\r\nHost: 127.0.0.1:43917\r\n"
               "Origin: chrome-extension://abcdefghijklmnop\r\n\r\n");
}
BENCHMARK(BM_BridgeStatus)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

// GET /status while 20 clients each hold a connection with a head they send a byte at a time
// (aim: p95 under 1 s; a connection slot goes only to a client whose head is whole).
void BM_BridgeStatusBesideTricklers(benchmark::State& state) {
  const auto port = bridge().port;
  std::vector<int> tricklers;
  for (int i = 0; i < 20; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      (void)::send(fd, "G", 1, MSG_NOSIGNAL);
    }
    tricklers.push_back(fd);
  }
  run_requests(state, "GET /status HTTP/1.1\r\n\r\n");
  for (const int fd : tricklers) ::close(fd);
}
BENCHMARK(BM_BridgeStatusBesideTricklers)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(1.0)
    ->UseRealTime();

void BM_BridgeMeetings200(benchmark::State& state) {
  run_requests(state, "GET /meetings HTTP/1.1\r\nHost: 127.0.0.1:43917\r\n\r\n");
}
BENCHMARK(BM_BridgeMeetings200)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// 50 named top-level windows of our own, one of them a meeting window at the back.
struct Desktop {
  Display* d = XOpenDisplay(nullptr);
  Desktop() {
    if (!d) return;
    for (int i = 0; i < 50; ++i) {
      Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), i * 3, i * 3, 120, 60, 0, 0, 0);
      const std::string name = i == 0 ? "Weekly sync | Microsoft Teams call"
                                      : "Document " + std::to_string(i) + " - Editor";
      XStoreName(d, w, name.c_str());
      XMapWindow(d, w);
    }
    XSync(d, False);
  }
};

void BM_DetectorScan50Windows(benchmark::State& state) {
  static Desktop screen;
  if (!screen.d) {
    state.SkipWithError("no X display");
    return;
  }
  native::WindowTitles reader;
  // Wait until the window manager shows all 50.
  for (int i = 0; i < 500; ++i) {
    if (meetings::detector::split_titles(reader.read()).size() >= 50) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<double> us;
  for (auto _ : state) {
    const auto start = Clock::now();
    const auto titles = meetings::detector::split_titles(reader.read());
    auto found = meetings::detector::first_meeting_title(titles);
    benchmark::DoNotOptimize(found);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (titles.size() < 50 || !found) state.SkipWithError("windows not all on screen");
  }
  percentiles(state, us);
}
BENCHMARK(BM_DetectorScan50Windows)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->UseRealTime();

}  // namespace
