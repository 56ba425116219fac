/*
 * Each handler forwards to the history object held by the state and returns its answer unchanged,
 * keeping nothing between calls. The object is used unchecked, so the state must hold one before a
 * command runs.
 */
#include "ipc/history_commands.h"

namespace ipc {

std::vector<history::Entry> cmd_history_list(const AppState& state) {
  return state.history()->list();
}

std::vector<history::Entry> cmd_history_search(const AppState& state, const std::string& query) {
  return state.history()->search(query);
}

history::HistoryTotals cmd_history_totals(const AppState& state) {
  return state.history()->totals();
}

std::uint64_t cmd_history_total_count(const AppState& state) {
  return state.history()->total_success_count();
}

std::vector<history::DailyStat> cmd_daily_stats(const AppState& state) {
  return state.history()->daily_stats();
}

}  // namespace ipc
