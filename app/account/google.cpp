#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/sha.h>
#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "account/auth.h"
#include "build_config.h"
#include "core/fileio.h"
#include "core/http.h"
#include "core/logging.h"
#include "core/loopback_http.h"
#include "core/text.h"

namespace account::auth {
namespace {

using Clock = std::chrono::steady_clock;
using Exchange = std::function<tl::expected<std::string, AuthError>(const std::string&)>;

constexpr std::string_view kTarget = "quorbin::auth";
// How long one browser connection may take to send its request head.
constexpr std::chrono::milliseconds kConnectionDeadline{5000};
// The most bytes of a request head that are read, and the most connections served at once
// (beyond that the oldest waiting one is dropped).
constexpr std::size_t kMaxHead = 4096;
constexpr std::size_t kMaxConnections = 32;

int ms_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 60000));
}

// What the browser is sent; a failure only means it shows no page.
void write_all(int fd, std::string_view data, Clock::time_point deadline) {
  (void)fileio::send_all(fd, data, deadline);
}

std::string page_answer(PageOutcome outcome) {
  return loopback_http::reply_bytes(
      {200, {{"Content-Type", "text/html; charset=utf-8"}}, result_page(outcome)});
}

const std::string kNotFound = loopback_http::reply_bytes({404, {}, "", /*close=*/false});

// Only a browser that was sent to our own redirect address names it: any other Host (another
// site's page posting to the port, a rebound DNS name) is not the callback.
bool is_our_host(const std::optional<std::string>& host, std::uint16_t port) {
  return host && loopback_http::is_own_host(*host, port);
}

// One browser connection while its request head arrives.
struct Connection {
  Connection(int fd, Clock::time_point deadline) : socket(fd), deadline(deadline) {}
  fileio::Fd socket;
  Clock::time_point deadline;
  std::string head;
  bool closed = false;  // the peer stopped sending
};

using Connections = std::vector<std::unique_ptr<Connection>>;

// Takes every connection waiting on the listener; an error text when accepting fails.
std::optional<std::string> accept_all(int listener, Connections& open,
                                      Clock::time_point attempt_deadline) {
  while (true) {
    const int raw = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (raw < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) return std::nullopt;
      if (errno == EINTR) continue;
      return std::string(std::strerror(errno));
    }
    if (open.size() >= kMaxConnections) open.erase(open.begin());
    open.push_back(std::make_unique<Connection>(
        raw, std::min(attempt_deadline, Clock::now() + kConnectionDeadline)));
  }
}

// Reads what has arrived; the head is complete, or the peer stopped, when true comes back.
bool read_some(Connection& c) {
  char chunk[kMaxHead];
  while (c.head.size() < kMaxHead) {
    const ssize_t n = ::recv(c.socket.get(), chunk, kMaxHead - c.head.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      c.closed = true;
      break;
    }
    c.head.append(chunk, static_cast<std::size_t>(n));
  }
  return c.closed || loopback_http::head_complete(c.head, kMaxHead);
}

int poll_wait_ms(const Connections& open, Clock::time_point deadline) {
  Clock::time_point next = deadline;
  for (const auto& c : open) next = std::min(next, c->deadline);
  return std::max(ms_until(next), 1);
}

// Answers one complete request head. The result ends the attempt; none lets it go on (a stray
// path or host, an icon request, a connection that sent nothing).
std::optional<tl::expected<std::string, AuthError>> answer(Connection& c, std::uint16_t port,
                                                           const Exchange& exchange) {
  if (c.head.empty()) return std::nullopt;
  const auto conn_deadline = Clock::now() + kConnectionDeadline;
  const auto head = loopback_http::parse_head(text::lossy_utf8(c.head));
  const std::string path = head.target.substr(0, head.target.find('?'));
  if (head.method != "GET" || path != "/callback" || !is_our_host(head.first("host"), port)) {
    write_all(c.socket.get(), kNotFound, conn_deadline);
    return std::nullopt;
  }
  auto code = query_param(head.target, "code");
  if (!code) {
    write_all(c.socket.get(), page_answer(PageOutcome::Cancelled), conn_deadline);
    return tl::expected<std::string, AuthError>(tl::unexpected(AuthError::oauth_cancelled()));
  }
  // The code is exchanged first, so the page can say whether the sign-in really worked.
  auto outcome = exchange(*code);
  write_all(c.socket.get(), page_answer(outcome ? PageOutcome::SignedIn : PageOutcome::Failed),
            Clock::now() + kConnectionDeadline);
  return outcome;
}

}  // namespace

OauthListener::OauthListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
OauthListener::~OauthListener() {
  if (fd_ >= 0) ::close(fd_);
}

std::string percent_encode(std::string_view text) {
  return http::url_encode(text);
}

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
      for (char& c : value) {
        if (c == '+') c = ' ';
      }
      std::string decoded;
      for (std::size_t i = 0; i < value.size(); ++i) {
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
  std::string out(64, '\0');
  for (char& c : out)
    c = kAlphabet[randombytes_uniform(static_cast<std::uint32_t>(kAlphabet.size()))];
  return out;
}

