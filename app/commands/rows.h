// The rows by which a subsystem offers its page commands. Each subsystem's commands.cpp exports
// one list; the shell's start-up hands every list to the one dispatcher.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "commands/args.h"
#include "core/jobs.h"
#include "native/framework.h"

namespace commands {

enum class Mode {
  Sync,   // runs on the calling (main) thread and answers at once
  Async,  // runs as a task on the shared job pool, or on the row's own lane
};

struct Row {
  std::string_view name;
  Mode mode = Mode::Sync;
  // Decodes the arguments with the Args builders, calls the handler and returns its answer.
  std::function<native::Answer(Args&)> run;
  // An asynchronous row whose task may wait for minutes runs on this thread of its subsystem
  // instead of the pool, so that it never keeps the other page commands waiting.
  std::optional<jobs::Lane> lane = std::nullopt;
};

using Rows = std::vector<Row>;

// The answer of a command whose subsystem is not part of this build yet (its arguments are
// decoded first, as for the real handler).
inline constexpr std::string_view kNotAvailable = "not available yet";
inline native::Answer not_available() {
  return tl::unexpected(std::string(kNotAvailable));
}

}  // namespace commands
