// Typing throughput (characters per second into the test client, everything arriving exactly)
// and tap-to-tracker latency (an XTest key event to the dictation event the tracker sends).
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

#include "dictation/hotkey.h"
#include "dictation/private_desktop.h"
#include "dictation/typing.h"
#include "native/linux/x11_fence.h"

namespace {

using Clock = std::chrono::steady_clock;

std::mutex g_mutex;
std::condition_variable g_cv;
std::vector<std::pair<dictation::state_machine::Event, Clock::time_point>> g_events;

struct Desktop {
  keys_test::PrivateDesktop desktop;
  keys_test::TargetWindow target;
  std::string error;
  std::shared_ptr<dictation::hotkey::Hotkeys> hotkeys = dictation::hotkey::Hotkeys::create();
  Desktop() {
    if (!desktop.start(KEYS_SOURCE_DIR, &error)) return;
    auto ids =
        hotkeys->start("Ctrl+Win", "Ctrl+Win+Space", false, [](dictation::state_machine::Event e) {
          std::lock_guard lock(g_mutex);
          g_events.emplace_back(e, Clock::now());
          g_cv.notify_all();
        });
    if (!ids || !keys_test::wait_until([] { return native::x11::keytap_fence_window() != 0; })) {
      error = "the key tap was not installed";
      return;
    }
    if (!target.open(KEYS_X_CLIENT, desktop.dir(), "bench-target")) error = "no typing target";
  }
};

Desktop& desktop() {
  static Desktop d;
  return d;
}

void BM_TypingThroughput(benchmark::State& state, std::string text) {
  auto& d = desktop();
  if (!d.error.empty()) return state.SkipWithError(d.error.c_str());
  std::size_t chars = 0;
  for (char c : text) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  std::string expected = d.target.text();
  for (auto _ : state) {
    const auto start = Clock::now();
    auto typed = dictation::typing::type_string(text);
    if (!typed) return state.SkipWithError(typed.error().c_str());
    expected += text;
    if (!keys_test::wait_until([&] { return d.target.text().size() >= expected.size(); }))
      return state.SkipWithError("characters were dropped");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (d.target.text() != expected) return state.SkipWithError("the text arrived changed");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * chars));
  state.counters["chars"] = static_cast<double>(chars);
}

// Waits for the next event and returns when it was sent.
std::optional<Clock::time_point> next_event(dictation::state_machine::Event want) {
  std::unique_lock lock(g_mutex);
  if (!g_cv.wait_for(lock, std::chrono::seconds(5), [] { return !g_events.empty(); }))
    return std::nullopt;
  auto [e, at] = g_events.front();
  g_events.erase(g_events.begin());
  if (e != want) return std::nullopt;
  return at;
}

void key(Display* x, KeySym sym, bool down) {
  XTestFakeKeyEvent(x, XKeysymToKeycode(x, sym), down, CurrentTime);
  XFlush(x);
}

// The last key of the chord is timed: Super for the modifier chord, Space for the key chord
// (which also goes through the synchronous key grab).
void BM_TapToTracker(benchmark::State& state, bool key_chord) {
  auto& d = desktop();
  if (!d.error.empty()) return state.SkipWithError(d.error.c_str());
  Display* x = XOpenDisplay(nullptr);
  if (!x) return state.SkipWithError("no display");
  {
    std::lock_guard lock(g_mutex);
    g_events.clear();
  }
  using E = dictation::state_machine::Event;
  for (auto _ : state) {
    key(x, XK_Control_L, true);
    Clock::time_point sent;
    std::optional<Clock::time_point> got;
    if (key_chord) {
      key(x, XK_Super_L, true);
      if (!next_event(E::CtrlWinPress)) return state.SkipWithError("no CtrlWinPress");
      sent = Clock::now();
      key(x, XK_space, true);
      got = next_event(E::SpacePressWhileCtrlWinHeld);
      key(x, XK_space, false);
    } else {
      sent = Clock::now();
      key(x, XK_Super_L, true);
      got = next_event(E::CtrlWinPress);
    }
    if (!got) return state.SkipWithError("the tracker event did not arrive");
    state.SetIterationTime(std::chrono::duration<double>(*got - sent).count());
    key(x, XK_Super_L, false);
    key(x, XK_Control_L, false);
    if (!next_event(E::CtrlWinRelease)) return state.SkipWithError("no CtrlWinRelease");
  }
  XCloseDisplay(x);
}

const std::string kAscii =
    "The quick brown fox jumps over the lazy dog, then types a short dictated sentence. ";
const std::string kMixed = "Café naïve — 日本語のテキスト, Ünïcödé ß € ñ 한국어 and plain words. ";

BENCHMARK_CAPTURE(BM_TypingThroughput, ascii, kAscii)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TypingThroughput, mixed_unicode, kMixed)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TapToTracker, modifier_chord, false)
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TapToTracker, key_chord_with_grab, true)
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
