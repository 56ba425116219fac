// The shell's seams that a test build fills differently: shell/test_hooks.cpp there,
// shell/release_hooks.cpp in a release, so that no start-up or daily code branches on the build.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commands/test_socket.h"
#include "native/framework.h"
#include "shell/app_info.h"
#include "shell/setup.h"

namespace shell::hooks {

// The waits of the daily jobs, and of the retry of saves the data folder refused.
enum class DailyWait { WikiFirst, WikiEvery, CoachFirst, CoachEvery, SaveRetry };

// `normal` in a release; a test build takes DICTORA_TEST_DAILY_<JOB>_<FIRST|EVERY>_MS (and
// DICTORA_TEST_HISTORY_RETRY_MS for the save retry) when it holds a number of milliseconds (at
// least 1 between two runs), so that a test sees a job run, and run again, within its patience.
std::chrono::milliseconds daily_wait(DailyWait which, std::chrono::milliseconds normal);

// An option only a test build takes: --automation, which WebKitWebDriver starts it with.
bool test_build_option(std::string_view arg);

// A test build driven by WebKitWebDriver (--automation among `args`) lets it drive the main
// window; a release never does.
void allow_automation(native::App& app, const std::vector<std::string>& args,
                      const app_info::AppInfo& ctx);

// None in a release; in a test build the test socket at $DICTORA_TEST_IPC, serving `shell`'s
// dispatcher, tray menu and hotkeys until dropped.
std::unique_ptr<commands::test_socket::Server> start_test_socket(native::App& app,
                                                                 const Resources& shell);

}  // namespace shell::hooks
