// The two daily job threads: each waits, then runs its job to completion on the shared job pool
// once an hour, counting the hour from the end of a run. Only the outcome is logged.
#include <chrono>
#include <thread>

#include "core/jobs.h"
#include "core/logging.h"
#include "insights/daily.h"
#include "shell/setup.h"
#include "wiki/daily.h"

namespace shell {
namespace {

using namespace std::chrono_literals;

constexpr auto kWikiFirstDelay = 120s;
constexpr auto kCoachFirstDelay = 300s;
constexpr auto kJobInterval = 3600s;

}  // namespace

void daily_wiki_thread(native::App& app) {
  std::this_thread::sleep_for(kWikiFirstDelay);
  for (;;) {
    auto r = jobs::block_on([&app] { return wiki::ingest_daily(app); });
    if (!r)
      logging::debug_(kTarget, "daily wiki ingest skipped", {logging::display("e", r.error())});
    std::this_thread::sleep_for(kJobInterval);
  }
}

void daily_coach_thread(native::App& app) {
  std::this_thread::sleep_for(kCoachFirstDelay);
  for (;;) {
    auto r = jobs::block_on([&app] { return insights::coach_auto_daily(app); });
    if (r) {
      logging::debug_(kTarget, "daily coach check", {logging::display("msg", *r)});
    } else {
      logging::debug_(kTarget, "daily coach check skipped", {logging::display("e", r.error())});
    }
    std::this_thread::sleep_for(kJobInterval);
  }
}

}  // namespace shell
