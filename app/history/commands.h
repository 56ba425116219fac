// Handlers of the history page commands; each answers at once and cannot fail. Replies are turned
// into JSON with history::to_json (fixed key orders).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "commands/rows.h"
#include "history/history.h"
#include "shell/app_state.h"

namespace history {

std::vector<history::Entry> cmd_history_list(const shell::AppState& state);
std::vector<history::Entry> cmd_history_search(const shell::AppState& state,
                                               const std::string& query);
history::HistoryTotals cmd_history_totals(const shell::AppState& state);
std::uint64_t cmd_history_total_count(const shell::AppState& state);
std::vector<history::DailyStat> cmd_daily_stats(const shell::AppState& state);

// The page commands of this subsystem, for the dispatcher.
commands::Rows command_rows();

}  // namespace history
