/*
 * Feeds pending days into the wiki, either several in one run or yesterday alone. Both runs fix
 * the account folder, lock its wiki folder, work out the pending days, fetch a token, build the
 * material and ingest it. Pending days are read under the lock because a run that waited would
 * otherwise still list days the earlier one finished. The account folder is compared again along
 * the way, since the sources answer for whichever account is current at each call.
 */
#include "wiki/runs.h"

#include <algorithm>

#include "core/file_locks.h"
#include "core/logging.h"
#include "core/timeutil.h"
#include "wiki/ingest.h"
#include "wiki/material.h"
#include "wiki/state.h"

namespace wiki {
namespace {

constexpr std::string_view kTarget = "quorbin::ipc";
constexpr std::int64_t kDayMs = 86'400'000;

// One ingestion of a wiki at a time, manual and daily alike: the lock of its folder.
file_locks::Held run_lock(const std::filesystem::path& wiki) {
  return file_locks::lock(wiki);
}

std::string today() {
  return timeutil::local_date(timeutil::now_unix_ms());
}

std::string processed(std::size_t days) {
  return "processed " + std::to_string(days) + (days == 1 ? " day" : " days");
}

std::vector<std::string> pending_now(const Sources& sources, const std::filesystem::path& wiki) {
  return pending_dates(sources.daily_stats(), load_state(wiki), today());
}

}  // namespace

const jobs::Lane& run_lane() {
  static const jobs::Lane lane("wiki-runs");
  return lane;
}

std::filesystem::path wiki_dir_of(const std::filesystem::path& account_dir) {
  return account_dir / "wiki";
}

tl::expected<std::string, std::string> ingest_pending(const Sources& sources,
                                                      std::size_t max_days) {
  const auto account = sources.account_dir();
  const auto wiki = wiki_dir_of(account);
  const auto lock = run_lock(wiki);
  const auto pending = pending_now(sources, wiki);
  if (pending.empty()) return std::string("up to date");
  // Asked for only once there is work, so an idle run needs no valid token.
  auto token = sources.token();
  if (!token) return tl::make_unexpected(token.error());

  std::size_t done = 0;
  for (const auto& date : pending) {
    if (done == max_days) break;
    // A day's words and pages belong to the account the run started with.
    if (sources.account_dir() != account) break;
    const std::string material =
        material_for_date(account, sources.entries(), date, sources.meetings);
    // The account may have changed while the entries were being read, so this material could mix
    // two accounts; it is dropped before anything is sent or saved.
    if (sources.account_dir() != account) break;
    auto result = ingest_day(wiki, *token, date, material);
    if (!result) {
      logging::warn(
          kTarget, "wiki ingest failed",
          {logging::display("date", date), logging::display("e", result.error().with_cause())});
      // The first failure ends the run; days finished before it stay in the wiki.
      return tl::make_unexpected(date + ": " + result.error().text);
    }
    logging::info(kTarget, "wiki ingest",
                  {logging::display("date", date), logging::display("msg", *result)});
    ++done;
    // Told after each day, so pages can refresh during a long run.
    sources.wiki_updated();
  }
  return processed(done);
}

tl::expected<std::string, std::string> ingest_yesterday(const Sources& sources) {
  const std::string yesterday = timeutil::local_date(timeutil::now_unix_ms() - kDayMs);
  const auto account = sources.account_dir();
  const auto wiki = wiki_dir_of(account);
  const auto lock = run_lock(wiki);
  const auto pending = pending_now(sources, wiki);
  // Also covers a day that another run processed while this one waited for the lock.
  if (std::find(pending.begin(), pending.end(), yesterday) == pending.end()) {
    return std::string("nothing to do");
  }
  auto token = sources.token();
  if (!token) return tl::make_unexpected(token.error());
  const std::string material =
      material_for_date(account, sources.entries(), yesterday, sources.meetings);
  // Same guard as in ingest_pending, after the entries are read and before the day is ingested.
  if (sources.account_dir() != account) return std::string("nothing to do");
  auto result = ingest_day(wiki, *token, yesterday, material);
  if (!result) return tl::make_unexpected(result.error().text);
  sources.wiki_updated();
  return std::move(*result);
}

}  // namespace wiki
