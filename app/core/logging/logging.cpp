/*
 * Connects the free logging functions to one process-wide pipeline and passes accepted lines to
 * its outputs. Until init has published that pipeline in g_pipeline, write filters and writes on
 * the calling thread to standard error; afterwards it formats there and leaves the output to the
 * writer threads. The pointer is set once and not reset, so readers load it without taking the
 * init lock.
 */
#include "core/logging.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>

#include "core/fileio.h"
#include "core/logging/pipeline.h"

namespace logging {

Field text(std::string_view name, std::string_view value) {
  return {std::string(name), std::string(value), true};
}
Field display(std::string_view name, std::string_view value) {
  return {std::string(name), std::string(value), false};
}
Field display(std::string_view name, long long value) {
  return {std::string(name), std::to_string(value), false};
}
Field debug(std::string_view name, std::string_view value) {
  return {std::string(name), std::string(value), false};
}

Pipeline::Pipeline(Filter filter, std::vector<std::unique_ptr<Sink>> sinks, std::size_t capacity,
                   Clock clock)
    : filter_(std::move(filter)), clock_(std::move(clock)) {
  // An empty std::function would throw when called, so the system clock takes its place.
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
  for (auto& sink : sinks)
    writers_.push_back(std::make_unique<AsyncWriter>(std::move(sink), capacity));
}

Pipeline::~Pipeline() = default;

void Pipeline::write(Level level, std::string_view target, std::string_view message,
                     std::span<const Field> fields) {
  // Refused events are dropped before the clock is read or a string is built.
  if (!filter_.enabled(level, target)) return;
  const auto when = clock_();
  std::string line = format_line(when, level, target, message, fields);
  for (std::size_t i = 0; i < writers_.size(); ++i) {
    // The last writer takes the string itself and the earlier ones get copies: with two outputs
    // one copy is made.
    writers_[i]->push(when, i + 1 == writers_.size() ? std::move(line) : line);
  }
}

bool Pipeline::flush(std::chrono::milliseconds timeout) {
  bool all = true;
  // flush stands left of `&&` so that it runs for every writer even after one timed out. The
  // timeout applies to each in turn: with two outputs and 1000 ms the call may wait about 2000 ms.
  for (auto& w : writers_) all = w->flush(timeout) && all;
  return all;
}

// `output` counts in the order of the sinks given to the constructor; at() throws for an index
// beyond them.
std::uint64_t Pipeline::dropped(std::size_t output) const {
  return writers_.at(output)->dropped();
}

namespace {

std::mutex g_init_mutex;
std::atomic<Pipeline*> g_pipeline{nullptr};

// Before init: the same filter, written synchronously to standard error.
// Never destroyed, as the pipeline: any thread may ask until the process ends.
const Filter& early_filter() {
  static const Filter& filter = *std::make_unique<Filter>(Filter::from_environment()).release();
  return filter;
}

void write_early(std::string_view line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  (void)fileio::write_all(STDERR_FILENO, line);
}

}  // namespace

void init(const std::filesystem::path& log_dir) {
  std::lock_guard lock(g_init_mutex);
  // A second call returns here, whatever directory it names.
  if (g_pipeline.load() != nullptr) return;
  (void)fileio::create_private_dirs(log_dir);  // a failure shows as a log file that cannot open
  std::vector<std::unique_ptr<Sink>> sinks;
  sinks.push_back(make_stderr_sink());
  sinks.push_back(make_daily_file_sink(log_dir));
  auto pipeline = std::make_unique<Pipeline>(Filter::from_environment(), std::move(sinks));
  // Never destroyed: any thread may log until the process ends. Queued lines get one second to
  // reach the outputs at exit.
  g_pipeline.store(pipeline.release());
  std::atexit([] { flush(std::chrono::milliseconds(1000)); });
}

bool enabled(Level level, std::string_view target) {
  if (Pipeline* p = g_pipeline.load(std::memory_order_acquire)) return p->enabled(level, target);
  return early_filter().enabled(level, target);
}

std::optional<Level> max_level() {
  if (Pipeline* p = g_pipeline.load(std::memory_order_acquire)) return p->filter().max_level();
  return early_filter().max_level();
}

void write(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields) {
  const std::span<const Field> span(fields.begin(), fields.size());
  if (Pipeline* p = g_pipeline.load(std::memory_order_acquire)) {
    p->write(level, target, message, span);
    return;
  }
  if (!early_filter().enabled(level, target)) return;
  write_early(format_line(std::chrono::system_clock::now(), level, target, message, span));
}

bool flush(std::chrono::milliseconds timeout) {
  if (Pipeline* p = g_pipeline.load(std::memory_order_acquire)) return p->flush(timeout);
  // Early lines are written before write returns, so nothing is waiting.
  return true;
}

}  // namespace logging
