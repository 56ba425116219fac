// Handlers of the history page commands; each answers at once and cannot fail. Replies are turned
// into JSON with history::to_json (fixed key orders).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "commands/rows.h"
#include "history/history.h"

namespace history {

// `brief`: every entry with an empty text, for the views that only date and count them (a full
// history's texts are megabytes for the page to receive).
std::vector<history::Entry> cmd_history_list(const History& history, bool brief = false);
std::vector<history::Entry> cmd_history_search(const History& history, const std::string& query);
history::HistoryTotals cmd_history_totals(const History& history);
std::uint64_t cmd_history_total_count(const History& history);
std::vector<history::DailyStat> cmd_daily_stats(const History& history);

// The page commands of this subsystem on the shared store, for the dispatcher.
commands::Rows command_rows(std::shared_ptr<History> history);

}  // namespace history
