// The error of every account operation; its display text is what the user sees.
#pragma once

#include <cstdint>
#include <string>

namespace account::auth {

class AuthError {
 public:
  enum class Kind {
    NotSignedIn,
    InvalidCredentials,
    Network,
    Api,
    Keyring,
    NotSaved,  // the session file cannot be written: the text names the folder and why
    OauthCancelled,
    OauthTimeout,
    OauthNoPort,
  };

  static AuthError not_signed_in() { return AuthError(Kind::NotSignedIn); }
  static AuthError invalid_credentials() { return AuthError(Kind::InvalidCredentials); }
  static AuthError network(std::string detail) {
    return AuthError(Kind::Network, 0, std::move(detail));
  }
  static AuthError api(std::uint16_t status, std::string message) {
    return AuthError(Kind::Api, status, std::move(message));
  }
  static AuthError keyring(std::string detail) {
    return AuthError(Kind::Keyring, 0, std::move(detail));
  }
  static AuthError not_saved(std::string text) {
    return AuthError(Kind::NotSaved, 0, std::move(text));
  }
  static AuthError oauth_cancelled() { return AuthError(Kind::OauthCancelled); }
  static AuthError oauth_timeout() { return AuthError(Kind::OauthTimeout); }
  static AuthError oauth_no_port() { return AuthError(Kind::OauthNoPort); }

  Kind kind() const { return kind_; }
  std::uint16_t status() const { return status_; }
  // The payload: the transport/decoding text, the API message or the file-system error text.
  const std::string& detail() const { return detail_; }

  // The user-facing message.
  std::string display() const;
  // The variant name followed by its payload, for logs.
  std::string debug() const;

  bool operator==(const AuthError&) const = default;

 private:
  explicit AuthError(Kind kind, std::uint16_t status = 0, std::string detail = {})
      : kind_(kind), status_(status), detail_(std::move(detail)) {}

  Kind kind_;
  std::uint16_t status_ = 0;
  std::string detail_;
};

}  // namespace account::auth
