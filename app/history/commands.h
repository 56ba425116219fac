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

// {"unsaved": n, "reason": text or null, "message": the "Not saved yet" text or null}.
jsonio::Ordered to_json(const SaveStatus& status);
// After a change: when history.json did not take it, "history-unsaved" with the status goes to
// every page (the toast); true then.
bool announce_unsaved(native::App& app, const History& history);
// The list as the page receives it: an entry that history.json does not hold yet carries
// "unsaved": true.
jsonio::Ordered list_json(const History& history, const std::vector<history::Entry>& entries);

// The page commands of this subsystem on the shared store, for the dispatcher.
commands::Rows command_rows(std::shared_ptr<History> history);

}  // namespace history
