// The shared async runtime: one fixed pool of worker threads that runs the asynchronous page
// commands, and a way for plain threads (daily jobs, dictation workers) to run a job on it to
// completion.
#pragma once

#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace jobs {

// Queues a task on the shared pool; returns at once. Tasks run in arrival order as workers free
// up. An exception escaping a task is caught and logged; the worker goes on.
void spawn(std::function<void()> task);

// Asks the pool to give the heap's freed memory back to the system once it has had no work for
// a moment (a window closed, a large job ended). Returns at once.
void give_back_memory();

// Number of workers in the pool (fixed for the life of the process).
std::size_t worker_count();

// Whether the calling thread is one of the pool's workers.
bool on_worker();

// At the end of the process, once quitting began (core/quitting.h): the pool's workers and every
// lane's thread run what is queued and end; this returns once they have. A task queued later runs
// on the thread that queues it.
void shutdown();

// Runs `job` on the pool and waits for its result. Called from a worker itself, the job runs in
// place so that nested waits cannot starve the pool. Exceptions of the job reach the caller.
template <class F>
auto block_on(F&& job) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  if (on_worker()) return job();
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(job));
  auto result = task->get_future();
  spawn([task] { (*task)(); });
  return result.get();
}

// A thread of its own that runs its tasks one after another, in arrival order: for work that
// waits for minutes (a rate-limit back-off, a run of many backend calls), which on the shared pool
// would keep a worker from every other page command. Copies share the one thread, which ends
// after the last copy is dropped (or at shutdown) and the tasks queued until then have run;
// shutdown joins it.
class Lane {
 public:
  // `name` names the thread for debuggers and `top` (at most 15 bytes are kept).
  explicit Lane(const std::string& name);

  // Queues a task; returns at once. An exception escaping it is caught and logged.
  void spawn(std::function<void()> task) const;

  // Whether the calling thread is this lane's thread.
  bool on_lane() const;

  // Runs `job` on the lane and waits for its result (in place when called from the lane).
  // Exceptions of the job reach the caller.
  template <class F>
  auto block_on(F&& job) const -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if (on_lane()) return job();
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(job));
    auto result = task->get_future();
    spawn([task] { (*task)(); });
    return result.get();
  }

 private:
  struct Queue;
  static void work(std::shared_ptr<Queue> queue, std::string name);
  std::shared_ptr<Queue> queue_;
  std::shared_ptr<void> owner_;  // shared by the copies; closes the queue when the last goes
};

}  // namespace jobs
