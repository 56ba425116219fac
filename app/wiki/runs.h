// The ingestion runs: the manual run over the pending days (newest first, up to a limit) and the
// daily run of yesterday alone. Runs happen one at a time in the process: a run that finds another
// under way waits for it and then works out the pending days afresh, so no day is ingested twice.
// They work and wait on the wiki's own lane: a run lasts minutes (backend calls, back-offs after
// HTTP 429), and neither it nor the runs queued behind it may hold a worker of the shared pool.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/jobs.h"
#include "history/history.h"
#include "wiki/material.h"

namespace wiki {

// What a run needs of the application, looked up at the moment of each call.
struct Sources {
  std::function<std::filesystem::path()> account_dir;  // the signed-in account's folder
  std::function<std::vector<history::DailyStat>()> daily_stats;
  std::function<std::vector<history::Entry>()> entries;  // the history, newest first
  // A valid access token, or the text for the user.
  std::function<tl::expected<std::string, std::string>()> token;
  // Tells every page that the wiki changed ("wiki-updated").
  std::function<void()> wiki_updated;
  MeetingLoaders meetings;  // the account's stored meetings, for the day material
};

// The one thread on which the ingestion runs work and wait.
const jobs::Lane& run_lane();

// The wiki folder of an account folder.
std::filesystem::path wiki_dir_of(const std::filesystem::path& account_dir);

// "up to date", "processed N day(s)", or the error ("<date>: <text>", or the token's text). The
// token is asked for once, before the first day, and serves every day of the run. A run whose
// account changes ends before the next day and counts the days done.
tl::expected<std::string, std::string> ingest_pending(const Sources& sources, std::size_t max_days);

// "nothing to do" unless yesterday is pending; else the day's result text or its error text.
tl::expected<std::string, std::string> ingest_yesterday(const Sources& sources);

}  // namespace wiki