std::string code_challenge(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  char out[sodium_base64_ENCODED_LEN(SHA256_DIGEST_LENGTH,
                                     sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
  sodium_bin2base64(out, sizeof out, digest, sizeof digest,
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return out;
}

std::chrono::milliseconds google_timeout() {
#if DICTORA_TEST_HOOKS
  if (const char* v = std::getenv("DICTORA_TEST_GOOGLE_TIMEOUT_MS")) {
    char* end = nullptr;
    const long long ms = std::strtoll(v, &end, 10);
    if (end != v && *end == '\0' && ms > 0) return std::chrono::milliseconds(ms);
  }
#endif
  return std::chrono::seconds(180);
}

std::vector<std::uint16_t> oauth_ports() {
  std::vector<std::uint16_t> ports(std::begin(kOauthPorts), std::end(kOauthPorts));
#if DICTORA_TEST_HOOKS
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
#endif
  return ports;
}

tl::expected<std::unique_ptr<OauthListener>, AuthError> bind_oauth_listener() {
  for (const std::uint16_t port : oauth_ports()) {
    auto fd = loopback_http::listen(port, {.non_blocking = true, .backlog = 16});
    if (!fd) continue;
    auto bound = loopback_http::bound_port(fd->get());
    if (!bound) return tl::unexpected(AuthError::network(bound.error()));
    return std::make_unique<OauthListener>(fd->release(), *bound);
  }
  return tl::unexpected(AuthError::oauth_no_port());
}

// Serves every connection at once: each reads its head as it arrives, with a short deadline of
// its own, so a slow or silent connection never holds up the browser's callback.
tl::expected<std::string, AuthError> wait_for_oauth_code(OauthListener& listener,
                                                         Clock::time_point deadline,
                                                         const Exchange& exchange) {
  Connections open;
  while (true) {
    const auto now = Clock::now();
    if (now >= deadline) return tl::unexpected(AuthError::oauth_timeout());
    std::erase_if(open, [&](const auto& c) { return now >= c->deadline; });

    std::vector<pollfd> polled{{listener.fd(), POLLIN, 0}};
    for (const auto& c : open) polled.push_back({c->socket.get(), POLLIN, 0});
    const int ready = ::poll(polled.data(), polled.size(), poll_wait_ms(open, deadline));
    if (ready < 0 && errno != EINTR)
      return tl::unexpected(AuthError::network(std::strerror(errno)));
    if (ready <= 0) continue;

    // Heads first: the connections accepted below are polled on the next turn.
    for (std::size_t i = 1; i < polled.size(); ++i) {
      if (polled[i].revents == 0) continue;
      Connection& c = *open[i - 1];
      if (!read_some(c)) continue;
      if (auto done = answer(c, listener.port(), exchange)) return std::move(*done);
      c.closed = true;
    }
    std::erase_if(open, [](const auto& c) { return c->closed; });
    if (polled[0].revents != 0) {
      if (auto failed = accept_all(listener.fd(), open, deadline)) {
        return tl::unexpected(AuthError::network(*failed));
      }
    }
  }
}

tl::expected<std::string, AuthError> login_with_google(Session& session,
                                                       const BrowserOpener& open_browser) {
  const std::string verifier = make_code_verifier();
  const std::string challenge = code_challenge(verifier);
  auto listener = bind_oauth_listener();
  if (!listener) return tl::unexpected(listener.error());
  const std::string redirect =
      "http://127.0.0.1:" + std::to_string((*listener)->port()) + "/callback";
  const std::string authorize =
      std::string(auth_base_url()) +
      "/auth/v1/authorize?provider=google&flow_type=pkce&code_challenge=" + challenge +
      "&code_challenge_method=s256&redirect_to=" + percent_encode(redirect);
  if (auto error = open_browser(authorize)) return tl::unexpected(AuthError::network(*error));
  const auto deadline = Clock::now() + google_timeout();
  auto email = wait_for_oauth_code(**listener, deadline, [&](const std::string& code) {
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

std::string result_page(PageOutcome outcome) {
  struct Variant {
    const char* title;
    const char* message;
    const char* colour;
    const char* mark;
  };
  static constexpr const char* kCheck = "<path d=\"M17 29l7 7 15-16\"/>";
  static constexpr const char* kCross = "<path d=\"M20 20l16 16M36 20L20 36\"/>";
  const Variant v =
      outcome == PageOutcome::SignedIn
          ? Variant{"You're signed in",
                    "Dictora is ready. You can close this tab and go back to the app.", "#1f7a4d",
                    kCheck}
      : outcome == PageOutcome::Cancelled
          ? Variant{"Sign-in cancelled", "Nothing changed. You can close this tab.", "#8a8a80",
                    kCross}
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
