/*
 * Forwards the daily check to the service, returning its result unchanged.
 */
#include "insights/daily.h"

namespace insights {

tl::expected<std::string, std::string> coach_auto_daily(const Service& service) {
  return service.coach_auto_daily();
}

}  // namespace insights
