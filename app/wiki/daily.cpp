#include "wiki/daily.h"

#include "shell/app_state.h"
#include "wiki/commands.h"

namespace wiki {

tl::expected<std::string, std::string> ingest_daily(native::App&) {
  const auto state = shell::managed_state();
  if (!state) return tl::make_unexpected(std::string("state not managed"));
  return ingest_yesterday(sources_of(state));
}

}  // namespace wiki
