// The two daily job threads: each waits, then runs its job to completion on the shared runtime
// once an hour, counting the hour from the end of a run. Only the outcome is logged.
#include <chrono>
#include <thread>

#include "ipc/neighbours.h"
#include "lib/shell.h"
#include "logging/logging.h"
#include "runtime/runtime.h"

namespace lib {
namespace {

using namespace std::chrono_literals;

constexpr auto kWikiFirstDelay = 120s;
constexpr auto kCoachFirstDelay = 300s;
constexpr auto kJobInterval = 3600s;

}  // namespace

void daily_wiki_thread(native::App& app) {
  std::this_thread::sleep_for(kWikiFirstDelay);
  for (;;) {
    auto r = runtime::block_on([&app] { return ipc::wiki_ingest_daily(app); });
    if (!r)
      logging::debug_(kTarget, "daily wiki ingest skipped", {logging::display("e", r.error())});
    std::this_thread::sleep_for(kJobInterval);
  }
}

void daily_coach_thread(native::App& app) {
  std::this_thread::sleep_for(kCoachFirstDelay);
  for (;;) {
    auto r = runtime::block_on([&app] { return ipc::coach_auto_daily(app); });
    if (r) {
      logging::debug_(kTarget, "daily coach check", {logging::display("msg", *r)});
    } else {
      logging::debug_(kTarget, "daily coach check skipped", {logging::display("e", r.error())});
    }
    std::this_thread::sleep_for(kJobInterval);
  }
}

}  // namespace lib
