#include "wiki/daily.h"

namespace wiki {

tl::expected<std::string, std::string> ingest_daily(const Sources& sources) {
  return ingest_yesterday(sources);
}

}  // namespace wiki
