/*
 * Signs accounts in and up over HTTP and keeps the session's access token fresh. Each token reply
 * is split into a stored part (refresh token, e-mail) and a memory part (access token, expiry)
 * that are handed over in one save. Callers get the cached token while it has more than a minute
 * left; otherwise one caller leads a refresh and concurrent ones wait for its result. A refresh
 * saves its reply only if the session has not changed since it began, so a late reply cannot undo
 * a sign-out.
 */
#include <future>
#include <mutex>
#include <utility>

#include "account/auth.h"
#include "account/auth_util.h"
#include "build_config.h"
#include "core/http.h"
#include "core/jsonio.h"
#include "core/logging.h"
#include "core/text.h"

namespace account::auth {
namespace {

constexpr std::string_view kTarget = "quorbin::auth";
constexpr std::chrono::milliseconds kAuthTimeout{15000};
// A sign-up the service keeps until the address is confirmed: the account exists, no session yet.
constexpr std::string_view kConfirmFirst =
    "account created \u2014 confirm your e-mail address, then sign in";
constexpr std::string_view kNoEmail =
    "the sign-in service sent no e-mail address for this account \u2014 not signed in";

// The session a token reply makes: its e-mail, else the fallback; none when that is blank.
tl::expected<std::pair<StoredSession, MemSession>, AuthError> session_from(
    const TokenResponse& reply, std::string_view fallback_email) {
  // The fallback stands in only for an absent e-mail. One that is present but empty is kept and
  // ends in the refusal below.
  const std::string email = reply.user.email ? *reply.user.email : std::string(fallback_email);
  if (text::is_blank(email)) {
    logging::warn(kTarget, "token reply carries no e-mail; not signing in");
    return tl::unexpected(AuthError::api(0, std::string(kNoEmail)));
  }
  // The reply gives a lifetime, the cache needs a point in time: 3600 seconds received at second
  // 1000 become an expiry of 4600.
  return std::pair{StoredSession{reply.refresh_token, email},
                   MemSession{reply.access_token, email, now_seconds() + reply.expires_in}};
}

// A successful sign-up reply that describes the new user instead of carrying tokens.
bool awaits_confirmation(std::string_view body) {
  const auto reply = jsonio::parse_value(body);
  // Either token rules this case out, so a reply with only one of them goes on to
  // parse_token_response and fails there for the missing key.
  return reply && reply->is_object() && !reply->contains("access_token") &&
         !reply->contains("refresh_token") && (reply->contains("id") || reply->contains("email"));
}

void log_status(std::string_view message, const http::Response& r) {
  logging::warn(kTarget, message,
                {logging::display("status", static_cast<long long>(r.status)),
                 logging::text("text", text::lossy_utf8(r.body))});
}

http::Request auth_post(std::string url, const nlohmann::ordered_json& body) {
  http::Request req;
  req.method = "POST";
  req.url = std::move(url);
  req.headers = {{"apikey", std::string(publishable_key()), true},
                 {"Content-Type", "application/json", false}};
  req.body = body.dump();
  req.timeout = kAuthTimeout;
  return req;
}

}  // namespace

std::string_view default_backend_url() {
  return build_config::default_backend_url();
}
std::string_view auth_base_url() {
  return build_config::auth_base_url();
}
std::string_view publishable_key() {
  return build_config::kPublishableKey;
}

std::string backend_url() {
  if (auto v = detail::env_text("QUORBIN_BACKEND_URL")) return *v;
  return std::string(default_backend_url());
}

tl::expected<TokenResponse, std::string> parse_token_response(std::string_view body) {
  try {
    const auto parsed = jsonio::parse_value(body);
    if (!parsed) return tl::unexpected(parsed.error().display());
    const auto& json = *parsed;
    if (!json.is_object()) return tl::unexpected(std::string("token reply is not an object"));
    TokenResponse r;
    // A missing key or a value of the wrong type throws here and below; the catch turns that into
    // the error text, so no half-filled reply gets out.
    r.access_token = json.at("access_token").get<std::string>();
    r.refresh_token = json.at("refresh_token").get<std::string>();
    const auto& expires = json.at("expires_in");
    // Checked by hand because the library would convert other numbers silently: 3600 passes, while
    // -1 and 3600.5 are refused rather than wrapped or cut.
    if (!expires.is_number_unsigned()) {
      return tl::unexpected(std::string("expires_in is not an unsigned integer"));
    }
    r.expires_in = expires.get<std::uint64_t>();
    const auto& user = json.at("user");
    if (!user.is_object()) return tl::unexpected(std::string("user is not an object"));
    // A missing or null e-mail is no error, since session_from can use a fallback; an e-mail that
    // is not a string throws.
    if (auto email = user.find("email"); email != user.end() && !email->is_null()) {
      r.user.email = email->get<std::string>();
    }
    return r;
  } catch (const nlohmann::json::exception& e) {
    return tl::unexpected(std::string(e.what()));
  }
}

tl::expected<TokenResponse, AuthError> token_request(std::string_view grant_type,
                                                     const nlohmann::ordered_json& body) {
  const std::string url =
      std::string(auth_base_url()) + "/auth/v1/token?grant_type=" + std::string(grant_type);
  const http::Request req = auth_post(url, body);
  const auto result = http::send(req);
  if (!result.ok()) return tl::unexpected(AuthError::network(result.error->message));
  const auto& r = *result.response;
  // For a password grant this means wrong credentials, for a refresh grant a refused refresh
  // token; refresh_once translates the second case.
  if (r.status == 400 || r.status == 401) {
    log_status("auth token request rejected", r);
    return tl::unexpected(AuthError::invalid_credentials());
  }
  if (r.status >= 200 && r.status <= 299) {
    auto reply = parse_token_response(r.body);
    // A success status with an unreadable body is reported as a network error, so callers do not
    // take it for refused credentials.
    if (!reply) return tl::unexpected(AuthError::network(reply.error()));
    return *reply;
  }
  log_status("auth token request failed", r);
  return tl::unexpected(AuthError::api(static_cast<std::uint16_t>(r.status),
                                       "the sign-in service is having trouble \u2014 try again "
                                       "in a moment"));
}

tl::expected<std::string, AuthError> store_session(Session& into, const TokenResponse& reply,
                                                   std::string_view fallback_email) {
  // This save is unconditional, as a fresh sign-in replaces whatever session was there; a refresh
  // goes through save_session_unless_changed instead.
  auto session = session_from(reply, fallback_email);
  if (!session) return tl::unexpected(session.error());
  auto saved = into.save_session(session->first, session->second);
  if (!saved) return tl::unexpected(saved.error());
  return session->first.email;
}

std::optional<std::string> Session::valid_cached_token() {
  auto mem = mem_session();
  // The minute's margin keeps a token from running out while the request that carries it is under
  // way: with an expiry of 4600 the last second it is handed out is 4539.
  if (mem && now_seconds() + 60 < mem->expires_at) return mem->access_token;
  return std::nullopt;
}

Session::TokenResult Session::refresh_once() {
  // Counted before the stored session is read: a sign-out from here on voids this refresh.
  const std::uint64_t seen = session_changes();
  auto stored = read_stored();
  if (!stored) return tl::unexpected(AuthError::not_signed_in());
  nlohmann::ordered_json body;
  body["refresh_token"] = stored->refresh_token;
  auto reply = token_request("refresh_token", body);
  if (!reply) {
    // Only a refused refresh token means signed out. Network and service errors pass through
    // unchanged, so an outage does not look like a lost session.
    if (reply.error().kind() == AuthError::Kind::InvalidCredentials) {
      return tl::unexpected(AuthError::not_signed_in());
    }
    return tl::unexpected(reply.error());
  }
  auto session = session_from(*reply, stored->email);
  if (!session) return tl::unexpected(session.error());
  auto saved = save_session_unless_changed(seen, session->first, session->second);
  if (!saved) return tl::unexpected(saved.error());
  if (!*saved) {
    logging::info(kTarget, "the session changed during a token refresh; its reply is dropped");
    // The change may have been a new sign-in, whose token is then the right answer; after a
    // sign-out the cache should yield nothing and the caller learns it is not signed in.
    if (auto token = valid_cached_token()) return *token;
    return tl::unexpected(AuthError::not_signed_in());
  }
  logging::info(kTarget, "access token refreshed");
  return reply->access_token;
}

// Joins the refresh under way or leads a new one. With `reuse_valid`, a token that became valid
// while this caller waited for the flight lock is returned without a request.
Session::TokenResult Session::shared_refresh(bool reuse_valid) {
  std::promise<TokenResult> promise;
  {
    std::unique_lock lock(flight_mutex_);
    if (flight_) {
      // The shared future is copied and the lock released before waiting. Waiting with the lock
      // held would deadlock, because the leader needs it to clear flight_ before it delivers the
      // result.
      auto joined = *flight_;
      lock.unlock();
      return joined.get();
    }
    // An earlier flight may have ended between the caller's own cache check and this lock; without
    // a second look the caller would refresh again for nothing.
    if (reuse_valid) {
      if (auto token = valid_cached_token()) return *token;
    }
    flight_ = promise.get_future().share();
  }
  TokenResult result = tl::unexpected(AuthError::network("refresh failed"));
  // An exception escaping here would skip the clean-up below and leave flight_ set, so later
  // callers would join a refresh that never delivers.
  try {
    result = refresh_once();
  } catch (const std::exception& e) {
    result = tl::unexpected(AuthError::network(e.what()));
  }
  {
    // Clearing first is harmless to those who joined, as they hold their own copy of the future. A
    // caller arriving from now on leads a new refresh or finds the token just saved.
    std::lock_guard lock(flight_mutex_);
    flight_.reset();
  }
  promise.set_value(result);
  return result;
}

tl::expected<std::string, AuthError> Session::access_token() {
  if (auto token = valid_cached_token()) return *token;
  return shared_refresh(true);
}

tl::expected<std::string, AuthError> Session::force_refresh() {
  // Skips the cache check, for a token that looks valid by its expiry but must be replaced; a
  // refresh already under way is still joined.
  return shared_refresh(false);
}

tl::expected<std::string, AuthError> login(Session& session, std::string_view email,
                                           std::string_view password) {
  nlohmann::ordered_json body;
  body["email"] = std::string(email);
  body["password"] = std::string(password);
  auto reply = token_request("password", body);
  if (!reply) return tl::unexpected(reply.error());
  // The typed address is the fallback when the reply names none.
  auto stored = store_session(session, *reply, email);
  if (!stored) return stored;
  logging::info(kTarget, "signed in as " + *stored);
  return stored;
}

tl::expected<std::string, AuthError> signup(Session& session, std::string_view email,
                                            std::string_view password) {
  nlohmann::ordered_json body;
  body["email"] = std::string(email);
  body["password"] = std::string(password);
  const auto result = http::send(auth_post(std::string(auth_base_url()) + "/auth/v1/signup", body));
  if (!result.ok()) return tl::unexpected(AuthError::network(result.error->message));
  const auto& r = *result.response;
  if (r.status >= 200 && r.status <= 299) {
    // Must come before the token parser, which would report this reply as broken. The caller gets
    // an error although the account exists, because there is no session to store.
    if (awaits_confirmation(r.body)) {
      logging::info(kTarget, "account created; the service waits for the address to be confirmed");
      return tl::unexpected(
          AuthError::api(static_cast<std::uint16_t>(r.status), std::string(kConfirmFirst)));
    }
    auto reply = parse_token_response(r.body);
    if (!reply) return tl::unexpected(AuthError::network(reply.error()));
    auto stored = store_session(session, *reply, email);
    if (!stored) return stored;
    logging::info(kTarget, "account created and signed in as " + *stored);
    return stored;
  }
  log_status("signup rejected", r);
  std::string message = "could not create account";
  const auto parsed = jsonio::parse_value(r.body);
  if (parsed && parsed->is_object()) {
    const auto& json = *parsed;
    // The first key present decides, even when its value is not text: {"msg": 5, "message":
    // "taken"} keeps the general message.
    for (const char* key : {"msg", "message", "error_description"}) {
      if (auto it = json.find(key); it != json.end()) {
        if (it->is_string()) message = it->get<std::string>();
        break;
      }
    }
  }
  return tl::unexpected(AuthError::api(static_cast<std::uint16_t>(r.status), message));
}

}  // namespace account::auth
