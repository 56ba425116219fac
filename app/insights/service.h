// What the insights page commands and the daily coach run do, given the few services of their
// neighbours that they use (the account directory, the history, the access token, the backend
// URL and event emission). The shell builds one Service at start-up.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/jsonio.h"
#include "history/history.h"
#include "insights/coach.h"
#include "insights/records.h"
#include "insights/summaries.h"

namespace insights {

struct Neighbours {
  // The current account's directory, recomputed at every call.
  std::function<std::filesystem::path()> user_dir;
  // A copy of the history entries, newest first.
  std::function<std::vector<history::Entry>()> history;
  // The access token, or the user-facing text when there is none.
  std::function<tl::expected<std::string, std::string>()> token;
  std::function<std::string()> backend_url;
  // Sends an event with a text payload to every page; failures are ignored.
  std::function<void(const std::string& name, const std::string& payload)> emit_text;
};

class Service {
 public:
  explicit Service(Neighbours n);

  // ---- synchronous page commands ----
  tl::expected<std::optional<language::LanguageAnalysis>, std::string> cached_language_analysis()
      const;
  tl::expected<std::vector<language::HistoryPoint>, std::string> coach_history() const;
  tl::expected<void, std::string> clear_coach_history() const;
  tl::expected<std::vector<std::string>, std::string> seen_achievements() const;
  tl::expected<void, std::string> save_seen_achievements(const std::vector<std::string>& ids) const;
  std::optional<summarize::DaySummary> cached_day_summary(const std::string& date) const;
  std::optional<summarize::DaySummary> cached_week_summary() const;

  // ---- asynchronous page commands (blocking; the dispatcher runs them on the jobs pool) ----
  // The two charts: a pass over the whole history when it has changed since the last call, too
  // long for the main thread after a new dictation.
  std::vector<language::FillerWindow> filler_timeline() const;
  jsonio::Ordered vocabulary() const;
  tl::expected<summarize::DaySummary, std::string> summarize_day(const std::string& date) const;
  tl::expected<summarize::DaySummary, std::string> summarize_week() const;
  // History, token, analysis, then language.json and the day's point; one "coach-unsaved"
  // when either could not be written.
  tl::expected<language::LanguageAnalysis, std::string> run_coach_analysis() const;

  // The daily run: at most once per local date, when today has at least 300 words; announces a
  // new analysis with "coach-updated". Returns the result text or the analysis's error text.
  tl::expected<std::string, std::string> coach_auto_daily() const;

 private:
  std::filesystem::path cache_path() const;
  Neighbours n_;
  // The last filler timeline and vocabulary with the history they were built from: the Coach
  // view asks for both on every entry, and the history rarely changes in between.
  struct Memo;
  std::shared_ptr<Memo> memo_;
};

inline constexpr std::uint64_t kDailyCoachWords = 300;

// The "coach-unsaved" event's text when the analysis or its day's point could not be written.
std::string coach_not_saved_message(std::string_view reason);

}  // namespace insights
