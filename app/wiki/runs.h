// The ingestion runs: the manual run over the pending days (newest first, up to a limit) and the
// daily run of yesterday alone. Runs happen one at a time in the process: a run that finds another
// under way waits for it and then works out the pending days afresh, so no day is ingested twice.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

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

// The wiki folder of an account folder.
std::filesystem::path wiki_dir_of(const std::filesystem::path& account_dir);

// "up to date", "processed N day(s)", or the error ("<date>: <text>", or the token's text). A run
// whose account changes ends before the next day and counts the days done.
tl::expected<std::string, std::string> ingest_pending(const Sources& sources, std::size_t max_days);

// "nothing to do" unless yesterday is pending; else the day's result text or its error text.
tl::expected<std::string, std::string> ingest_yesterday(const Sources& sources);

}  // namespace wiki
