/*
 * Keeps one process-wide stop source, created on first use, which begin() triggers for good and
 * which begun(), token() and both waits observe, so a wait started after begin() returns false at
 * once.
 */
#include "core/quitting.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace quitting {
namespace {

// Never destroyed: a worker that outlives static destruction at exit may still ask.
std::stop_source& source() {
  static std::stop_source& s = *std::make_unique<std::stop_source>().release();
  return s;
}

}  // namespace

void begin() {
  source().request_stop();
}

bool begun() {
  return source().stop_requested();
}

std::stop_token token() {
  return source().get_token();
}

bool sleep_for(std::chrono::milliseconds duration) {
  return sleep_for(std::stop_token(), duration);
}

bool sleep_for(std::stop_token stop, std::chrono::milliseconds duration) {
  std::mutex mutex;
  std::condition_variable_any woken;
  bool quit = false;
  // Runs on the thread that calls begin(), or right here if quitting has already begun, so the
  // mutex must not be held yet. Setting the flag under the mutex keeps the wake-up from slipping
  // between the predicate check and the sleep.
  const std::stop_callback on_quit(token(), [&] {
    {
      std::lock_guard lock(mutex);
      quit = true;
    }
    woken.notify_all();
  });
  std::unique_lock lock(mutex);
  // A stop on `stop` ends the wait with the predicate still false, just as a full wait does, hence
  // the second test.
  return !woken.wait_for(lock, stop, duration, [&] { return quit; }) && !stop.stop_requested();
}

}  // namespace quitting
