// The process's quit, in a process of its own (it cannot be undone): a backend request in flight
// and a wait end once quitting begins, and the job pool's shutdown runs what was queued, joins its
// workers and the lanes' threads, and runs a later task on the thread that queues it.
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "core/http.h"
#include "core/jobs.h"
#include "core/quitting.h"
#include "fakes/fake_services.h"

namespace {

using namespace std::chrono_literals;

TEST(Quitting, AThreadsOwnStop_EndsItsWait) {
  std::stop_source stop;
  auto wait =
      std::async(std::launch::async, [&] { return quitting::sleep_for(stop.get_token(), 600s); });
  stop.request_stop();
  EXPECT_FALSE(wait.get());
  EXPECT_TRUE(quitting::sleep_for(std::stop_token(), 1ms));
}

TEST(Quitting, EndsARequestInFlightAndEveryWait_ThenThePoolShutsDown) {
  fakes::FakeServices fakes;
  fakes.add_rule({{"path", "/slow"}, {"delay_ms", 120000}, {"body", "late"}});
  const jobs::Lane lane("test-lane");

  // A request waiting for its answer on the pool, a wait on a lane and a thread's own wait.
  auto answer = std::async(std::launch::async, [&] {
    return jobs::block_on([&] {
      http::Request r;
      r.url = fakes.backend_url() + "/slow";
      r.timeout = 600s;
      return http::send(r);
    });
  });
  auto lane_wait = std::async(
      std::launch::async, [&] { return lane.block_on([] { return quitting::sleep_for(600s); }); });
  std::stop_source own;
  auto own_wait =
      std::async(std::launch::async, [&] { return quitting::sleep_for(own.get_token(), 600s); });
  // The request has reached the server, so the quit finds it waiting for the answer.
  for (int i = 0; i < 4000 && fakes.requests("backend", "/slow").empty(); ++i)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(fakes.requests("backend", "/slow").size(), 1u);

  EXPECT_FALSE(quitting::begun());
  quitting::begin();
  EXPECT_TRUE(quitting::begun());
  const http::Result result = answer.get();
  ASSERT_FALSE(result.ok());
  EXPECT_FALSE(result.error->timed_out);
  EXPECT_FALSE(lane_wait.get());
  EXPECT_FALSE(own_wait.get());
  EXPECT_FALSE(quitting::sleep_for(1ms));  // a wait after the quit ends at once

  // Queued before the shutdown: still run. Queued after it: run in place.
  std::promise<void> queued;
  jobs::spawn([&] { queued.set_value(); });
  jobs::shutdown();
  EXPECT_EQ(queued.get_future().wait_for(0s), std::future_status::ready);
  const auto caller = std::this_thread::get_id();
  EXPECT_EQ(jobs::block_on([] { return std::this_thread::get_id(); }), caller);
  EXPECT_EQ(lane.block_on([] { return std::this_thread::get_id(); }), caller);
}

}  // namespace
