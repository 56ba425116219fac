// The per-file locks: one file's users take turns, other files' users do not wait, and every
// spelling of a path reaches the same lock.
#include "core/file_locks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Whether a thread that asks for `wanted` while this one holds `held` has to wait; it gets the
// lock once `held` is released in either case.
bool waits_while_held(const fs::path& held, const fs::path& wanted) {
  std::optional<file_locks::Held> holding(file_locks::lock(held));
  auto taken = std::async(std::launch::async, [&] { auto l = file_locks::lock(wanted); });
  const bool waited = taken.wait_for(200ms) == std::future_status::timeout;
  holding.reset();
  EXPECT_EQ(taken.wait_for(10s), std::future_status::ready);
  return waited;
}

TEST(FileLocks, SamePath_SecondThreadWaitsForTheFirst) {
  EXPECT_TRUE(waits_while_held("/tmp/dictora-locks/a.json", "/tmp/dictora-locks/a.json"));
}

TEST(FileLocks, DifferentPaths_DoNotBlockEachOther) {
  EXPECT_FALSE(waits_while_held("/tmp/dictora-locks/a.json", "/tmp/dictora-locks/b.json"));
  EXPECT_FALSE(waits_while_held("/tmp/dictora-locks/a", "/tmp/dictora-locks/a/a.json"));
}

TEST(FileLocks, TwoSpellingsOfOnePath_ShareALock) {
  const fs::path relative = "dictora-locks/x.json";
  const struct {
    fs::path spelling;
    fs::path other;
  } cases[] = {
      {"dictora-locks/../dictora-locks/x.json", relative},
      {"./dictora-locks//x.json", relative},
      {fs::current_path() / relative, relative},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_locks::key_of(c.spelling), file_locks::key_of(c.other)) << c.spelling;
  }
  EXPECT_TRUE(waits_while_held(cases[0].spelling, relative));
}

TEST(FileLocks, SameThread_TakesItsOwnLockAgain) {
  auto outer = file_locks::lock("/tmp/dictora-locks/nested.json");
  auto inner = file_locks::lock("/tmp/dictora-locks/nested.json");
  SUCCEED();
}

TEST(FileLocks, ManyThreadsOnOneFile_LoseNoChange) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  int counter = 0;  // a read-change-write that only the lock keeps whole
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&counter] {
        for (int i = 0; i < kRounds; ++i) {
          auto l = file_locks::lock("/tmp/dictora-locks/counter.json");
          const int seen = counter;
          std::this_thread::yield();
          counter = seen + 1;
        }
      });
    }
  }
  EXPECT_EQ(counter, kThreads * kRounds);
}

}  // namespace
