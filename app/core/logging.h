// Structured logging: level, target ("quorbin::auth"), message and named fields, written by two
// lossy non-blocking writers (standard error and the daily UTC file) in one line format:
//   2026-12-15T21:39:47.123456Z  INFO quorbin::auth: signed in email="a@b.c" n=3
#pragma once

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace logging {

enum class Level { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

// One named field. Text fields are written quoted (name="value"), display and debug fields as
// they are (name=value).
struct Field {
  std::string name;
  std::string value;
  bool quoted = false;
};

Field text(std::string_view name, std::string_view value);     // name="value"
Field display(std::string_view name, std::string_view value);  // name=value
Field display(std::string_view name, long long value);
Field debug(std::string_view name, std::string_view value);  // the value's debug form, unquoted

// Starts the pipeline once: the filter from `DICTORA_LOG` (else the default), the standard-error
// writer and the daily file writer in `log_dir`. Logging before init goes to standard error only.
void init(const std::filesystem::path& log_dir);

// Whether an event of this level and target passes the filter (cheap; callers may skip work).
bool enabled(Level level, std::string_view target);

// The most verbose level the filter lets through for any target (nullopt: all off). Messages of
// the platform libraries are forwarded with write() only up to this level.
std::optional<Level> max_level();

// Formats on the calling thread and queues the line; never blocks, drops when a queue is full.
void write(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {});

// Waits until every line written so far has reached both outputs (or the timeout passed);
// false on timeout. Used by tests and before the process exits.
bool flush(std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));

inline void trace(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) {
  write(Level::Trace, t, m, f);
}
inline void debug_(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) {
  write(Level::Debug, t, m, f);
}
inline void info(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) {
  write(Level::Info, t, m, f);
}
inline void warn(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) {
  write(Level::Warn, t, m, f);
}
inline void error(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) {
  write(Level::Error, t, m, f);
}

}  // namespace logging
