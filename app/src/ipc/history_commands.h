// Handlers of the history page commands; each answers at once and cannot fail. Replies are turned
// into JSON with history::to_json (fixed key orders).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "history/history.h"
#include "ipc/app_state.h"

namespace ipc {

std::vector<history::Entry> cmd_history_list(const AppState& state);
std::vector<history::Entry> cmd_history_search(const AppState& state, const std::string& query);
history::HistoryTotals cmd_history_totals(const AppState& state);
std::uint64_t cmd_history_total_count(const AppState& state);
std::vector<history::DailyStat> cmd_daily_stats(const AppState& state);

}  // namespace ipc
