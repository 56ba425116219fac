#include "ipc/neighbours.h"

namespace ipc {

// Until the wiki is part of the build there is never a pending day to ingest.
tl::expected<std::string, std::string> wiki_ingest_daily(native::App&) {
  return std::string("wiki not available yet");
}

// Until the coach is part of the build there is nothing to analyse.
tl::expected<std::string, std::string> coach_auto_daily(native::App&) {
  return std::string("coach not available yet");
}

}  // namespace ipc
