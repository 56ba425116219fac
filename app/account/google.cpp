/*
 * Runs one Google sign-in from opening the browser to the stored session. login_with_google makes
 * a verifier and a state, binds the loopback port, opens the authorization address and blocks in
 * wait_for_oauth_code. There a loopback server hands requests to answer(), which claims the
 * attempt for the first valid callback, runs the exchange and records the result in the shared
 * Outcome. The waiting thread is woken when the page has been sent, not when the result is known,
 * so the server is not taken down too early. The port must be bound before the browser opens,
 * because the redirect address names it.
 */
#include <fcntl.h>
#include <unistd.h>

#include <openssl/sha.h>
#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "account/auth.h"
#include "core/fileio.h"
#include "core/http.h"
#include "core/logging.h"
#include "core/loopback_http.h"
#include "core/quitting.h"
#include "core/text.h"

namespace account::auth {
namespace {

using Clock = std::chrono::steady_clock;
using Exchange = std::function<tl::expected<std::string, AuthError>(const std::string&)>;

constexpr std::string_view kTarget = "quorbin::auth";
// The most connections gathered at once (past that the oldest still sending its head goes).
constexpr std::size_t kMaxConnections = 32;

loopback_http::Reply page_reply(PageOutcome outcome, int status = 200) {
  return {status, {{"Content-Type", "text/html; charset=utf-8"}}, result_page(outcome)};
}

const loopback_http::Reply kNotFound{404, {}, "", /*close=*/false};

// Only a browser that was sent to our own redirect address names it: any other Host (another
// site's page posting to the port, a rebound DNS name) is not the callback.
bool is_our_host(const std::optional<std::string>& host, std::uint16_t port) {
  return host && loopback_http::is_own_host(*host, port);
}

// sodium_memcmp takes the same time wherever the bytes differ, but needs equal lengths, so the
// size is compared first. That reveals only the length, which is fixed for make_state().
bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// One attempt's outcome, set by the callback's worker once its page has been written.
struct Outcome {
  // Guards the flags and the result, which the server's worker and the waiting thread both use.
  std::mutex mutex;
  std::condition_variable_any done;
  bool claimed = false;  // the right callback came; its exchange runs
  bool closed = false;   // the wait ended without one: a callback arriving now is too late
  std::optional<tl::expected<std::string, AuthError>> result;
  // The condition the waiting thread sleeps on; result is set earlier, while the page is still
  // unsent.
  bool page_sent = false;
};

// Stores the result without waking the waiter; the wake-up comes from mark_sent, after the page.
void finish(const std::shared_ptr<Outcome>& outcome, tl::expected<std::string, AuthError> r) {
  std::lock_guard lock(outcome->mutex);
  outcome->result = std::move(r);
}

// The reply to one whole request. Only GET /callback for our host with the attempt's state
// reaches the attempt; everything else is answered and the wait goes on.
loopback_http::Reply answer(const loopback_http::Request& request, std::uint16_t port,
                            const std::string& state, const Exchange& exchange,
                            const std::shared_ptr<Outcome>& outcome) {
  const auto& head = request.head;
  const std::string path = head.target.substr(0, head.target.find('?'));
  if (head.method != "GET" || path != "/callback" || !is_our_host(head.field("host"), port)) {
    return kNotFound;
  }
  const auto given = query_param(head.target, "state");
  if (!given || !same_secret(*given, state)) {
    logging::warn(kTarget, "sign-in callback without this attempt's state; still waiting");
    return page_reply(PageOutcome::Unrecognised, 400);
  }
  {
    std::lock_guard lock(outcome->mutex);
    // Check and claim happen under one lock, so a reloaded callback cannot exchange its code
    // twice, and one arriving after the wait has ended gets a 404 rather than a late sign-in.
    if (outcome->claimed || outcome->closed) return kNotFound;
    outcome->claimed = true;
  }
  // Captures the shared_ptr by value, so the Outcome stays alive for as long as the reply holds
  // this callback.
  auto mark_sent = [outcome] {
    std::lock_guard lock(outcome->mutex);
    outcome->page_sent = true;
    outcome->done.notify_all();
  };
  auto code = query_param(head.target, "code");
  if (!code) {
    finish(outcome, tl::unexpected(AuthError::oauth_cancelled()));
    auto reply = page_reply(PageOutcome::Cancelled);
    reply.sent = mark_sent;
    return reply;
  }
  // The code is exchanged first, so the page can say whether the sign-in really worked.
  tl::expected<std::string, AuthError> result = tl::unexpected(AuthError::network(""));
  try {
    // Runs without the lock: it blocks on the network, and the waiting thread needs the mutex to
    // see its deadline pass.
    result = exchange(*code);
  } catch (const std::exception& e) {
    // The attempt must still end with its page, or its wait would never return.
    result = tl::unexpected(AuthError::network(e.what()));
  }
  // The page is chosen before finish(), because the result is moved away there.
  auto reply = page_reply(result ? PageOutcome::SignedIn : PageOutcome::Failed);
  finish(outcome, std::move(result));
  reply.sent = mark_sent;
  return reply;
}

}  // namespace

OauthListener::OauthListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
OauthListener::~OauthListener() {
  if (fd_ >= 0) ::close(fd_);
}

std::string percent_encode(std::string_view text) {
  return http::url_encode(text);
}

// Takes the first piece whose name matches exactly, without decoding names. A piece with no '=' is
// passed over, so "?code" gives none, while "?code=" gives an empty value. For
// "/callback?state=a&code=x%2By+z" and the name code, the result is "x+y z".
std::optional<std::string> query_param(std::string_view target, std::string_view name) {
  const auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  while (true) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    const auto eq = piece.find('=');
    if (eq != std::string_view::npos && piece.substr(0, eq) == name) {
      std::string value(piece.substr(eq + 1));
      // Done before the percent decoding, so a %2B in the query still ends up as a plus and not a
      // space.
      for (char& c : value) {
        if (c == '+') c = ' ';
      }
      std::string decoded;
      for (std::size_t i = 0; i < value.size(); ++i) {
        // Both digits must lie inside the value; a cut-off "%4" at the end or a "%zz" is copied as
        // it stands.
        if (value[i] == '%' && i + 2 < value.size() &&
            std::isxdigit(static_cast<unsigned char>(value[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(value[i + 2]))) {
          decoded += static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
          i += 2;
        } else {
          decoded += value[i];
        }
      }
      return text::lossy_utf8(decoded);
    }
    if (amp == std::string_view::npos) return std::nullopt;
    query = query.substr(amp + 1);
  }
}

std::string make_code_verifier() {
  static constexpr std::string_view kAlphabet =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~";
  if (sodium_init() < 0) std::abort();  // no secure random source: nothing safe to fall back to
  // 64 draws from 66 characters; randombytes_uniform gives each the same chance, which a plain
  // modulo would not.
  std::string out(64, '\0');
  for (char& c : out)
    c = kAlphabet[randombytes_uniform(static_cast<std::uint32_t>(kAlphabet.size()))];
  return out;
}

// SHA-256 gives 32 bytes, or 256 bits; at 6 bits a character that is 43 characters without
// padding, and the buffer has one more for the terminating zero.
std::string code_challenge(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  char out[sodium_base64_ENCODED_LEN(SHA256_DIGEST_LENGTH,
                                     sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
  sodium_bin2base64(out, sizeof out, digest, sizeof digest,
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return out;
}

tl::expected<std::unique_ptr<OauthListener>, AuthError> bind_oauth_listener() {
  for (const std::uint16_t port : oauth_ports()) {
    auto fd = loopback_http::listen(port, {.backlog = 16});
    if (!fd) continue;
    // The port is read back from the socket, as the redirect address must name the one really in
    // use.
    auto bound = loopback_http::bound_port(fd->get());
    if (!bound) return tl::unexpected(AuthError::network(bound.error()));
    return std::make_unique<OauthListener>(fd->release(), *bound);
  }
  return tl::unexpected(AuthError::oauth_no_port());
}

std::string make_state() {
  if (sodium_init() < 0) std::abort();  // no secure random source: nothing safe to fall back to
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  char out[sodium_base64_ENCODED_LEN(sizeof bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
  sodium_bin2base64(out, sizeof out, bytes, sizeof bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return out;
}

// The loopback server answers every connection side by side, each with a deadline of its own, so
// a slow or silent one never holds up the browser's callback.
tl::expected<std::string, AuthError> wait_for_oauth_code(OauthListener& listener,
                                                         Clock::time_point deadline,
                                                         const std::string& state,
                                                         const Exchange& exchange) {
  // The server gets a duplicate that it owns, so the listener's own descriptor is still closed
  // exactly once, by its destructor.
  fileio::Fd served(::fcntl(listener.fd(), F_DUPFD_CLOEXEC, 0));
  if (served.get() < 0) return tl::unexpected(AuthError::network(std::strerror(errno)));
  auto outcome = std::make_shared<Outcome>();
  loopback_http::Server::Options options;
  options.log_target = std::string(kTarget);
  options.failure_message = "sign-in callback request failed";
  options.read_body = false;
  options.workers = 1;
  options.max_connections = kMaxConnections;
  const std::uint16_t port = listener.port();
  std::optional<loopback_http::Server> server;
  // The handlers borrow state, exchange and outcome by reference, so the server must be gone
  // before this function returns. The first one never replies from the head alone, which leaves
  // the requests to answer().
  server.emplace(
      std::move(served), std::move(options),
      [](const loopback_http::Head&) { return std::optional<loopback_http::Reply>(); },
      [&](const loopback_http::Request& r) { return answer(r, port, state, exchange, outcome); },
      [](int status, std::string_view) {
        return loopback_http::Reply{status, {}, ""};
      });
  // A callback that finished before this point is not missed: the wait tests page_sent under the
  // mutex before it sleeps.
  std::unique_lock lock(outcome->mutex);
  // Quitting ends the wait too: the sign-in runs on the job pool, which quit joins.
  const auto quit = quitting::token();
  const bool ended =
      outcome->done.wait_until(lock, quit, deadline, [&] { return outcome->page_sent; });
  // A code that arrived in time is exchanged to the end; one that comes later is not taken.
  if (!ended && !outcome->claimed) outcome->closed = true;
  // This wait has no deadline: with a limit of 180 s, a callback at 179 s whose exchange takes 5 s
  // still signs in at 184 s. Only quitting cuts it short.
  if (!ended && outcome->claimed)
    outcome->done.wait(lock, quit, [&] { return outcome->page_sent; });
  // Empty when no callback was claimed, or when quitting came before its exchange ended; both are
  // reported as OauthTimeout.
  auto result = outcome->result;
  lock.unlock();
  // Taken down only after unlocking, since a worker still in finish() or mark_sent needs the mutex
  // to complete.
  server.reset();
  if (!result) return tl::unexpected(AuthError::oauth_timeout());
  return std::move(*result);
}

tl::expected<std::string, AuthError> login_with_google(Session& session,
                                                       const BrowserOpener& open_browser) {
  // The verifier stays in this process until the exchange; the browser's address carries only its
  // hash, so a code alone is not enough to get a token.
  const std::string verifier = make_code_verifier();
  const std::string challenge = code_challenge(verifier);
  auto listener = bind_oauth_listener();
  if (!listener) return tl::unexpected(listener.error());
  // The state is our own parameter on our own address: only the browser we sent there knows it.
  const std::string state = make_state();
  const std::string redirect =
      "http://127.0.0.1:" + std::to_string((*listener)->port()) + "/callback?state=" + state;
  // The redirect is a value inside another query, so it is encoded: its "?state=" travels as
  // "%3Fstate%3D" and is not read as part of the outer address.
  const std::string authorize =
      std::string(auth_base_url()) +
      "/auth/v1/authorize?provider=google&flow_type=pkce&code_challenge=" + challenge +
      "&code_challenge_method=s256&redirect_to=" + percent_encode(redirect);
  if (auto error = open_browser(authorize)) return tl::unexpected(AuthError::network(*error));
  const auto deadline = Clock::now() + google_timeout();
  // Called on the server's worker while this thread waits, so the borrowed session and verifier
  // are still alive.
  auto email = wait_for_oauth_code(**listener, deadline, state, [&](const std::string& code) {
    nlohmann::ordered_json body;
    body["auth_code"] = code;
    body["code_verifier"] = verifier;
    auto reply = token_request("pkce", body);
    if (!reply) return tl::expected<std::string, AuthError>(tl::unexpected(reply.error()));
    return store_session(session, *reply, "");
  });
  if (!email) return email;
  logging::info(kTarget, "signed in with Google as " + *email);
  return email;
}

// Builds the page from fixed texts only. Nothing from the request goes in, so no HTML escaping is
// done; text from outside would need it. Styles and the drawing are inline because the callback
// server answers other paths with a 404.
std::string result_page(PageOutcome outcome) {
  struct Variant {
    const char* title;
    const char* message;
    const char* colour;
    const char* mark;
  };
  static constexpr const char* kCheck = "<path d=\"M17 29l7 7 15-16\"/>";
  static constexpr const char* kCross = "<path d=\"M20 20l16 16M36 20L20 36\"/>";
  // Failed has no test of its own: it is what remains after the other three outcomes.
  const Variant v =
      outcome == PageOutcome::SignedIn
          ? Variant{"You're signed in",
                    "Dictora is ready. You can close this tab and go back to the app.", "#1f7a4d",
                    kCheck}
      : outcome == PageOutcome::Cancelled
          ? Variant{"Sign-in cancelled", "Nothing changed. You can close this tab.", "#8a8a80",
                    kCross}
      : outcome == PageOutcome::Unrecognised
          ? Variant{"Sign-in not recognised",
                    "This page did not come from the sign-in that Dictora is waiting for. "
                    "Go back to the app and try again.",
                    "#b3261e", kCross}
          : Variant{"Sign-in failed",
                    "Dictora could not finish signing you in. Go back to the app "
                    "to see why, then try again.",
                    "#b3261e", kCross};
  std::string page;
  page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  page += "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n";
  page += std::string("<title>") + v.title + " \u00b7 Dictora</title>\n";
  page +=
      "<style>\n"
      "html,body{margin:0;height:100%}\n"
      "body{background:#ffffeb;color:#1a1a1a;font-family:-apple-system,BlinkMacSystemFont,"
      "\"Segoe UI\",Roboto,Helvetica,Arial,sans-serif;display:flex;flex-direction:column;"
      "align-items:center}\n"
      ".brand{display:flex;align-items:flex-end;gap:10px;margin-top:56px;font-size:26px;"
      "font-weight:800;letter-spacing:-0.01em}\n"
      ".logo{display:flex;align-items:flex-end;gap:3px;height:28px}\n"
      ".logo span{display:block;width:5px;background:#1a1a1a;border-radius:1px}\n"
      "main{flex:1;display:flex;flex-direction:column;align-items:center;justify-content:center;"
      "text-align:center;padding:0 24px 12vh}\n"
      "h1{font-family:Georgia,\"Times New Roman\",serif;font-size:40px;font-weight:400;"
      "line-height:1.1;margin:22px 0 10px}\n"
      "p{margin:0;font-size:17px;color:#55554d;max-width:420px;line-height:1.5}\n"
      "</style>\n</head>\n<body>\n";
  page +=
      "<div class=\"brand\"><div class=\"logo\"><span style=\"height:40%\"></span>"
      "<span style=\"height:80%\"></span><span style=\"height:60%\"></span>"
      "<span style=\"height:100%\"></span></div>Dictora</div>\n";
  page += "<main>\n";
  page += std::string(
              "<svg width=\"56\" height=\"56\" viewBox=\"0 0 56 56\" aria-hidden=\"true\" "
              "fill=\"none\" stroke=\"") +
          v.colour +
          "\" stroke-width=\"3.5\" stroke-linecap=\"round\" stroke-linejoin=\"round\">"
          "<circle cx=\"28\" cy=\"28\" r=\"25\"/>" +
          v.mark + "</svg>\n";
  page += std::string("<h1>") + v.title + "</h1>\n<p>" + v.message + "</p>\n</main>\n";
  page += "</body>\n</html>\n";
  return page;
}

}  // namespace account::auth
