/*
 * Turns an AuthError into two texts: display() gives the sentence the user sees, debug() the
 * variant name with its payload for the log. Both switch over Kind with no default branch, so a
 * new kind needs a case in each or it falls through to an empty string.
 */
#include "account/auth_error.h"

namespace account::auth {

std::string AuthError::display() const {
  switch (kind_) {
    case Kind::NotSignedIn:
      return "not signed in";
    case Kind::InvalidCredentials:
      return "invalid email or password";
    case Kind::Network:
      return "couldn't reach the sign-in service \u2014 check your connection";
    case Kind::Api:
      // Only the message is shown; the HTTP status appears in debug() alone.
      return detail_;
    case Kind::Keyring:
      return "keyring error: " + detail_;
    case Kind::NotSaved:
      return detail_;
    case Kind::OauthCancelled:
      return "Google sign-in was cancelled";
    case Kind::OauthTimeout:
      return "Google sign-in timed out \u2014 try again";
    case Kind::OauthNoPort:
      return "couldn't open the sign-in window \u2014 no free local port";
  }
  return {};
}

std::string AuthError::debug() const {
  switch (kind_) {
    case Kind::NotSignedIn:
      return "NotSignedIn";
    case Kind::InvalidCredentials:
      return "InvalidCredentials";
    case Kind::Network:
      return "Network(\"" + detail_ + "\")";
    case Kind::Api:
      // For example, status 429 with the message slow down reads Api { status: 429, message: "slow
      // down" }.
      return "Api { status: " + std::to_string(status_) + ", message: \"" + detail_ + "\" }";
    case Kind::Keyring:
      return "Keyring(\"" + detail_ + "\")";
    case Kind::NotSaved:
      return "NotSaved(\"" + detail_ + "\")";
    case Kind::OauthCancelled:
      return "OauthCancelled";
    case Kind::OauthTimeout:
      return "OauthTimeout";
    case Kind::OauthNoPort:
      return "OauthNoPort";
  }
  return {};
}

}  // namespace account::auth
