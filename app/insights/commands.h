// The page commands of the insights: the filler timeline, the vocabulary profile, the language
// coach with its records and the seen achievements, and the day and week summaries.
#pragma once

#include <memory>

#include "commands/rows.h"
#include "insights/service.h"

namespace shell {
class AppState;
}

namespace insights {

// The insights' view of the managed state: its account directory, its history, its events, with
// the account's token and the backend's URL.
Service service_for(std::shared_ptr<shell::AppState> state);

// The page commands of this subsystem, for the dispatcher.
commands::Rows command_rows();

}  // namespace insights
