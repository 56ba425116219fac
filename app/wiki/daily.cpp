/*
 * Hands ingest_yesterday to the wiki's lane and waits for its result.
 */
#include "wiki/daily.h"

namespace wiki {

tl::expected<std::string, std::string> ingest_daily(const Sources& sources) {
  return run_lane().block_on([&sources] { return ingest_yesterday(sources); });
}

}  // namespace wiki
