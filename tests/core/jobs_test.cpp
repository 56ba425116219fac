// The shared runtime: tasks run on the fixed pool, plain threads wait for jobs, and a job that
// waits for another from inside the pool cannot starve it.
#include <atomic>
#include <barrier>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/jobs.h"

namespace {

TEST(Runtime, BlockOn_ReturnsTheJobsResultFromAWorker) {
  EXPECT_FALSE(jobs::on_worker());
  auto r = jobs::block_on([] { return jobs::on_worker() ? 42 : -1; });
  EXPECT_EQ(r, 42);
}

TEST(Runtime, BlockOn_PassesTheJobsExceptionToTheCaller) {
  EXPECT_THROW(jobs::block_on([]() -> int { throw std::runtime_error("boom"); }),
               std::runtime_error);
}

TEST(Runtime, Workers_RunTasksConcurrently) {
  // Every worker waits at the barrier until all have arrived: only a pool of that size passes.
  const auto n = static_cast<std::ptrdiff_t>(jobs::worker_count());
  ASSERT_GE(n, 4);
  std::barrier all(n + 1);
  for (std::ptrdiff_t i = 0; i < n; ++i) jobs::spawn([&] { all.arrive_and_wait(); });
  all.arrive_and_wait();
}

TEST(Runtime, NestedWaitsFromEveryWorker_DoNotStarveThePool) {
  const auto n = jobs::worker_count();
  std::atomic<std::size_t> done{0};
  std::vector<std::thread> callers;
  for (std::size_t i = 0; i < 2 * n; ++i) {
    callers.emplace_back([&] {
      int v = jobs::block_on([] { return jobs::block_on([] { return 7; }); });
      if (v == 7) ++done;
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(done.load(), 2 * n);
}

TEST(Runtime, EscapingException_DoesNotKillTheWorker) {
  for (std::size_t i = 0; i < 2 * jobs::worker_count(); ++i) {
    jobs::spawn([] { throw std::runtime_error("lost"); });
  }
  EXPECT_EQ(jobs::block_on([] { return 1; }), 1);
}

}  // namespace
