// The release values of the seams that a test build fills from its environment
// (account/test_hooks.cpp).
#include <iterator>

#include "account/auth.h"

namespace account::auth {

std::vector<std::uint16_t> oauth_ports() {
  return {std::begin(kOauthPorts), std::end(kOauthPorts)};
}

std::chrono::milliseconds google_timeout() {
  return kGoogleTimeout;
}

}  // namespace account::auth
