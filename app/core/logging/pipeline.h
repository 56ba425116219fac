// The parts of the logging pipeline: the filter, the line format, the outputs (sinks) with their
// lossy writer threads, and the pipeline that ties them together. The global functions of
// logging.h use one process-wide Pipeline; tests build their own instances.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/logging.h"

namespace logging {

// Lines each output may hold before further lines are dropped.
inline constexpr std::size_t kQueueCapacity = 128'000;

// "quorbin=debug,warn": quorbin targets from DEBUG up, everything else from WARN up.
inline constexpr std::string_view kDefaultFilter = "quorbin=debug,warn";

// The environment variable whose value replaces the default filter when it parses.
inline constexpr const char* kFilterVariable = "DICTORA_LOG";

// Comma-separated directives "target=level" or a bare level (trace, debug, info, warn, error,
// off; any letter case). The directive with the longest target that prefixes the event's target
// decides; a bare level covers every target; with no bare level other targets are off.
class Filter {
 public:
  static std::optional<Filter> parse(std::string_view spec);
  static Filter default_filter();
  // The variable's filter when it is set and parses, else the default.
  static Filter from_environment();

  bool enabled(Level level, std::string_view target) const;
  // The most verbose level that passes for some target; nullopt when everything is off.
  std::optional<Level> max_level() const;

 private:
  struct Directive {
    std::string target;  // empty: every target
    int threshold;       // lowest passing level; 5 = off
  };
  std::vector<Directive> directives_;  // longest target first
  int most_verbose_ = 5;               // lowest threshold of all directives (fast refusal)
};

using Clock = std::function<std::chrono::system_clock::time_point()>;

// One line with its trailing newline:
//   2026-12-15T21:39:47.123456Z  INFO quorbin::auth: message name="text" n=3
std::string format_line(std::chrono::system_clock::time_point when, Level level,
                        std::string_view target, std::string_view message,
                        std::span<const Field> fields);

// "dictora.log.YYYY-MM-DD" for the UTC date of `when`.
std::string daily_file_name(std::chrono::system_clock::time_point when);

// One output. Called only from that output's writer thread.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(std::chrono::system_clock::time_point when, std::string_view line) = 0;
};

std::unique_ptr<Sink> make_stderr_sink();
// Appends to "dictora.log.<UTC date of the event>" in `dir`; a new file starts with the first
// event of a new UTC day. A file that cannot be opened loses its lines; the next line retries.
std::unique_ptr<Sink> make_daily_file_sink(std::filesystem::path dir);

// A sink with a writer thread of its own and a bounded queue; a full queue drops the line and
// the caller never waits for the sink.
class AsyncWriter {
 public:
  AsyncWriter(std::unique_ptr<Sink> sink, std::size_t capacity);
  ~AsyncWriter();  // writes what is queued, then stops the thread
  AsyncWriter(const AsyncWriter&) = delete;
  AsyncWriter& operator=(const AsyncWriter&) = delete;

  // False when the line was dropped because the queue was full.
  bool push(std::chrono::system_clock::time_point when, std::string line);
  // Waits until every line queued before the call has been written; false on timeout.
  bool flush(std::chrono::milliseconds timeout);
  std::uint64_t dropped() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

class Pipeline {
 public:
  Pipeline(Filter filter, std::vector<std::unique_ptr<Sink>> sinks,
           std::size_t capacity = kQueueCapacity, Clock clock = {});
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  bool enabled(Level level, std::string_view target) const {
    return filter_.enabled(level, target);
  }
  const Filter& filter() const { return filter_; }
  void write(Level level, std::string_view target, std::string_view message,
             std::span<const Field> fields);
  void write(Level level, std::string_view target, std::string_view message,
             std::initializer_list<Field> fields = {}) {
    write(level, target, message, std::span<const Field>(fields.begin(), fields.size()));
  }
  bool flush(std::chrono::milliseconds timeout = std::chrono::milliseconds::max());
  std::uint64_t dropped(std::size_t output) const;

 private:
  Filter filter_;
  Clock clock_;
  std::vector<std::unique_ptr<AsyncWriter>> writers_;
};

}  // namespace logging
