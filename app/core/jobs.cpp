#include "core/jobs.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "core/logging.h"

namespace jobs {
namespace {

constexpr std::size_t kMinWorkers = 4;
constexpr std::size_t kMaxWorkers = 16;

thread_local bool t_on_worker = false;

// Shared by the workers through shared_ptr: the threads are detached and may outlive the static
// handle at process exit, so nothing here waits for a blocked backend call when the process ends.
struct Queue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::function<void()>> tasks;
};

void work(std::shared_ptr<Queue> q) {
  t_on_worker = true;
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(q->mutex);
      q->ready.wait(lock, [&] { return !q->tasks.empty(); });
      task = std::move(q->tasks.front());
      q->tasks.pop_front();
    }
    try {
      task();
    } catch (const std::exception& e) {
      logging::error("quorbin::runtime", "task failed", {logging::text("e", e.what())});
    } catch (...) {
      logging::error("quorbin::runtime", "task failed", {logging::text("e", "unknown exception")});
    }
  }
}

struct Pool {
  std::shared_ptr<Queue> queue = std::make_shared<Queue>();
  std::size_t size;

  Pool() {
    size = std::clamp<std::size_t>(std::thread::hardware_concurrency(), kMinWorkers, kMaxWorkers);
    for (std::size_t i = 0; i < size; ++i) std::thread(work, queue).detach();
  }
};

Pool& pool() {
  static Pool p;
  return p;
}

}  // namespace

void spawn(std::function<void()> task) {
  auto& q = *pool().queue;
  {
    std::lock_guard lock(q.mutex);
    q.tasks.push_back(std::move(task));
  }
  q.ready.notify_one();
}

std::size_t worker_count() {
  return pool().size;
}

bool on_worker() {
  return t_on_worker;
}

}  // namespace jobs
