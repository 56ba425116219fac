/*
 * Answers the insights commands by asking the neighbours for the directory, history, token and URL
 * as each call needs them, and passing these to the functions that do the work. The two charts are
 * remembered under a hash of the history, while summaries rely on a cache file whose entries are
 * matched by transcript count. A coach run analyses the history and then saves the analysis and
 * the day's point as two separate writes. coach_auto_daily puts a date check and a word minimum in
 * front of that run.
 */
#include "insights/service.h"

#include <mutex>

#include "core/logging.h"
#include "insights/coach_store.h"
#include "insights/days.h"
#include "insights/fillers.h"
#include "insights/vocabulary.h"

namespace insights {
namespace {

constexpr std::string_view kTarget = "quorbin::ipc";
constexpr std::size_t kFillerWindowWords = 2000;
constexpr std::size_t kVocabularyWindowWords = 1000;

// The texts of the successful entries in the range, in the history's order.
template <class InRange>
std::vector<std::string> texts_in(const std::vector<history::Entry>& entries, InRange&& in_range) {
  std::vector<std::string> texts;
  for (const auto& e : entries) {
    if (e.is_success() && in_range(e.timestamp_unix_ms)) texts.push_back(e.text);
  }
  return texts;
}

// Must select the same entries as texts_in. The count is compared with the one stored beside a
// summary, which was the size of the texts_in result; if the two filters differed, a stored
// summary would not be found again.
template <class InRange>
std::size_t count_in(const std::vector<history::Entry>& entries, InRange&& in_range) {
  std::size_t n = 0;
  for (const auto& e : entries) {
    if (e.is_success() && in_range(e.timestamp_unix_ms)) ++n;
  }
  return n;
}

// A fingerprint of the entries: every field of every entry, in order.
std::size_t fingerprint(const std::vector<history::Entry>& entries) {
  // Each step folds the previous h into the next, so the order of the entries matters as well as
  // their content. An empty history gives 0.
  std::size_t h = entries.size();
  const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  for (const auto& e : entries) {
    for (const std::uint64_t n : {e.id, e.timestamp_unix_ms, e.duration_ms, e.word_count}) {
      mix(std::hash<std::uint64_t>{}(n));
    }
    mix(std::hash<std::string_view>{}(e.text));
    // An entry without an error mixes in a fixed value, so each entry adds the same six steps.
    mix(e.error ? std::hash<std::string_view>{}(*e.error) : 0x5bd1e995);
  }
  return h;
}

// One answer, built again only when the history it was built from has changed.
template <class T>
class Remembered {
 public:
  // The lock is held during the build, so a second caller with the same history waits and takes
  // the finished value instead of building it again. The answer is returned as a copy. The key
  // covers the entries alone, so build must not depend on anything else that can change.
  template <class Build>
  T get(const std::vector<history::Entry>& entries, Build&& build) {
    const std::size_t key = fingerprint(entries);
    std::lock_guard l(mutex_);
    // key_ starts at 0, which is also the fingerprint of an empty history; the test of value_ is
    // what makes the first call build even then.
    if (!value_ || key != key_) {
      value_ = build(entries);
      key_ = key;
    }
    return *value_;
  }

