#include "insights/daily.h"

#include "insights/commands.h"
#include "shell/app_state.h"

namespace insights {

tl::expected<std::string, std::string> coach_auto_daily(native::App&) {
  auto state = shell::managed_state();
  if (!state) return tl::make_unexpected(std::string("the application state is not ready yet"));
  return service_for(std::move(state)).coach_auto_daily();
}

}  // namespace insights
