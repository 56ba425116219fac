#include "insights/daily.h"

namespace insights {

// Until the coach is part of the build there is nothing to analyse.
tl::expected<std::string, std::string> coach_auto_daily(native::App&) {
  return std::string("coach not available yet");
}

}  // namespace insights
