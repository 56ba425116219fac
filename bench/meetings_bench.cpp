// Meeting store costs: `meetings::list` over 200 meetings of 1,000 segments each (it runs on
// every cmd_list_meetings and every GET /meetings of the extension bridge; aim: under 200 ms
// when every file changed, what the first list after a start costs when none did since the
// last run, and what a list costs when none did),
// `meetings::save` of one of them (file flushed to disk), and `notes::truncate_middle` of a 1 MB
// transcript, and the reading of one meeting file into a tree: jsonio's positioned tree, which
// the meeting records decode, beside jsonio's ordered document.
#include <benchmark/benchmark.h>

#include <chrono>

#include "core/json_tree.h"
#include "core/jsonio.h"
#include "meetings/notes.h"
#include "meetings/store.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// About 20 seconds of speech per segment, alternating between the two channels.
meetings::Meeting long_meeting(int n) {
  meetings::Meeting m;
  m.id = "20250301-1000" + std::to_string(10 + n % 90) + "-" + std::to_string(n);
  m.started_at_ms = 1740823200000ULL + static_cast<std::uint64_t>(n) * 3600000ULL;
  m.duration_ms = 20000ULL * 1000;
  m.language = "en";
  for (int i = 0; i < 1000; ++i) {
    m.segments.push_back({static_cast<std::uint64_t>(i) * 20000, i % 2 ? "you" : "others",
                          "So the next thing on the list is the rollout plan for the second "
                          "quarter, and I think we should start with the pilot customers first " +
                              std::to_string(i)});
  }
  meetings::MeetingNotes notes;
  notes.title = "Quarterly planning";
  notes.tldr = "The rollout starts with the pilot customers.";
  notes.key_topics = {{"Rollout", {"pilot first", "then everyone"}}};
  notes.action_items = {"You: send the agenda"};
  m.notes = notes;
  return m;
}

struct Folder {
  support::TempDir tmp;
  fs::path dir = tmp.path() / "meetings";
  Folder() {
    for (int n = 0; n < 200; ++n) meetings::save(dir, long_meeting(n));
  }
  // Gives every file a modification time `age` back: a new stamp for each file.
  void age_files(std::chrono::seconds age) const {
    const auto when = fs::file_time_type::clock::now() - age;
    for (const auto& e : fs::directory_iterator(dir)) fs::last_write_time(e.path(), when);
  }
};

void list_all(benchmark::State& state, const Folder& folder) {
  auto rows = meetings::list(folder.dir);
  if (rows.size() != 200) state.SkipWithError("not every meeting listed");
  benchmark::DoNotOptimize(rows);
}

// Every file changed since the last list: each one is read in full.
void BM_ListMeetings_AllChanged(benchmark::State& state) {
  static Folder folder;
  std::uint64_t bytes = 0;
  for (const auto& e : fs::directory_iterator(folder.dir)) bytes += e.file_size();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    folder.age_files(std::chrono::hours(1) + std::chrono::seconds(++round));
    state.ResumeTiming();
    list_all(state, folder);
  }
  state.counters["files_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_ListMeetings_AllChanged)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Nothing changed since the last list (the usual case): only the files' stamps are read.
void BM_ListMeetings_Unchanged(benchmark::State& state) {
  static Folder folder;
  folder.age_files(std::chrono::hours(1));
  list_all(state, folder);
  for (auto _ : state) list_all(state, folder);
}
BENCHMARK(BM_ListMeetings_Unchanged)->Unit(benchmark::kMillisecond);

// The first list after a start, nothing changed since the last run: the folder's index file
// has every row. A renamed folder is one this process has not listed yet.
void BM_ListMeetings_FirstAfterStart(benchmark::State& state) {
  static Folder folder;
  folder.age_files(std::chrono::hours(1));
  list_all(state, folder);
  const fs::path original = folder.dir;
  static int round = 0;  // every name new to the process, over all runs of this benchmark
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path next = folder.tmp.path() / ("start" + std::to_string(++round));
    fs::rename(folder.dir, next);
    folder.dir = next;
    state.ResumeTiming();
    list_all(state, folder);
  }
  fs::rename(folder.dir, original);
  folder.dir = original;
}
BENCHMARK(BM_ListMeetings_FirstAfterStart)->Unit(benchmark::kMillisecond);

void BM_SaveMeeting(benchmark::State& state) {
  support::TempDir tmp;
  const auto m = long_meeting(1);
  for (auto _ : state) {
    if (!meetings::save(tmp.path(), m)) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_SaveMeeting)->Unit(benchmark::kMillisecond);

// One meeting file's text read into a tree: the positioned tree, then the ordered document.
void BM_ReadMeetingFile_Tree(benchmark::State& state) {
  const std::string text = meetings::to_file_text(long_meeting(2));
  for (auto _ : state) {
    auto doc = jsonio::tree::parse(text);
    if (doc.fault()) state.SkipWithError("not read");
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadMeetingFile_Tree)->Unit(benchmark::kMicrosecond);

void BM_ReadMeetingFile_Document(benchmark::State& state) {
  const std::string text = meetings::to_file_text(long_meeting(2));
  for (auto _ : state) {
    auto doc = jsonio::parse_document(text);
    if (doc.syntax || doc.duplicate) state.SkipWithError("not read");
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadMeetingFile_Document)->Unit(benchmark::kMicrosecond);

void BM_TruncateMiddle1MB(benchmark::State& state) {
  std::string transcript;
  while (transcript.size() < 1000000) transcript += "Others: we will ship the pilot \u2014 ačiū.\n";
  for (auto _ : state) {
    benchmark::DoNotOptimize(meetings::notes::truncate_middle(
        transcript, meetings::notes::kTranscriptLimit, meetings::notes::kHeadBytes));
  }
}
BENCHMARK(BM_TruncateMiddle1MB)->Unit(benchmark::kMicrosecond);

}  // namespace
