#include "core/jobs.h"

#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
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
// How long the pool stays without work before freed memory is given back: a burst of page
// commands trims once, after its last command.
constexpr std::chrono::seconds kQuietBeforeTrim{2};

thread_local bool t_on_worker = false;

// Shared by the workers through shared_ptr: the threads are detached and may outlive the static
// handle at process exit, so nothing here waits for a blocked backend call when the process ends.
struct Queue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::function<void()>> tasks;
  std::size_t busy = 0;   // workers running a task
  bool trim_due = false;  // memory was freed since the last trim
  bool trimming = false;  // one worker waits out the quiet span before trimming
};

// Waits for the next task. Once the pool has run out of work, one worker waits a quiet span and
// then hands the heap's free pages back to the system (every thread's arena), so memory freed by
// a dictation, an upload or a closed window does not stay with the process.
std::function<void()> next_task(Queue& q) {
  std::unique_lock lock(q.mutex);
  const auto has_task = [&] { return !q.tasks.empty(); };
  while (q.tasks.empty()) {
    if (!q.trim_due || q.trimming) {
      q.ready.wait(lock, [&] { return has_task() || (q.trim_due && !q.trimming); });
      continue;
    }
    q.trimming = true;
    const bool quiet = !q.ready.wait_for(lock, kQuietBeforeTrim, has_task);
    q.trimming = false;
    if (!quiet) continue;
    // A task still running sets the flag again when it ends: nothing waits on it meanwhile.
    q.trim_due = false;
    if (q.busy == 0) {
      lock.unlock();
      ::malloc_trim(0);
      lock.lock();
    }
  }
  ++q.busy;
  auto task = std::move(q.tasks.front());
  q.tasks.pop_front();
  return task;
}

void finished_task(Queue& q) {
  std::lock_guard lock(q.mutex);
  if (--q.busy == 0 && q.tasks.empty()) q.trim_due = true;
}

// Runs one task; an exception escaping it is logged, and the thread goes on.
void run_guarded(const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    logging::error("quorbin::runtime", "task failed", {logging::text("e", e.what())});
  } catch (...) {
    logging::error("quorbin::runtime", "task failed", {logging::text("e", "unknown exception")});
  }
}

void work(std::shared_ptr<Queue> q) {
  t_on_worker = true;
  for (;;) {
    std::function<void()> task = next_task(*q);
    run_guarded(task);
    task = nullptr;  // what the task held is freed before the pool counts it done
    finished_task(*q);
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

// A lane's tasks, shared with its detached thread.
struct Lane::Queue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::function<void()>> tasks;
  std::thread::id thread;
  bool closed = false;  // the last handle is gone: the thread ends once the queue is empty
};

void Lane::work(std::shared_ptr<Queue> q, std::string name) {
  ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(q->mutex);
      q->ready.wait(lock, [&] { return !q->tasks.empty() || q->closed; });
      if (q->tasks.empty()) return;
      task = std::move(q->tasks.front());
      q->tasks.pop_front();
    }
    run_guarded(task);
  }
}

Lane::Lane(const std::string& name) : queue_(std::make_shared<Queue>()) {
  std::thread thread(work, queue_, name);
  {
    std::lock_guard lock(queue_->mutex);
    queue_->thread = thread.get_id();
  }
  thread.detach();
  owner_ = std::shared_ptr<void>(nullptr, [queue = queue_](void*) {
    {
      std::lock_guard lock(queue->mutex);
      queue->closed = true;
    }
    queue->ready.notify_all();
  });
}

void Lane::spawn(std::function<void()> task) const {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->tasks.push_back(std::move(task));
  }
  queue_->ready.notify_one();
}

bool Lane::on_lane() const {
  std::lock_guard lock(queue_->mutex);
  return queue_->thread == std::this_thread::get_id();
}

void spawn(std::function<void()> task) {
  auto& q = *pool().queue;
  {
    std::lock_guard lock(q.mutex);
    q.tasks.push_back(std::move(task));
  }
  q.ready.notify_one();
}

void give_back_memory() {
  auto& q = *pool().queue;
  {
    std::lock_guard lock(q.mutex);
    q.trim_due = true;
  }
  q.ready.notify_all();
}

std::size_t worker_count() {
  return pool().size;
}

bool on_worker() {
  return t_on_worker;
}

}  // namespace jobs
