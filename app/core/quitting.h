// The process's quit. Each thread's owner stops it through its own stop token; this signal is
// for the waits deep inside a job that no owner reaches (a backend request, a back-off between
// attempts), so that work in flight ends at once when the application quits instead of running
// to its end.
#pragma once

#include <chrono>
#include <stop_token>

namespace quitting {

// Once the event loop has ended: every backend request in flight fails and every wait below
// ends. Later calls change nothing.
void begin();

// Whether begin() was called.
bool begun();

// Stop is requested on it when quitting begins.
std::stop_token token();

// Waits `duration`, or less once quitting begins; false when quitting cut it short.
bool sleep_for(std::chrono::milliseconds duration);

// The same wait, also cut short once stop is requested on `stop` (a thread's own token); false
// when either cut it short.
bool sleep_for(std::stop_token stop, std::chrono::milliseconds duration);

}  // namespace quitting
