// The account module: who is signed in, the session file, the access token and its refresh, the
// backend address, password and Google sign-in. Every operation here blocks its calling thread;
// page commands call them from runtime tasks, worker threads directly.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "account/auth_error.h"
#include "account/session.h"

namespace account::auth {

// Build-time addresses and key.
std::string_view default_backend_url();
std::string_view auth_base_url();
std::string_view publishable_key();

// QUORBIN_BACKEND_URL exactly as set (even empty), else the built-in default. Read at every call.
std::string backend_url();

struct TokenUser {
  std::optional<std::string> email;
};

// The authentication service's token reply.
struct TokenResponse {
  std::string access_token;
  std::string refresh_token;
  std::uint64_t expires_in = 0;
  TokenUser user;
};

// Decodes a token reply; the error is the decoding error's text.
tl::expected<TokenResponse, std::string> parse_token_response(std::string_view body);

// POST {auth}/auth/v1/token?grant_type=<grant> with the apikey header, 15 s.
tl::expected<TokenResponse, AuthError> token_request(std::string_view grant_type,
                                                     const nlohmann::ordered_json& body);

// Stores the reply (file first, then memory); the e-mail is the reply's, else `fallback_email`.
// A reply that leaves no e-mail at all is refused: nobody is signed in as the empty e-mail.
tl::expected<std::string, AuthError> store_session(Session& into, const TokenResponse& reply,
                                                   std::string_view fallback_email);

// A first name from the token's user_metadata (given_name, full_name, name), if usable.
std::optional<std::string> first_name_from_jwt(std::string_view token);

// Password sign-in and sign-up into `session`; both give the session's e-mail.
tl::expected<std::string, AuthError> login(Session& session, std::string_view email,
                                           std::string_view password);
tl::expected<std::string, AuthError> signup(Session& session, std::string_view email,
                                            std::string_view password);

// ---- Google sign-in through the browser (PKCE, loopback callback) ----

// Opens a URL in the browser; an error text when it cannot.
using BrowserOpener = std::function<std::optional<std::string>(const std::string& url)>;

// The ports tried for the loopback callback, in order.
inline constexpr std::uint16_t kOauthPorts[] = {43918, 43919, 43920, 43921};
// kOauthPorts (account/release_hooks.cpp); a test build takes DICTORA_TEST_OAUTH_PORTS (port
// numbers separated by commas) when it names any, so that suites running side by side never share
// a callback port (account/test_hooks.cpp).
std::vector<std::uint16_t> oauth_ports();

// A bound, listening loopback socket; closed when dropped.
class OauthListener {
 public:
  OauthListener(int fd, std::uint16_t port);
  ~OauthListener();
  OauthListener(const OauthListener&) = delete;
  OauthListener& operator=(const OauthListener&) = delete;
  int fd() const { return fd_; }
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_;
};

// Binds 127.0.0.1 at the first free port of oauth_ports(); OauthNoPort when all are taken.
tl::expected<std::unique_ptr<OauthListener>, AuthError> bind_oauth_listener();

// Serves the browser until GET /callback with `state` arrives or `deadline` passes. Connections
// are served at once, each with a short deadline of its own after which a silent one is dropped;
// a connection of another local user is closed unread. Other paths, and requests whose Host is
// not 127.0.0.1:<port> or localhost:<port>, get a 404; a callback with a missing or wrong state
// gets an error page; none of these ends the wait. A callback without a code gives
// OauthCancelled, the deadline OauthTimeout. With a code, `exchange` turns it into the session
// before the browser is told whether that worked; its result (the e-mail, or its error) is
// returned.
tl::expected<std::string, AuthError> wait_for_oauth_code(
    OauthListener& listener, std::chrono::steady_clock::time_point deadline,
    const std::string& state,
    const std::function<tl::expected<std::string, AuthError>(const std::string& code)>& exchange);

// A fresh random value for one attempt's callback address (43 URL-safe characters).
std::string make_state();

// The whole attempt, stored into `session`; the session's e-mail on success.
tl::expected<std::string, AuthError> login_with_google(Session& session,
                                                       const BrowserOpener& open_browser);

// The decoded value of one query parameter of a request target.
std::optional<std::string> query_param(std::string_view target, std::string_view name);

// Every byte outside A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex).
std::string percent_encode(std::string_view text);

// PKCE: a 64-character verifier of unreserved characters, and its S256 challenge (43 chars).
std::string make_code_verifier();
std::string code_challenge(std::string_view verifier);

// What the browser page tells the user after the callback.
enum class PageOutcome { SignedIn, Cancelled, Failed, Unrecognised };
std::string result_page(PageOutcome outcome);

// The time limit of one Google attempt: kGoogleTimeout (test builds:
// DICTORA_TEST_GOOGLE_TIMEOUT_MS, account/test_hooks.cpp).
inline constexpr std::chrono::milliseconds kGoogleTimeout = std::chrono::seconds(180);
std::chrono::milliseconds google_timeout();

}  // namespace account::auth
