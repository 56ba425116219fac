/*
 * Answers the history page's commands from the shared History store and shapes the replies as
 * JSON. Each row reads its command's arguments, queries the store and converts the result. List
 * and search replies both pass through list_json, which marks entries not yet saved, while
 * announce_unsaved pushes the save status to the pages without being asked.
 */
#include "history/commands.h"

namespace history {

std::vector<history::Entry> cmd_history_list(const History& history,
                                             std::optional<std::size_t> texts) {
  auto entries = history.list();
  // The list runs newest first, so clearing starts at index `texts`. With 5 entries and texts 2,
  // indexes 2 to 4 lose their text; with texts 10 or no value the loop never runs and all texts
  // stay. The entries themselves remain, so the page can still count and date them.
  for (std::size_t i = texts.value_or(entries.size()); i < entries.size(); ++i) {
    entries[i].text.clear();
  }
  return entries;
}

std::vector<history::Entry> cmd_history_search(const History& history, const std::string& query) {
  return history.search(query);
}

history::HistoryTotals cmd_history_totals(const History& history) {
  return history.totals();
}

std::uint64_t cmd_history_total_count(const History& history) {
  return history.total_success_count();
}

std::vector<history::DailyStat> cmd_daily_stats(const History& history) {
  return history.daily_stats();
}

jsonio::Ordered to_json(const SaveStatus& status) {
  jsonio::Ordered o = jsonio::Ordered::object();
  o["unsaved"] = status.unsaved;
  // A default-constructed Ordered is JSON null, so "reason" and "message" are present even when
  // there is no reason to report.
  o["reason"] = status.reason ? jsonio::Ordered(*status.reason) : jsonio::Ordered();
  o["message"] =
      status.reason ? jsonio::Ordered(not_saved_message(*status.reason)) : jsonio::Ordered();
  return o;
}

bool announce_unsaved(native::App& app, const History& history) {
  const SaveStatus status = history.save_status();
  if (status.saved()) return false;
  app.emit("history-unsaved", to_json(status));
  return true;
}

jsonio::Ordered list_json(const History& history, const std::vector<history::Entry>& entries) {
  // The ids are fetched once for the whole list. The flag is added only when true, so an entry
  // outside this set gets no "unsaved" key here.
  const auto unsaved = history.unsaved_ids();
  jsonio::Ordered a = jsonio::Ordered::array();
  for (const auto& e : entries) {
    jsonio::Ordered o = to_json(e);
    if (unsaved.contains(e.id)) o["unsaved"] = true;
    a.push_back(std::move(o));
  }
  return a;
}

// clang-format off
commands::Rows command_rows(std::shared_ptr<History> history) {
  using commands::Args;
  using commands::call;
  using commands::Mode;
  using Store = std::shared_ptr<History>;
  // Records with a fixed key order, as the page receives them.
  const auto ordered = [](jsonio::Ordered value) -> native::Json { return value; };
  // Each handler captures history by value, so the rows share ownership of the store and keep it
  // alive as long as they exist.
  return {
    {"cmd_history_list", Mode::Sync, [=](Args& a) {
       return call([&](const Store& h, std::optional<std::size_t> texts) {
         return ordered(list_json(*h, cmd_history_list(*h, texts)));
       }, a.managed(history), a.optional_usize("texts"));
     }},
    {"cmd_history_search", Mode::Sync, [=](Args& a) {
       return call([&](const Store& h, const std::string& query) {
         return ordered(list_json(*h, cmd_history_search(*h, query)));
       }, a.managed(history), a.text("query"));
     }},
    {"cmd_history_totals", Mode::Sync, [=](Args& a) {
       return call([&](const Store& h) { return ordered(to_json(cmd_history_totals(*h))); },
                   a.managed(history));
     }},
    {"cmd_history_total_count", Mode::Sync, [=](Args& a) {
       // A plain number has no key order to preserve, so this reply skips the ordered conversion.
       return call([](const Store& h) { return cmd_history_total_count(*h); }, a.managed(history));
     }},
    {"cmd_history_save_status", Mode::Sync, [=](Args& a) {
       return call([&](const Store& h) { return ordered(to_json(h->save_status())); },
                   a.managed(history));
     }},
    {"cmd_daily_stats", Mode::Sync, [=](Args& a) {
       return call([&](const Store& h) { return ordered(to_json(cmd_daily_stats(*h))); },
                   a.managed(history));
     }},
  };
}
// clang-format on

}  // namespace history
