// The shared runtime: tasks run on the fixed pool, plain threads wait for jobs, and a job that
// waits for another from inside the pool cannot starve it; a lane runs long waits off the pool.
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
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
  // Shared with the tasks: a worker may still be on its way out of the barrier when this thread
  // has passed it and the test has ended.
  auto all = std::make_shared<std::barrier<>>(n + 1);
  for (std::ptrdiff_t i = 0; i < n; ++i) jobs::spawn([all] { all->arrive_and_wait(); });
  all->arrive_and_wait();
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

// A lane runs its tasks one after another on a thread of its own: while its task waits, with
// more queued behind it than the pool has workers, the pool stays free.
TEST(Lane, TasksRunInOrderOffThePool_AndLeaveThePoolFree) {
  const jobs::Lane lane("test-lane");
  std::promise<void> release;
  auto released = release.get_future().share();
  std::vector<int> order;  // written by the lane's one thread only
  lane.spawn([&, released] {
    EXPECT_FALSE(jobs::on_worker());
    released.wait();
    order.push_back(0);
  });
  for (int i = 1; i <= static_cast<int>(jobs::worker_count()) + 1; ++i) {
    lane.spawn([&, i] { order.push_back(i); });
  }
  EXPECT_EQ(jobs::block_on([] { return 5; }), 5);
  release.set_value();
  const auto seen = lane.block_on([&] { return order; });
  ASSERT_EQ(seen.size(), jobs::worker_count() + 2);
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], static_cast<int>(i));
}

TEST(Lane, BlockOn_InPlaceOnTheLane_ExceptionsReachTheCaller) {
  const jobs::Lane lane("test-lane");
  EXPECT_FALSE(lane.on_lane());
  EXPECT_EQ(lane.block_on([&] { return lane.block_on([&] { return lane.on_lane() ? 7 : -1; }); }),
            7);
  lane.spawn([] { throw std::runtime_error("lost"); });
  EXPECT_THROW(lane.block_on([]() -> int { throw std::runtime_error("boom"); }),
               std::runtime_error);
  EXPECT_EQ(lane.block_on([] { return 1; }), 1);
}

// Resident memory of this process, in KiB.
long resident_kib() {
  long pages = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Measures glibc's allocator: the pool trims its heap once quiet. AddressSanitizer brings an
// allocator of its own, which keeps freed blocks in quarantine, so there is nothing to measure.
TEST(Runtime, MemoryFreedByATask_IsGivenBackOnceThePoolIsQuiet) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "measures glibc's allocator, which AddressSanitizer replaces";
#endif
  constexpr std::size_t kBlock = 4000, kBlocks = 12'000;  // about 48 MB in small blocks
  // The last block stays alive: it pins the heap's end, so only a trim can return the rest.
  auto kept = jobs::block_on([] {
    std::vector<std::unique_ptr<char[]>> blocks;
    for (std::size_t i = 0; i < kBlocks; ++i) {
      blocks.push_back(std::make_unique<char[]>(kBlock));
      std::memset(blocks.back().get(), 1, kBlock);
    }
    return std::move(blocks.back());
  });
  const long before = resident_kib();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (resident_kib() > before - 24'000 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_LE(resident_kib(), before - 24'000) << "before: " << before << " KiB";
  EXPECT_EQ(kept[0], 1);
}

}  // namespace
