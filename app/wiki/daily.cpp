#include "wiki/daily.h"

namespace wiki {

// Until the wiki is part of the build there is never a pending day to ingest.
tl::expected<std::string, std::string> ingest_daily(native::App&) {
  return std::string("wiki not available yet");
}

}  // namespace wiki
