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
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "core/logging.h"

namespace jobs {
namespace {

constexpr std::size_t kMinWorkers = 4;
constexpr std::size_t kMaxWorkers = 16;
// How long the pool stays without work before freed memory is given back: a burst of page
// commands trims once, after its last command.
constexpr std::chrono::seconds kQuietBeforeTrim{2};

thread_local bool t_on_worker = false;

// What the workers share. A task waits for a backend call at most until the application quits
// (core/quitting.h), so the workers are stopped and joined at shutdown.
struct Queue {
  std::mutex mutex;
  std::condition_variable_any ready;
  std::deque<std::function<void()>> tasks;
  std::size_t busy = 0;   // workers running a task
  bool trim_due = false;  // memory was freed since the last trim
  bool trimming = false;  // one worker waits out the quiet span before trimming
  bool closed = false;    // the workers are ending: a task runs on the thread that queues it
};

// Waits for the next task; none once stop is requested and no task is left (the tasks queued
// before the stop still run, so nobody waiting on one is left without an answer). Once the pool
// has run out of work, one worker waits a quiet span and then hands the heap's free pages back to
// the system (every thread's arena), so memory freed by a dictation, an upload or a closed window
// does not stay with the process.
std::optional<std::function<void()>> next_task(Queue& q, std::stop_token stop) {
  std::unique_lock lock(q.mutex);
  const auto has_task = [&] { return !q.tasks.empty(); };
  while (q.tasks.empty()) {
    if (stop.stop_requested()) return std::nullopt;
    if (!q.trim_due || q.trimming) {
      q.ready.wait(lock, stop, [&] { return has_task() || (q.trim_due && !q.trimming); });
      continue;
    }
    q.trimming = true;
    const bool quiet = !q.ready.wait_for(lock, stop, kQuietBeforeTrim, has_task);
    q.trimming = false;
    if (!quiet || stop.stop_requested()) continue;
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

void work(Queue& q, std::stop_token stop) {
  t_on_worker = true;
  while (auto task = next_task(q, stop)) {
    run_guarded(*task);
    task.reset();  // what the task held is freed before the pool counts it done
    finished_task(q);
  }
}

// The lanes' threads, joined at shutdown; a lane whose last handle is gone ends its thread by
// itself, so only a finished thread waits here until then.
struct LaneThreads {
  std::mutex mutex;
  std::vector<std::jthread> threads;
  std::vector<std::function<void()>> closers;  // close each lane's queue at shutdown
};

struct Pool {
  Queue queue;
  std::size_t size;
  std::vector<std::jthread> workers;
  LaneThreads lanes;
  std::once_flag stopped;

  Pool() {
    size = std::clamp<std::size_t>(std::thread::hardware_concurrency(), kMinWorkers, kMaxWorkers);
    for (std::size_t i = 0; i < size; ++i)
      workers.emplace_back([this](std::stop_token stop) { work(queue, stop); });
  }
  ~Pool() { shutdown(); }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  void shutdown();
};

Pool& pool() {
  static Pool p;
  return p;
}

void Pool::shutdown() {
  std::call_once(stopped, [this] {
    std::vector<std::function<void()>> closers;
    {
      std::lock_guard lock(lanes.mutex);
      closers = lanes.closers;
    }
    for (const auto& close : closers) close();
    {
      // From here on a new task runs where it is queued, so none waits for a worker that ends.
      std::lock_guard lock(queue.mutex);
      queue.closed = true;
    }
    for (auto& w : workers) w.request_stop();
    workers.clear();  // joins: each worker first runs the tasks already queued
    std::vector<std::jthread> lane_threads;
    {
      std::lock_guard lock(lanes.mutex);
      lane_threads.swap(lanes.threads);
    }
  });
}

}  // namespace

// A lane's tasks, shared with its thread.
struct Lane::Queue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::function<void()>> tasks;
  std::thread::id thread;
  bool closed = false;  // the last handle is gone, or shutdown: the thread ends once it is empty

  void close() {
    {
      std::lock_guard lock(mutex);
      closed = true;
    }
    ready.notify_all();
  }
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
  LaneThreads& lanes = pool().lanes;
  {
    std::lock_guard lock(lanes.mutex);
    lanes.threads.emplace_back(work, queue_, name);
    lanes.closers.push_back([weak = std::weak_ptr<Queue>(queue_)] {
      if (auto q = weak.lock()) q->close();
    });
    std::lock_guard queue_lock(queue_->mutex);
    queue_->thread = lanes.threads.back().get_id();
  }
  owner_ = std::shared_ptr<void>(nullptr, [queue = queue_](void*) { queue->close(); });
}

void Lane::spawn(std::function<void()> task) const {
  {
    std::unique_lock lock(queue_->mutex);
    if (queue_->closed) {  // after shutdown: nobody else would run it
      lock.unlock();
      run_guarded(task);
      return;
    }
    queue_->tasks.push_back(std::move(task));
  }
  queue_->ready.notify_one();
}

bool Lane::on_lane() const {
  std::lock_guard lock(queue_->mutex);
  return queue_->thread == std::this_thread::get_id();
}

void spawn(std::function<void()> task) {
  auto& q = pool().queue;
  {
    std::unique_lock lock(q.mutex);
    if (q.closed) {
      lock.unlock();
      run_guarded(task);
      return;
    }
    q.tasks.push_back(std::move(task));
  }
  q.ready.notify_one();
}

void give_back_memory() {
  auto& q = pool().queue;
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

void shutdown() {
  pool().shutdown();
}

}  // namespace jobs
