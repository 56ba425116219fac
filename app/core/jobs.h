// The shared async runtime: one fixed pool of worker threads that runs the asynchronous page
// commands, and a way for plain threads (daily jobs, dictation workers) to run a job on it to
// completion.
#pragma once

#include <cstddef>
#include <functional>
#include <future>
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

}  // namespace jobs
