// Typing throughput (characters per second into the test client, everything arriving exactly),
// the release of the chord to the last character of a dictation of about 350 characters, a trace
// of where one long dictation's typing spends its time, and tap-to-tracker latency (an XTest key
// event to the dictation event the tracker sends). Figures go to the closing table as times
// (ms per 1,000 characters), so that the table's "at most" aims apply.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <benchmark/benchmark.h>

#include "figures.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "dictation/hotkey.h"
#include "dictation/private_desktop.h"
#include "dictation/typing.h"
#include "dictation/typing_texts.h"
#include "native/linux/x11_fence.h"
#include "native/typing.h"

namespace {

using Clock = std::chrono::steady_clock;

std::mutex g_mutex;
std::condition_variable g_cv;
std::vector<std::pair<dictation::state_machine::Event, Clock::time_point>> g_events;

struct Desktop {
  keys_test::PrivateDesktop desktop;
  keys_test::TargetWindow target;
  native::Typer typer;  // as the application keeps it: spare keys stay bound between dictations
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

std::size_t chars_of(const std::string& text) {
  std::size_t chars = 0;
  for (char c : text) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return chars;
}

// Waits (polling each millisecond) until the target holds `size` bytes of text; the time it did.
std::optional<Clock::time_point> arrived(const keys_test::TargetWindow& target, std::size_t size) {
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < end) {
    if (target.text().size() >= size) return Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::nullopt;
}

void record(const std::string& name, double value, const char* unit, double aim) {
  bench_figures::record(name, value, unit, aim, "bench_keys");
}

using bench_figures::median;

void print_trace(const char* what, const native::TypingTrace& t) {
  std::printf(
      "trace %s: %u chars (%u on the keyboard map, %u on spare keys) in %.1f ms: open and read "
      "the map %.1f ms, key-state checks %.1f ms, %u mapping requests in %u batch(es) with their "
      "waits "
      "%.1f ms, sending %.1f ms; %u round trips\n",
      what, t.chars, t.keymap_chars, t.spare_chars, t.total_ms, t.open_ms, t.key_wait_ms,
      t.mapping_changes, t.rebinds, t.settle_ms, t.send_ms, t.round_trips);
  std::fflush(stdout);
}

// Characters per second from the call to the last character's arrival in the client. The first
// iteration binds the spare keys; the later ones find them bound, as a later dictation does.
void BM_TypingThroughput(benchmark::State& state, std::string text, std::string figure,
                         double aim_ms_per_1000) {
  auto& d = desktop();
  if (!d.error.empty()) return state.SkipWithError(d.error.c_str());
  const std::size_t chars = chars_of(text);
  std::string expected = d.target.text();
  std::vector<double> per_1000;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto typed = d.typer.type(text);
    if (!typed) return state.SkipWithError(typed.error().c_str());
    expected += text;
    const auto end = arrived(d.target, expected.size());
    if (!end) return state.SkipWithError("characters were dropped");
    const double s = std::chrono::duration<double>(*end - start).count();
    state.SetIterationTime(s);
    per_1000.push_back(s * 1e6 / static_cast<double>(chars));
    if (d.target.text() != expected) return state.SkipWithError("the text arrived changed");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * chars));
  state.counters["chars"] = static_cast<double>(chars);
  state.counters["chars_per_s_median"] = 1e6 / median(per_1000);
  record(figure, median(per_1000), "ms per 1,000 chars", aim_ms_per_1000);
}

// The release of the push-to-talk chord (both keys up in one go) to the last character of the
// dictation in the client: the tracker's report of the release, then the typing of the text as
// the dictation job types it (the transcription's own time is not part of it).
void BM_ReleaseToLastCharacter(benchmark::State& state, std::string text) {
  auto& d = desktop();
  if (!d.error.empty()) return state.SkipWithError(d.error.c_str());
  Display* x = XOpenDisplay(nullptr);
  if (!x) return state.SkipWithError("no display");
  {
    std::lock_guard lock(g_mutex);
    g_events.clear();
  }
  using E = dictation::state_machine::Event;
  std::string expected = d.target.text();
  std::vector<double> ms;
  native::TypingTrace last_trace;
  for (auto _ : state) {
    key(x, XK_Control_L, true);
    key(x, XK_Super_L, true);
    if (!next_event(E::CtrlWinPress)) return state.SkipWithError("no CtrlWinPress");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a dictation's hold
    const auto released = Clock::now();
    XTestFakeKeyEvent(x, XKeysymToKeycode(x, XK_Super_L), False, CurrentTime);
    XTestFakeKeyEvent(x, XKeysymToKeycode(x, XK_Control_L), False, CurrentTime);
    XFlush(x);
    if (!next_event(E::CtrlWinRelease)) return state.SkipWithError("no CtrlWinRelease");
    native::TypingTrace trace;
    auto typed = d.typer.type(text, &trace);
    if (!typed) return state.SkipWithError(typed.error().c_str());
    expected += text;
    const auto end = arrived(d.target, expected.size());
    if (!end) return state.SkipWithError("characters were dropped");
    const double s = std::chrono::duration<double>(*end - released).count();
    state.SetIterationTime(s);
    ms.push_back(s * 1e3);
    if (d.target.text() != expected) return state.SkipWithError("the text arrived changed");
    if (ms.size() == 1) print_trace("first dictation", trace);
    last_trace = trace;
  }
  print_trace("later dictation", last_trace);
  XCloseDisplay(x);
  state.counters["chars"] = static_cast<double>(chars_of(text));
  state.counters["median_ms"] = median(ms);
  record("release of the chord to the last of " + std::to_string(chars_of(text)) +
             " dictated characters (median of " + std::to_string(ms.size()) + ")",
         median(ms), "ms", 1000);
}

// Where the time of one long dictation goes, typed after the spare keys were given to other
// keysyms: its batch of bindings, the key checks and the sending.
void BM_TypingTrace(benchmark::State& state) {
  auto& d = desktop();
  if (!d.error.empty()) return state.SkipWithError(d.error.c_str());
  std::string expected = d.target.text();
  for (auto _ : state) {
    for (const std::string* text :
         {&keys_test::kFrench, &keys_test::kGerman, &keys_test::kLithuanian, &keys_test::kMixed}) {
      native::TypingTrace trace;
      const auto start = Clock::now();
      auto typed = d.typer.type(*text, &trace);
      if (!typed) return state.SkipWithError(typed.error().c_str());
      expected += *text;
      const auto end = arrived(d.target, expected.size());
      if (!end || d.target.text() != expected)
        return state.SkipWithError("the text arrived changed");
      state.SetIterationTime(std::chrono::duration<double>(*end - start).count());
      const std::string what =
          std::to_string(chars_of(*text)) + " chars, " +
          std::to_string(std::chrono::duration<double, std::milli>(*end - start).count()) +
          " ms to the last arrival";
      print_trace(what.c_str(), trace);
    }
  }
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
const std::string kMixedShort =
    "Café naïve — 日本語のテキスト, Ünïcödé ß € ñ 한국어 and plain words. ";

BENCHMARK_CAPTURE(BM_TypingThroughput, ascii, kAscii, "typing ASCII into an X client", 1000.0)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TypingThroughput, mixed_unicode, kMixedShort,
                  "typing mixed text (accents, CJK) into an X client", 2000.0)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TypingThroughput, mixed_dictation, keys_test::kMixed,
                  "typing a mixed dictation (accents, symbols, emoji) into an X client", 2000.0)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReleaseToLastCharacter, french_350, keys_test::kFrench)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypingTrace)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TapToTracker, modifier_chord, false)
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TapToTracker, key_chord_with_grab, true)
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
