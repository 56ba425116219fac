// The two daily job threads: each waits, then runs its job to completion on the shared job pool
// once an hour, counting the hour from the end of a run. Only the outcome is logged.
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "core/jobs.h"
#include "core/logging.h"
#include "insights/daily.h"
#include "shell/setup.h"
#include "wiki/daily.h"

namespace shell {
namespace {

using namespace std::chrono_literals;
using Delay = std::chrono::milliseconds;

constexpr Delay kWikiFirstDelay = 120s;
constexpr Delay kCoachFirstDelay = 300s;
constexpr Delay kJobInterval = 3600s;

struct Delays {
  Delay first;
  Delay interval;
};

// Test builds only: DICTORA_TEST_DAILY_MS="<first>,<interval>" replaces both threads' delays, so
// that a test sees the daily jobs run, and run again, within its patience.
Delays delays(Delay first) {
#ifdef DICTORA_TEST_HOOKS
  if (const char* v = std::getenv("DICTORA_TEST_DAILY_MS")) {
    const std::string_view text(v);
    const auto comma = text.find(',');
    long long a = 0, b = 0;
    if (comma != std::string_view::npos &&
        std::from_chars(text.data(), text.data() + comma, a).ec == std::errc{} &&
        std::from_chars(text.data() + comma + 1, text.data() + text.size(), b).ec == std::errc{} &&
        a >= 0 && b > 0) {
      return {Delay(a), Delay(b)};
    }
  }
#endif
  return {first, kJobInterval};
}

// A wait of the wiki thread; test builds may shorten it through `variable` (milliseconds).
std::chrono::milliseconds wiki_wait(std::chrono::milliseconds normal, const char* variable) {
#ifdef DICTORA_TEST_HOOKS
  if (const char* v = std::getenv(variable)) {
    char* end = nullptr;
    const long long ms = std::strtoll(v, &end, 10);
    if (end != v && *end == '\0' && ms >= 0) return std::chrono::milliseconds(ms);
  }
#endif
  return normal;
}

}  // namespace

void daily_wiki_thread(native::App& app) {
  std::this_thread::sleep_for(wiki_wait(kWikiFirstDelay, "DICTORA_TEST_DAILY_WIKI_FIRST_MS"));
  const auto interval = wiki_wait(kJobInterval, "DICTORA_TEST_DAILY_WIKI_EVERY_MS");
  for (;;) {
    auto r = jobs::block_on([&app] { return wiki::ingest_daily(app); });
    if (r) {
      logging::debug_(kTarget, "daily wiki ingest", {logging::text("msg", *r)});
    } else {
      logging::debug_(kTarget, "daily wiki ingest skipped", {logging::display("e", r.error())});
    }
    std::this_thread::sleep_for(interval);
  }
}

void daily_coach_thread(native::App& app) {
  const auto d = delays(kCoachFirstDelay);
  std::this_thread::sleep_for(d.first);
  for (;;) {
    auto r = jobs::block_on([&app] { return insights::coach_auto_daily(app); });
    if (r) {
      logging::debug_(kTarget, "daily coach check", {logging::display("msg", *r)});
    } else {
      logging::debug_(kTarget, "daily coach check skipped", {logging::display("e", r.error())});
    }
    std::this_thread::sleep_for(d.interval);
  }
}

}  // namespace shell
