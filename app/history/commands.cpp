#include "history/commands.h"

namespace history {

std::vector<history::Entry> cmd_history_list(const shell::AppState& state) {
  return state.history()->list();
}

std::vector<history::Entry> cmd_history_search(const shell::AppState& state,
                                               const std::string& query) {
  return state.history()->search(query);
}

history::HistoryTotals cmd_history_totals(const shell::AppState& state) {
  return state.history()->totals();
}

std::uint64_t cmd_history_total_count(const shell::AppState& state) {
  return state.history()->total_success_count();
}

std::vector<history::DailyStat> cmd_daily_stats(const shell::AppState& state) {
  return state.history()->daily_stats();
}

// clang-format off
commands::Rows command_rows() {
  using commands::Args;
  using commands::call;
  using commands::Mode;
  using State = std::shared_ptr<shell::AppState>;
  // Records with a fixed key order, as the page receives them.
  const auto ordered = [](jsonio::Ordered value) -> native::Json { return value; };
  return {
    {"cmd_history_list", Mode::Sync, [ordered](Args& a) {
       return call([&](const State& s) { return ordered(to_json(cmd_history_list(*s))); },
                   a.managed(&shell::managed_state));
     }},
    {"cmd_history_search", Mode::Sync, [ordered](Args& a) {
       return call([&](const State& s, const std::string& query) {
         return ordered(to_json(cmd_history_search(*s, query)));
       }, a.managed(&shell::managed_state), a.text("query"));
     }},
    {"cmd_history_totals", Mode::Sync, [ordered](Args& a) {
       return call([&](const State& s) { return ordered(to_json(cmd_history_totals(*s))); },
                   a.managed(&shell::managed_state));
     }},
    {"cmd_history_total_count", Mode::Sync, [](Args& a) {
       return call([](const State& s) { return cmd_history_total_count(*s); },
                   a.managed(&shell::managed_state));
     }},
    {"cmd_daily_stats", Mode::Sync, [ordered](Args& a) {
       return call([&](const State& s) { return ordered(to_json(cmd_daily_stats(*s))); },
                   a.managed(&shell::managed_state));
     }},
  };
}
// clang-format on

}  // namespace history