 private:
  std::mutex mutex_;
  std::size_t key_ = 0;
  std::optional<T> value_;
};

}  // namespace

// Held through a shared_ptr, so copies of a Service share the remembered answers and the const
// methods can still update them.
struct Service::Memo {
  Remembered<std::vector<language::FillerWindow>> fillers;
  Remembered<jsonio::Ordered> vocabulary;
};

Service::Service(Neighbours n) : n_(std::move(n)), memo_(std::make_shared<Memo>()) {}

// Asks for the directory at each call, so the path follows a change of account.
std::filesystem::path Service::cache_path() const {
  return n_.user_dir() / std::string(summarize::kCacheFile);
}

std::vector<language::FillerWindow> Service::filler_timeline() const {
  return memo_->fillers.get(n_.history(), [](const auto& entries) {
    return language::build_filler_timeline(entries, kFillerWindowWords);
  });
}

jsonio::Ordered Service::vocabulary() const {
  return memo_->vocabulary.get(n_.history(), [](const auto& entries) {
    return vocabulary::to_json(vocabulary::build_profile(entries, kVocabularyWindowWords));
  });
}

tl::expected<std::optional<language::LanguageAnalysis>, std::string>
Service::cached_language_analysis() const {
  return insights::cached_language_analysis(n_.user_dir());
}

tl::expected<std::vector<language::HistoryPoint>, std::string> Service::coach_history() const {
  return insights::coach_history(n_.user_dir());
}

tl::expected<void, std::string> Service::clear_coach_history() const {
  return insights::clear_coach_history(n_.user_dir());
}

tl::expected<std::vector<std::string>, std::string> Service::seen_achievements() const {
  return insights::seen_achievements(n_.user_dir());
}

tl::expected<void, std::string> Service::save_seen_achievements(
    const std::vector<std::string>& ids) const {
  return insights::save_seen_achievements(n_.user_dir(), ids);
}

// Answers from the cache file alone, with no token and no request. The result is empty for an
// invalid date, for a day without successful entries, and when the stored count differs from the
// day's present count.
std::optional<summarize::DaySummary> Service::cached_day_summary(const std::string& date) const {
  const auto range = day_range_ms(date);
  if (!range) return std::nullopt;
  const auto count = count_in(n_.history(), [&](auto ts) { return in_day(*range, ts); });
  if (count == 0) return std::nullopt;
  return summarize::cached_summary(cache_path(), date, count);
}

std::optional<summarize::DaySummary> Service::cached_week_summary() const {
  const auto today_date = today();
  const auto range = week_range_ms(today_date);
  if (!range) return std::nullopt;
  const auto count = count_in(n_.history(), [&](auto ts) { return in_week(*range, ts); });
  if (count == 0) return std::nullopt;
  // The key has to be formed as summarize::summarize_week forms it. It contains today's date, so a
  // week summary made yesterday is not found under it.
  return summarize::cached_summary(cache_path(),
                                   summarize::week_key(timeutil::format_date(today_date)), count);
}

tl::expected<summarize::DaySummary, std::string> Service::summarize_day(
    const std::string& date) const {
  // The token is checked before the date and the cache, so without one even a stored summary is
  // not returned here.
  auto token = n_.token();
  if (!token) return tl::make_unexpected(token.error());
  const auto range = day_range_ms(date);
  if (!range) return tl::make_unexpected(std::string("invalid date"));
  // The history is newest first and texts_in keeps that order, so a corpus over its cap loses the
  // oldest transcripts of the day.
  const auto texts = texts_in(n_.history(), [&](auto ts) { return in_day(*range, ts); });
  return summarize::summarize_day(cache_path(), date, *token, n_.backend_url(), texts);
}

tl::expected<summarize::DaySummary, std::string> Service::summarize_week() const {
  auto token = n_.token();
  if (!token) return tl::make_unexpected(token.error());
  const auto today_date = today();
  const auto range = week_range_ms(today_date);
  if (!range) return tl::make_unexpected(std::string("invalid date"));
  const auto texts = texts_in(n_.history(), [&](auto ts) { return in_week(*range, ts); });
  // Passes the plain date; the callee adds the week prefix to the key.
  return summarize::summarize_week(cache_path(), timeutil::format_date(today_date), *token,
                                   n_.backend_url(), texts);
}

std::string coach_not_saved_message(std::string_view reason) {
  return "Coach analysis not saved: " + std::string(reason) +
         " \u2014 it is shown now but not kept";
}

tl::expected<language::LanguageAnalysis, std::string> Service::run_coach_analysis() const {
  const auto entries = n_.history();
  // The token comes first: signed out, the answer is the sign-in text whatever the history.
  auto token = n_.token();
  if (!token) return tl::make_unexpected(token.error());
  auto analysis = language::analyze(entries, *token, n_.backend_url());
  if (!analysis) return analysis;
  const auto dir = n_.user_dir();
  // The analysis is still shown; what could not be kept is named in the log and to the pages,
  // never taken as saved.
  std::optional<std::string> refused;
  if (auto saved = save_language_analysis(dir, *analysis); !saved) {
    logging::error(kTarget, "coach analysis not saved", {logging::text("e", saved.error())});
    refused = saved.error();
  }
  // Tried even when the first write failed, since the two do not depend on each other.
  if (auto saved = upsert_coach_point(dir, *analysis); !saved) {
    logging::error(kTarget, "coach history point not saved", {logging::text("e", saved.error())});
    // Both failures reach the log, but the pages get a single event, which carries the first
    // reason.
    if (!refused) refused = saved.error();
  }
  if (refused) n_.emit_text("coach-unsaved", coach_not_saved_message(*refused));
  return analysis;
}

tl::expected<std::string, std::string> Service::coach_auto_daily() const {
  // Taken once, so the search for a point and the word count use the same day even if midnight
  // passes in between.
  const std::string today_date = today_text();
  // The point that run_coach_analysis saves is what stops a second run on the same day, so a run
  // started from a page counts as well.
  for (const auto& point : load_coach_history(n_.user_dir())) {
    if (point.date_str == today_date) return std::string("already analysed today");
  }
  const std::uint64_t words = words_on_date(n_.history(), today_date);
  // 299 words are skipped and 300 go on. A skip is an ordinary result text, not an error.
  if (words < kDailyCoachWords) {
    return "only " + std::to_string(words) + " words today \u2014 skipping";
  }
  auto analysis = run_coach_analysis();
  if (!analysis) return tl::make_unexpected(analysis.error());
  n_.emit_text("coach-updated", "");
  logging::info(kTarget, "automatic daily coach analysis",
                {logging::display("score", static_cast<long long>(analysis->score)),
                 logging::display("words", static_cast<long long>(words))});
  return "analysed (" + std::to_string(words) + " words today)";
}

}  // namespace insights
