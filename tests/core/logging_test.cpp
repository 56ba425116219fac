/*
 * Tests logging from single lines up to files on disk. A call to Pipeline::write is checked
 * against the filter, stamped by a clock, formatted and queued; a writer thread then hands the
 * line to the sinks. The tests swap in a fixed clock and a sink that can be stalled, which makes
 * times, drops and timeouts repeatable. Because writing happens on another thread, a test flushes
 * or destroys the pipeline before it looks at the output.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/logging.h"
#include "core/logging/pipeline.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono;
using logging::Level;

// The fields are added to a sys_days date, so they are read as UTC whatever the machine's time
// zone.
system_clock::time_point at(int y, unsigned mo, unsigned d, int h, int mi, int s, long long us) {
  return system_clock::time_point(sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s} +
                                  microseconds{us});
}

const system_clock::time_point kFixed = at(2026, 12, 15, 21, 39, 47, 123456);

// Collects lines; can be stalled to model an output that does not keep up.
struct Collected {
  // Guards the members below, which the writer thread and the test share. Tests read lines without
  // it, but only after a successful flush(), when nothing is left to write.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<system_clock::time_point, std::string>> lines;
  // Tests set this before they construct the pipeline, so even the first line is held back.
  bool stalled = false;
  bool entered = false;  // the writer thread is inside write()

  // The flag changes under the lock, so a writer about to wait cannot miss the wake-up.
  void release() {
    std::lock_guard lock(mutex);
    stalled = false;
    cv.notify_all();
  }
};

class CollectSink final : public logging::Sink {
 public:
  explicit CollectSink(Collected& c) : c_(c) {}
  // Runs on the writer thread and blocks there while stalled. The line is copied, since a
  // string_view does not own its bytes.
  void write(system_clock::time_point when, std::string_view line) override {
    std::unique_lock lock(c_.mutex);
    c_.entered = true;
    c_.cv.notify_all();
    // Waiting gives up the mutex, which lets release() take it. The predicate covers spurious
    // wake-ups and the case where nothing is stalled.
    c_.cv.wait(lock, [&] { return !c_.stalled; });
    c_.lines.emplace_back(when, std::string(line));
  }

 private:
  // Only a reference, so the Collected has to outlive the pipeline. Tests declare it first, as
  // destroying a pipeline still writes queued lines.
  Collected& c_;
};

// Filled with push_back because a unique_ptr cannot be copied out of an initializer list.
std::vector<std::unique_ptr<logging::Sink>> one_sink(Collected& c) {
  std::vector<std::unique_ptr<logging::Sink>> sinks;
  sinks.push_back(std::make_unique<CollectSink>(c));
  return sinks;
}

struct FormatCase {
  const char* name;
  Level level;
  const char* target;
  const char* message;
  std::vector<logging::Field> fields;
  const char* expected;
};

class FormatLine : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatLine, WritesExactBytes) {
  const auto& c = GetParam();
  EXPECT_EQ(logging::format_line(kFixed, c.level, c.target, c.message, c.fields), c.expected);
}

// Levels are right-aligned to five characters, so INFO and WARN follow two spaces and the other
// three follow one. Values from text() are quoted and escaped; those from display() and debug()
// stay bare, yet line breaks and control characters are escaped in them too. U+009B counts as a
// control character because terminals may read it as ESC [. Its literal is split before "1m",
// since the hex escape would otherwise swallow the 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatLine,
    ::testing::Values(
        FormatCase{"info_fields",
                   Level::Info,
                   "quorbin::auth",
                   "message",
                   {logging::text("name", "text"), logging::display("n", 3)},
                   "2026-12-15T21:39:47.123456Z  INFO quorbin::auth: message name=\"text\" n=3\n"},
        FormatCase{"trace",
                   Level::Trace,
                   "quorbin",
                   "m",
                   {},
                   "2026-12-15T21:39:47.123456Z TRACE quorbin: m\n"},
        FormatCase{"debug",
                   Level::Debug,
                   "quorbin",
                   "m",
                   {},
                   "2026-12-15T21:39:47.123456Z DEBUG quorbin: m\n"},
        FormatCase{"warn",
                   Level::Warn,
                   "quorbin",
                   "m",
                   {},
                   "2026-12-15T21:39:47.123456Z  WARN quorbin: m\n"},
        FormatCase{"error",
                   Level::Error,
                   "hyper::client",
                   "m",
                   {},
                   "2026-12-15T21:39:47.123456Z ERROR hyper::client: m\n"},
        FormatCase{"text_escaping",
                   Level::Info,
                   "quorbin",
                   "m",
                   {logging::text("q", "say \"hi\"\\ now\nnext\ttab")},
                   "2026-12-15T21:39:47.123456Z  INFO quorbin: m q=\"say \\\"hi\\\"\\\\ "
                   "now\\nnext\\ttab\"\n"},
        FormatCase{"display_unquoted",
                   Level::Info,
                   "quorbin",
                   "state transition",
                   {logging::display("state", "Idle"), logging::debug("e", "Os { code: 2 }"),
                    logging::display("n", -7)},
                   "2026-12-15T21:39:47.123456Z  INFO quorbin: state transition state=Idle "
                   "e=Os { code: 2 } n=-7\n"},
        FormatCase{"display_line_break_cannot_forge_a_line",
                   Level::Info,
                   "quorbin",
                   "a\nb",
                   {logging::display("d", "x\r\n2026-01-01T00:00:00.000000Z ERROR fake")},
                   "2026-12-15T21:39:47.123456Z  INFO quorbin: a\\nb "
                   "d=x\\r\\n2026-01-01T00:00:00.000000Z ERROR fake\n"},
        FormatCase{"escape_codes_never_raw",
                   Level::Warn,
                   "quorbin",
                   "\x1b[31mred",
                   {logging::text("t", "\x1b[0m"), logging::display("c1",
                                                                    "\xc2\x9b"
                                                                    "1m")},
                   "2026-12-15T21:39:47.123456Z  WARN quorbin: \\u{1b}[31mred t=\"\\u{1b}[0m\" "
                   "c1=\\u{9b}1m\n"},
        FormatCase{"utf8_kept",
                   Level::Info,
                   "quorbin",
                   "héllo — ok",
                   {logging::text("w", "Straße")},
                   "2026-12-15T21:39:47.123456Z  INFO quorbin: héllo — ok w=\"Straße\"\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Can share the fixture's name because the parameterised suite is registered as Cases/FormatLine.
// Six microseconds have to appear as .000006, with the leading zeros kept.
TEST(FormatLine, TimeStampHasSixFractionalDigitsInUtc) {
  EXPECT_EQ(logging::format_line(at(2027, 1, 2, 3, 4, 5, 6), Level::Info, "quorbin", "m", {}),
            "2027-01-02T03:04:05.000006Z  INFO quorbin: m\n");
  // Sub-microsecond parts are cut, not rounded.
  EXPECT_EQ(logging::format_line(at(2027, 1, 2, 3, 4, 5, 999999) + nanoseconds{999}, Level::Info,
                                 "quorbin", "m", {}),
            "2027-01-02T03:04:05.999999Z  INFO quorbin: m\n");
}

struct FilterCase {
  const char* spec;  // nullptr: the default filter
  Level level;
  const char* target;
  bool passes;
};

class FilterTable : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterTable, DecidesByMostSpecificTarget) {
  const auto& c = GetParam();
  // parse() returns an optional and default_filter() a plain Filter; the conditional turns both
  // into an optional, so one check serves both.
  auto filter = c.spec ? logging::Filter::parse(c.spec) : logging::Filter::default_filter();
  ASSERT_TRUE(filter.has_value()) << c.spec;
  EXPECT_EQ(filter->enabled(c.level, c.target), c.passes)
      << (c.spec ? c.spec : "default") << " " << c.target << " " << static_cast<int>(c.level);
}

// The longest matching target decides, wherever it stands in the text: with
// quorbin=info,quorbin::auth=error a Warn passes for quorbin::history but not for quorbin::auth. A
// bare level covers targets that no directive matches; without one they are off, as hyper is under
// quorbin=debug. Level names ignore letter case, and spaces around the parts are dropped. The
// default passes Debug for quorbin and its children and Warn for the rest.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilterTable,
    ::testing::Values(
        FilterCase{nullptr, Level::Debug, "quorbin", true},
        FilterCase{nullptr, Level::Trace, "quorbin", false},
        FilterCase{nullptr, Level::Debug, "quorbin::auth", true},
        FilterCase{nullptr, Level::Info, "quorbin::orchestrator", true},
        FilterCase{nullptr, Level::Info, "hyper::client", false},
        FilterCase{nullptr, Level::Warn, "hyper::client", true},
        FilterCase{nullptr, Level::Error, "reqwest", true},
        FilterCase{"info", Level::Info, "quorbin", true},
        FilterCase{"info", Level::Debug, "quorbin", false},
        FilterCase{"info", Level::Info, "other", true},
        FilterCase{"quorbin::auth=trace,warn", Level::Trace, "quorbin::auth", true},
        FilterCase{"quorbin::auth=trace,warn", Level::Info, "quorbin::ipc", false},
        FilterCase{"quorbin::auth=trace,warn", Level::Warn, "quorbin::ipc", true},
        FilterCase{"quorbin=info,quorbin::auth=error", Level::Warn, "quorbin::auth", false},
        FilterCase{"quorbin=info,quorbin::auth=error", Level::Warn, "quorbin::history", true},
        FilterCase{"quorbin=debug", Level::Error, "hyper", false},
        FilterCase{"quorbin=DEBUG,Warn", Level::Debug, "quorbin", true},
        // Targets compare exactly, letter case included.
        FilterCase{"QUORBIN=trace,error", Level::Warn, "quorbin", false},
        FilterCase{"off", Level::Error, "quorbin", false},
        FilterCase{"error,quorbin=off", Level::Error, "quorbin::auth", false},
        FilterCase{"error,quorbin=off", Level::Error, "hyper", true},
        FilterCase{" quorbin = trace , warn ", Level::Trace, "quorbin", true}));

// One bad directive rejects the whole text: quorbin=debug,verbose fails although its first half is
// valid. Blank text is invalid too, rather than meaning "no directives".
TEST(Filter, InvalidTextsDoNotParse) {
  for (const char* bad : {"quorbin=loud", "loud", "=info", "", ",", " , ", "quorbin=", "a b=info",
                          "quorbin=debug,verbose", "quorbin==debug"}) {
    EXPECT_FALSE(logging::Filter::parse(bad).has_value()) << '"' << bad << '"';
  }
}

TEST(Filter, MaxLevelIsMostVerboseDirective) {
  EXPECT_EQ(logging::Filter::default_filter().max_level(), Level::Debug);
  // A single target's directive is enough to raise the maximum, although all others stop at Warn.
  EXPECT_EQ(logging::Filter::parse("warn,quorbin::auth=trace")->max_level(), Level::Trace);
  EXPECT_EQ(logging::Filter::parse("error")->max_level(), Level::Error);
  // With everything off no level can pass, which is shown by an empty optional.
  EXPECT_EQ(logging::Filter::parse("off")->max_level(), std::nullopt);
}

TEST(Filter, EnvironmentReplacesDefault_OnlyWhenItParses) {
  ::setenv(logging::kFilterVariable, "info", 1);
  auto f = logging::Filter::from_environment();
  EXPECT_TRUE(f.enabled(Level::Info, "hyper"));
  EXPECT_FALSE(f.enabled(Level::Debug, "quorbin"));

  ::setenv(logging::kFilterVariable, "quorbin=loud", 1);
  // The variable is read again on this call. Its bad value brings back the whole default and
  // nothing of the earlier "info", so hyper is refused at Info once more.
  f = logging::Filter::from_environment();
  EXPECT_TRUE(f.enabled(Level::Debug, "quorbin"));  // the default again
  EXPECT_FALSE(f.enabled(Level::Info, "hyper"));

  ::unsetenv(logging::kFilterVariable);
  f = logging::Filter::from_environment();
  EXPECT_TRUE(f.enabled(Level::Debug, "quorbin::auth"));
  EXPECT_FALSE(f.enabled(Level::Trace, "quorbin::auth"));
}

TEST(Pipeline, WritesOnlyWhatTheFilterPasses_ToEveryOutput) {
  Collected a, b;
  std::vector<std::unique_ptr<logging::Sink>> sinks;
  sinks.push_back(std::make_unique<CollectSink>(a));
  sinks.push_back(std::make_unique<CollectSink>(b));
  // The fixed clock makes the full line, time included, comparable as one string.
  logging::Pipeline p(logging::Filter::default_filter(), std::move(sinks), 100,
                      [] { return kFixed; });
  const logging::Field f[] = {logging::text("k", "v")};
  p.write(Level::Info, "quorbin::auth", "signed in", f);
  p.write(Level::Info, "hyper", "refused", {});
  p.write(Level::Trace, "quorbin", "refused", {});
  ASSERT_TRUE(p.flush());
  for (Collected* c : {&a, &b}) {
    ASSERT_EQ(c->lines.size(), 1u);
    EXPECT_EQ(c->lines[0].second,
              "2026-12-15T21:39:47.123456Z  INFO quorbin::auth: signed in k=\"v\"\n");
    // The sink receives the event time separately, and it has to match the time printed in the
    // line.
    EXPECT_EQ(c->lines[0].first, kFixed);
  }
}

TEST(Pipeline, FullQueueDropsLines_WhenOutputStalls) {
  Collected c;
  // Set before the pipeline exists; otherwise the writer thread could empty part of the queue and
  // the number of drops would vary.
  c.stalled = true;
  logging::Pipeline p(logging::Filter::default_filter(), one_sink(c), 10);
  constexpr int kLines = 1000;
  // Every call returns although the output writes nothing: the caller never waits.
  for (int i = 0; i < kLines; ++i)
    p.write(Level::Info, "quorbin", "line", {logging::display("i", i)});
  const auto dropped = p.dropped(0);
  // Ten lines are pending (one of them may already be held by the stalled thread).
  EXPECT_EQ(dropped, static_cast<std::uint64_t>(kLines - 10));
  // Has to come before flush(), which cannot succeed while the writer is held in the sink.
  c.release();
  ASSERT_TRUE(p.flush());
  EXPECT_EQ(c.lines.size(), kLines - dropped);
  // The lines that made it are the first ones, in order.
  for (std::size_t i = 0; i < c.lines.size(); ++i) {
    // The leading space and the line break pin the whole number, so i=1 cannot match a line for
    // i=10.
    EXPECT_NE(c.lines[i].second.find(" i=" + std::to_string(i) + "\n"), std::string::npos);
  }
  // Once drained, the queue accepts lines again.
  p.write(Level::Info, "quorbin", "after", {});
  ASSERT_TRUE(p.flush());
  // The count is a running total: draining the queue does not reset it, and the new line adds
  // nothing.
  EXPECT_EQ(p.dropped(0), dropped);
}

// One line more than the default capacity is written to a stalled sink, so exactly one must be
// dropped. The line already handed to the sink still counts as pending.
TEST(Pipeline, DefaultQueueHolds128000Lines) {
  Collected c;
  c.stalled = true;
  logging::Pipeline p(logging::Filter::default_filter(), one_sink(c));
  for (int i = 0; i < 128'001; ++i) p.write(Level::Info, "quorbin", "x", {});
  EXPECT_EQ(p.dropped(0), 1u);
  c.release();
  ASSERT_TRUE(p.flush());
  EXPECT_EQ(c.lines.size(), 128'000u);
}

TEST(Pipeline, FlushTimesOut_WhenOutputStalls) {
  Collected c;
  c.stalled = true;
  logging::Pipeline p(logging::Filter::default_filter(), one_sink(c), 10);
  p.write(Level::Info, "quorbin", "stuck", {});
  // The line is held inside the sink, so waiting cannot help and flush() has to give up after 20
  // ms.
  EXPECT_FALSE(p.flush(milliseconds(20)));
  // Also lets p be destroyed: without it the writer thread would still be waiting in write() at
  // the end of the test.
  c.release();
  EXPECT_TRUE(p.flush());
}

using support::TempDir;

// A missing file gives an empty string, so a comparison with expected lines fails instead of
// throwing.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The first two times are one microsecond apart on either side of midnight, so the date must be
// cut from the UTC time without rounding.
TEST(DailyFile, NameIsUtcDate) {
  EXPECT_EQ(logging::daily_file_name(at(2026, 12, 15, 23, 59, 59, 999999)),
            "dictora.log.2026-12-15");
  EXPECT_EQ(logging::daily_file_name(at(2026, 12, 16, 0, 0, 0, 0)), "dictora.log.2026-12-16");
  EXPECT_EQ(logging::daily_file_name(at(2027, 1, 1, 0, 0, 0, 1)), "dictora.log.2027-01-01");
}

TEST(DailyFile, NewFileStartsAtFirstEventAfterUtcMidnight_OldFileKept) {
  TempDir dir;
  // Holds the clock's raw tick count, atomic so the test can move time forward whichever thread
  // reads the clock. It is declared before the pipeline because the clock lambda refers to it.
  std::atomic<system_clock::rep> now{
      at(2026, 12, 15, 23, 59, 59, 999999).time_since_epoch().count()};
  std::vector<std::unique_ptr<logging::Sink>> sinks;
  sinks.push_back(logging::make_daily_file_sink(dir.path()));
  logging::Pipeline p(logging::Filter::default_filter(), std::move(sinks), 100,
                      [&] { return system_clock::time_point(system_clock::duration(now.load())); });
  p.write(Level::Info, "quorbin", "before midnight", {});
  // Changed without a flush in between: the first line must keep the time of its write() call,
  // even if the writer thread gets to it only after the date has moved on.
  now = at(2026, 12, 16, 0, 0, 0, 0).time_since_epoch().count();
  p.write(Level::Warn, "quorbin", "after midnight", {});
  p.write(Level::Info, "quorbin", "still the new day", {});
  ASSERT_TRUE(p.flush());
  EXPECT_EQ(slurp(dir.path() / "dictora.log.2026-12-15"),
            "2026-12-15T23:59:59.999999Z  INFO quorbin: before midnight\n");
  EXPECT_EQ(slurp(dir.path() / "dictora.log.2026-12-16"),
            "2026-12-16T00:00:00.000000Z  WARN quorbin: after midnight\n"
            "2026-12-16T00:00:00.000000Z  INFO quorbin: still the new day\n");
  // Exactly two files: the change of day neither renames the old one nor leaves an extra one
  // behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

TEST(DailyFile, AppendsToTodaysFile_WhenReopened) {
  TempDir dir;
  const auto t = at(2026, 12, 15, 8, 0, 0, 0);
  // Each pass builds and destroys its own pipeline, so the second sink opens a file that already
  // has content. Truncating it on opening would lose "first run".
  for (const char* msg : {"first run", "second run"}) {
    std::vector<std::unique_ptr<logging::Sink>> sinks;
    sinks.push_back(logging::make_daily_file_sink(dir.path()));
    logging::Pipeline p(logging::Filter::default_filter(), std::move(sinks), 100,
                        [&] { return t; });
    p.write(Level::Info, "quorbin", msg, {});
  }  // destruction writes what is queued
  EXPECT_EQ(slurp(dir.path() / "dictora.log.2026-12-15"),
            "2026-12-15T08:00:00.000000Z  INFO quorbin: first run\n"
            "2026-12-15T08:00:00.000000Z  INFO quorbin: second run\n");
}

TEST(DailyFile, LinesAreLost_WhenDirectoryMissing_AndCallerUnaffected) {
  TempDir dir;
  std::vector<std::unique_ptr<logging::Sink>> sinks;
  sinks.push_back(logging::make_daily_file_sink(dir.path() / "absent"));
  logging::Pipeline p(logging::Filter::default_filter(), std::move(sinks), 100,
                      [] { return kFixed; });
  p.write(Level::Info, "quorbin", "nowhere", {});
  // A flush means that the queue has been worked off, not that the bytes were stored, so it
  // succeeds here although the line is lost.
  EXPECT_TRUE(p.flush());
  // The sink does not create its directory; in the process-wide pipeline that is done by
  // logging::init.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "absent"));
}

TEST(Output, NeverContainsEscapeCodes_WhateverTheEnvironment) {
  ::setenv("TERM", "xterm-256color", 1);
  ::setenv("CLICOLOR_FORCE", "1", 1);
  ::unsetenv("NO_COLOR");
  Collected c;
  // The bare "trace" lets all five levels through, so each level's form of the line is checked.
  logging::Pipeline p(logging::Filter::parse("trace").value(), one_sink(c), 100);
  for (Level l : {Level::Trace, Level::Debug, Level::Info, Level::Warn, Level::Error}) {
    p.write(l, "quorbin", "coloured?", {logging::text("t", "\x1b[1m")});
  }
  ASSERT_TRUE(p.flush());
  ASSERT_EQ(c.lines.size(), 5u);
  for (const auto& [when, line] : c.lines) EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
}

}  // namespace
