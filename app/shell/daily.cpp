// The two daily job threads, and the retry of history saves that the data folder refused. Each
// daily one waits, then runs its job to completion once an hour, counting the hour from the end of
// a run (the coach on the shared job pool, the wiki on its own lane, since its back-offs wait for
// minutes), until its owner stops it. Only the outcome is logged.
#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/jobs.h"
#include "core/logging.h"
#include "core/quitting.h"
#include "insights/commands.h"
#include "insights/daily.h"
#include "shell/hooks.h"
#include "shell/setup.h"
#include "wiki/commands.h"
#include "wiki/daily.h"

namespace shell {
namespace {

using namespace std::chrono_literals;
using Delay = std::chrono::milliseconds;

constexpr Delay kWikiFirstDelay = 120s;
constexpr Delay kCoachFirstDelay = 300s;
constexpr Delay kJobInterval = 3600s;

using Job = std::function<tl::expected<std::string, std::string>()>;
using MessageField = logging::Field (*)(std::string_view, std::string_view);

// One daily job: its name in the log, how its answer is logged and its first wait.
struct DailyJob {
  Job run;              // blocks until done; runs the job where it belongs (the pool, or a lane)
  const char* done;     // the DEBUG message of a run that answered
  const char* skipped;  // the DEBUG message of a run that failed
  MessageField message;
  Delay first;
  hooks::DailyWait first_wait;  // the seams of its waits, which a test build shortens
  hooks::DailyWait every_wait;
};

// A run in flight when the stop comes ends soon after it: its backend requests fail once the
// application quits (core/quitting.h).
void run_daily(const DailyJob& job, std::stop_token stop) {
  if (!quitting::sleep_for(stop, hooks::daily_wait(job.first_wait, job.first))) return;
  const Delay interval = hooks::daily_wait(job.every_wait, kJobInterval);
  for (;;) {
    auto r = job.run();
    if (r) {
      logging::debug_(kTarget, job.done, {job.message("msg", *r)});
    } else {
      logging::debug_(kTarget, job.skipped, {logging::display("e", r.error())});
    }
    if (!quitting::sleep_for(stop, interval)) return;
  }
}

void daily_wiki_thread(const Services& services, std::stop_token stop) {
  const auto sources = wiki_sources(services);
  run_daily({[&sources] { return wiki::ingest_daily(*sources); }, "daily wiki ingest",
             "daily wiki ingest skipped", logging::text, kWikiFirstDelay,
             hooks::DailyWait::WikiFirst, hooks::DailyWait::WikiEvery},
            stop);
}

void daily_coach_thread(const Services& services, std::stop_token stop) {
  const auto service = insights::service_for(services.account, services.history);
  run_daily(
      {[&service] { return jobs::block_on([&] { return insights::coach_auto_daily(service); }); },
       "daily coach check", "daily coach check skipped",
       static_cast<MessageField>(logging::display), kCoachFirstDelay, hooks::DailyWait::CoachFirst,
       hooks::DailyWait::CoachEvery},
      stop);
}

}  // namespace

namespace {

constexpr Delay kSaveRetry = 30s;

void retry_saves(native::App& app, history::History& history, account::auth::Session& session,
                 std::stop_token stop) {
  const Delay interval = hooks::daily_wait(hooks::DailyWait::SaveRetry, kSaveRetry);
  while (quitting::sleep_for(stop, interval)) {
    if (session.not_saved()) (void)session.retry_save();
    if (history.save_status().saved()) continue;
    if (history.retry_save().saved()) app.emit("history-changed", nullptr);
  }
}

}  // namespace

PendingSaves::PendingSaves(native::App& app, std::shared_ptr<history::History> history,
                           std::shared_ptr<account::auth::Session> session)
    : thread_(
          [&app, history = std::move(history), session = std::move(session)](std::stop_token stop) {
            retry_saves(app, *history, *session, std::move(stop));
          }) {}

DailyJobs::DailyJobs(const Services& services)
    : wiki_([services](std::stop_token stop) { daily_wiki_thread(services, std::move(stop)); }),
      coach_([services](std::stop_token stop) { daily_coach_thread(services, std::move(stop)); }) {}

}  // namespace shell
