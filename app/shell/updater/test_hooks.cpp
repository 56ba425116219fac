// The test build's value of the updater's seam (updater/release_hooks.cpp gives a release's): the
// fakes' manifest addresses and signing key from the environment (tests/fakes/README.md).
#include <cstdlib>
#include <sstream>

#include "build_config.h"
#include "shell/updater.h"

static_assert(build_config::kTestHooks, "compiled only into a test build");

namespace shell::updater {

void apply_build_overrides(Config& config) {
  if (const char* list = std::getenv("DICTORA_TEST_UPDATER_ENDPOINTS")) {
    config.endpoints.clear();
    std::istringstream in(list);
    for (std::string url; in >> url;) config.endpoints.push_back(url);
  }
  if (const char* key = std::getenv("DICTORA_TEST_UPDATER_PUBKEY")) config.pubkey = key;
}

}  // namespace shell::updater
