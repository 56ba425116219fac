// Insights costs: the filler timeline and the vocabulary profile over a full history of 500
// entries of about 100 words, each through the dispatcher's synchronous call as a page makes it,
// and one read-change-write of a summaries.json holding 1,000 summaries.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "account/folders.h"
#include "commands/dispatcher.h"
#include "core/jsonio.h"
#include "history/history.h"
#include "insights/commands.h"
#include "insights/summaries.h"
#include "native/framework.h"
#include "shell/services.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// About 100 words of everyday speech with a few fillers, different for every entry.
std::vector<history::Entry> full_history() {
  // Words listed more than once are drawn more often: "the" fills 4 of the 36 places.
  static const std::vector<std::string> words = {
      "so",     "I",       "think", "we",      "should", "like", "move",     "the",   "meeting",
      "to",     "Tuesday", "um",    "because", "the",    "team", "you",      "know",  "needs",
      "more",   "time",    "for",   "the",     "report", "and",  "actually", "the",   "budget",
      "review", "kind",    "of",    "depends", "on",     "it",   "okay",     "right", "anyway"};
  // The fixed seed gives the same texts on every run, so timings can be compared between runs.
  std::mt19937 rng(7);
  std::vector<history::Entry> entries;
  for (int i = 0; i < 500; ++i) {
    std::string text;
    for (int w = 0; w < 100; ++w) {
      if (w) text += ' ';
      text += words[rng() % words.size()];
      // The suffix joins the word just added, so the entry keeps its 100 words. Entries 3, 53, 103
      // and so on share the suffix "ly3", which spreads each rare form over several entries.
      if (rng() % 9 == 0) text += "ly" + std::to_string(i % 50);  // some rarer words
    }
    history::Entry e;
    // Newest first: ids run from 500 down to 1 and timestamps step back ten minutes an entry,
    // about three and a half days in total.
    e.id = static_cast<std::uint64_t>(500 - i);
    e.timestamp_unix_ms = 1'765'000'000'000ULL - static_cast<std::uint64_t>(i) * 600'000;
    // Must come before the move on the next line, which takes the text away.
    e.word_count = history::word_count(text);
    e.text = std::move(text);
    entries.push_back(std::move(e));
  }
  return entries;
}

// A signed-out application state over that history, and a dispatcher of the insights' rows.
struct Desk {
  // Declared first so that it is destroyed last: the dispatcher and the application go before the
  // folder they were set up over.
  support::TempDir home;
  std::unique_ptr<native::App> app;
  std::shared_ptr<const commands::Dispatcher> dispatcher;

  // The order matters: HOME points into the temporary folder before the application exists, and
  // history.json is in place before the services are made over that folder. A failed step aborts,
  // as no benchmark state is at hand here to report it.
  Desk() {
    ::setenv("HOME", home.path().c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    const auto data = home.path() / ".local/share/com.quorbin.app";
    history::Persisted p;
    p.entries = full_history();
    // One past the highest id in use, here 501.
    p.next_id = p.entries.size() + 1;
    const auto file = account::folders::dir_for(data, std::nullopt) / "history.json";
    std::filesystem::create_directories(file.parent_path());
    // The temporary stream closes at the end of this statement, so the whole text has left its
    // buffer before anything reads the file.
    std::ofstream(file) << history::to_file_text(p);
    char name[] = "bench_insights";
    char* argv[] = {name, nullptr};
    auto created = native::App::create(1, argv);
    if (!created) std::abort();
    app = std::move(*created);
    const auto services = shell::make_services(data / "settings.json");
    auto d = commands::Dispatcher::create(
        {insights::command_rows(std::make_shared<const insights::Service>(
            insights::service_for(services.account, services.history)))});
    if (!d) std::abort();
    dispatcher = *d;
  }

  // One synchronous call as a page makes it; the answer's size.
  std::size_t call(const std::string& command) {
    std::size_t size = 0;
    // The callback writes to a local by reference, which holds only because the answer arrives
    // before dispatch returns; a command that answers later must not be measured this way. An
    // error answer gives size 0.
    native::Responder responder([&](native::Answer a) { size = a ? a->dump().size() : 0; });
    if (!dispatcher->dispatch(*app, command, "{}", responder)) std::abort();
    return size;
  }
};

// Built on first use and shared by both command benchmarks, so the costly setup happens once, even
// though the library may call a benchmark function several times to settle its iteration count.
Desk& desk() {
  static Desk d;
  return d;
}

void BM_Command(benchmark::State& state, const char* command) {
  auto& d = desk();
  std::size_t bytes = 0;
  for (auto _ : state) bytes = d.call(command);
  // An error answer has size 0 and lands here, so a failing command is not reported as a fast one.
  // The size checked is that of the last call.
  if (bytes < 100) state.SkipWithError("no answer");
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK_CAPTURE(BM_Command, filler_timeline, "cmd_filler_timeline")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Command, vocabulary, "cmd_vocabulary")->Unit(benchmark::kMillisecond);

void BM_SummariesReadWrite(benchmark::State& state) {
  support::TempDir dir;
  const auto path = dir.path() / "summaries.json";
  insights::summarize::Cache cache;
  for (int i = 0; i < 1000; ++i) {
    cache.days["day-" + std::to_string(i)] = insights::summarize::DaySummary{
        static_cast<std::uint64_t>(i), std::string(400, 'x') + std::to_string(i), 1765000000};
  }
  // Once an error is set before the loop, the range-for runs no iterations, so no early return is
  // needed.
  if (!insights::summarize::write_cache(path, cache)) state.SkipWithError("cannot write the cache");
  int n = 0;
  for (auto _ : state) {
    // The index wraps at 1000, so call 1000 writes day-0 again. Every store replaces an existing
    // day and the file stays at 1,000 summaries however long the run.
    auto stored =
        insights::summarize::store_summary(path, "day-" + std::to_string(n++ % 1000),
                                           insights::summarize::DaySummary{1, "new text", 1});
    if (!stored) state.SkipWithError("store failed");
  }
}
BENCHMARK(BM_SummariesReadWrite)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
