// The page commands of the insights: the filler timeline, the vocabulary profile, the language
// coach with its records and the seen achievements, and the day and week summaries.
#pragma once

#include <memory>

#include "account/state.h"
#include "commands/rows.h"
#include "history/history.h"
#include "insights/service.h"

namespace insights {

// The insights' view of the shared state: the account's directory and events, its history, with
// the account's token and the backend's URL.
Service service_for(std::shared_ptr<account::State> account,
                    std::shared_ptr<history::History> history);

// The page commands of this subsystem, for the dispatcher.
commands::Rows command_rows(std::shared_ptr<const Service> service);

}  // namespace insights
