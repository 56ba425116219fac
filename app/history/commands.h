// Handlers of the history page commands; each answers at once and cannot fail. Replies are turned
// into JSON with history::to_json (fixed key orders).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/rows.h"
#include "history/history.h"

namespace history {

// With `texts`, only the newest `texts` entries keep their texts (the rest come with empty ones):
// the views that show a page of the history, or only date and count it, need no more, and a
// full history's texts are megabytes for the page to receive.
std::vector<history::Entry> cmd_history_list(const History& history,
                                             std::optional<std::size_t> texts = std::nullopt);
std::vector<history::Entry> cmd_history_search(const History& history, const std::string& query);
history::HistoryTotals cmd_history_totals(const History& history);
std::uint64_t cmd_history_total_count(const History& history);
std::vector<history::DailyStat> cmd_daily_stats(const History& history);

// The page commands of this subsystem on the shared store, for the dispatcher.
commands::Rows command_rows(std::shared_ptr<History> history);

}  // namespace history
