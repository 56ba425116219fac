// The test build's values of the account's seams (account/release_hooks.cpp gives a release's):
// what the tests put into the environment (tests/fakes/README.md).
#include <cstdlib>
#include <iterator>

#include "account/auth.h"
#include "build_config.h"

static_assert(build_config::kTestHooks, "compiled only into a test build");

namespace account::auth {

std::vector<std::uint16_t> oauth_ports() {
  std::vector<std::uint16_t> ports(std::begin(kOauthPorts), std::end(kOauthPorts));
  // Reading stops at the first entry that is not a number from 1 to 65535 and keeps those before
  // it: "5001,70000,5002" gives only 5001. With no usable entry the built-in ports stay.
  if (const char* v = std::getenv("DICTORA_TEST_OAUTH_PORTS")) {
    std::vector<std::uint16_t> given;
    for (const char* p = v; *p != '\0';) {
      char* end = nullptr;
      const long n = std::strtol(p, &end, 10);
      if (end == p || n <= 0 || n >= 65536) break;
      given.push_back(static_cast<std::uint16_t>(n));
      p = *end == ',' ? end + 1 : end;
    }
    if (!given.empty()) ports = std::move(given);
  }
  return ports;
}

std::chrono::milliseconds google_timeout() {
  if (const char* v = std::getenv("DICTORA_TEST_GOOGLE_TIMEOUT_MS")) {
    char* end = nullptr;
    const long long ms = std::strtoll(v, &end, 10);
    // The whole text must be one positive number: "250" gives 250 ms, while "250ms", "0" and an
    // empty value fall through to the default.
    if (end != v && *end == '\0' && ms > 0) return std::chrono::milliseconds(ms);
  }
  return kGoogleTimeout;
}

}  // namespace account::auth
