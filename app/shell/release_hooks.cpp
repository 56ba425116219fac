// The release values of the shell's seams (shell/hooks.h): no test variable, socket or driver.
#include "shell/hooks.h"

namespace shell::hooks {

std::chrono::milliseconds daily_wait(DailyWait, std::chrono::milliseconds normal) {
  return normal;
}

bool test_build_option(std::string_view) {
  return false;
}

void allow_automation(native::App&, const std::vector<std::string>&, const app_info::AppInfo&) {}

std::unique_ptr<commands::test_socket::Server> start_test_socket(native::App&, const Resources&) {
  return nullptr;
}

}  // namespace shell::hooks
