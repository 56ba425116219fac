// Sign-up, sign-in, tokens and their refresh, sign-out, the Google sign-in and the install ping
// against the fake services on free ports, with a real session file in a
// private HOME and the fake browser first on PATH.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "account/auth.h"
#include "build_config.h"
#include "core/http.h"
#include "fakes/fake_services.h"
#include "native/opener.h"
#include "shell/install_ping.h"
#include "support/free_port.h"

namespace {

using account::auth::AuthError;
using nlohmann::json;

using fakes::g_fakes;
// The environment's set-up runs before the first fixture is built, which is why Flows::SetUp may
// expect g_fakes to be set.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new fakes::FakesEnvironment);

// A socket listening on 127.0.0.1:port, as another program holding the port would.
class PortHolder {
 public:
  // Takes the port for as long as the object lives. Nothing is accepted on it; a bound and
  // listening socket is enough to make another bind fail.
  explicit PortHolder(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const int one = 1;  // ignore our own earlier connections still in TIME_WAIT
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // Port and address go into the structure in network byte order, hence htons here and htonl
    // below.
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Listening is tried only after a successful bind. If the socket could not be created, fd_ is
    // -1, bind fails as well and ok_ ends up false, so callers need just the one check.
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0;
  }
  // Gives the port back at the end of the test, so that the following tests find it free.
  ~PortHolder() { ::close(fd_); }
  bool ok() const { return ok_; }

 private:
  int fd_;
  bool ok_ = false;
};

// The opener the page command uses: https links only, through the desktop opener.
std::optional<std::string> browser(const std::string& url) {
  if (url.rfind("https://", 0) != 0)
    return std::string("refusing to open a link that is not https");
  auto opened = native::open_link(url);
  if (!opened) return opened.error();
  return std::nullopt;
}

// GoogleTest builds a new fixture for each test, so every test starts with its own HOME and a
// Session that has not signed in.
class Flows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(g_fakes, nullptr);
    // The fake services outlive the single test, so users, rules and recorded requests of the
    // previous one have to go first.
    fakes().reset();
  }

  static fakes::FakeServices& fakes() { return *g_fakes; }

  // Password sign-in, refresh and the Google code exchange all post to the same path and differ in
  // the grant_type parameter. This picks the requests of one grant, in the order they were
  // recorded.
  static json token_requests(const std::string& grant) {
    json out = json::array();
    for (const auto& r : fakes().requests("auth", "/auth/v1/token")) {
      // A request without the parameter yields the default "" and so matches none of the grants
      // asked for, instead of throwing.
      if (r["params"].value("grant_type", "") == grant) out.push_back(r);
    }
    return out;
  }

  void sign_in(const std::string& email = "ada@example.org") {
    // The full name ends up in the access token, from which the first-name test reads "Ada".
    fakes().add_user(email, "correct horse", {{"full_name", "Ada Lovelace"}});
    ASSERT_EQ(account::auth::login(*session, email, "correct horse"), email);
  }

  // Members are built in this order, so the private HOME and the cleared variables are in place
  // before the Session at the end is created. Moving the session up would build it against the
  // real environment.
  fakes::TempHome home;
  fakes::ScopedEnv slot{"QUORBIN_SESSION_SLOT", std::nullopt};
  fakes::ScopedEnv backend{"QUORBIN_BACKEND_URL", std::nullopt};
  // This process's session; a new one is a fresh launch's.
  std::unique_ptr<account::auth::Session> session = std::make_unique<account::auth::Session>();
};

TEST_F(Flows, SignUp_StoresTheSessionAndSendsOnlyTheApiKey) {
  auto email = account::auth::signup(*session, "new@example.org", "s3cret-pw");
  ASSERT_TRUE(email) << email.error().debug();
  EXPECT_EQ(*email, "new@example.org");
  EXPECT_EQ(session->account_email(), "new@example.org");
  // Reads the file back, apart from what the session holds in memory, to show that the sign-up was
  // written to disk.
  const auto stored = session->read_stored();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->email, "new@example.org");

  const auto reqs = fakes().requests("auth", "/auth/v1/signup");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["method"], "POST");
  EXPECT_EQ(reqs[0]["body"], R"({"email":"new@example.org","password":"s3cret-pw"})");
  EXPECT_EQ(reqs[0]["headers"]["apikey"], build_config::kPublishableKey);
  EXPECT_EQ(reqs[0]["headers"]["content-type"], "application/json");
  EXPECT_FALSE(reqs[0]["headers"].contains("authorization"));
  EXPECT_FALSE(reqs[0]["headers"].contains("user-agent"));
}

TEST_F(Flows, SignUp_RejectionsBecomeTheServiceText) {
  struct Case {
    int status;
    std::string body;
    std::string text;
  };
  // The text comes from "msg" or "error_description" when that is a string. A number in "msg"
  // leads to the default text, and "message" is not consulted. The last three cases have status
  // 200 and still fail, because success needs a usable set of tokens.
  const Case cases[] = {
      {422, R"({"code":422,"msg":"User already registered"})", "User already registered"},
      {422, R"({"msg":5,"message":"ignored"})", "could not create account"},
      {400, R"({"error_description":"Password too short"})", "Password too short"},
      {500, "<html>oops</html>", "could not create account"},
      {422, "", "could not create account"},
      // Held until the address is confirmed: 2xx without tokens.
      {200, R"({"id":"u1","email":"wait@example.org"})",
       "account created \u2014 confirm your e-mail address, then sign in"},
      // A 2xx reply that is neither tokens nor a user.
      {200, "<html>ok</html>", "couldn't reach the sign-in service \u2014 check your connection"},
      {200, R"({"access_token":"a"})",
       "couldn't reach the sign-in service \u2014 check your connection"},
  };
  for (const auto& c : cases) {
    // Each case needs its own answer on the same path, so the previous rule is removed first.
    fakes().clear_rules();
    fakes().add_rule({{"path", "/auth/v1/signup"}, {"status", c.status}, {"body", c.body}});
    auto result = account::auth::signup(*session, "wait@example.org", "pw");
    ASSERT_FALSE(result) << c.body;
    EXPECT_EQ(result.error().display(), c.text) << c.body;
    // Holds for the 200 replies too: a sign-up without tokens must not leave a half-made session
    // behind.
    EXPECT_FALSE(session->account_email().has_value());
  }
}

TEST_F(Flows, Login_WithPassword_ThenWrongPasswordAndServiceTrouble) {
  // Mixed case on purpose: the address is sent, returned and kept exactly as typed.
  fakes().add_user("Ada@Example.org", "correct horse");
  auto ok = account::auth::login(*session, "Ada@Example.org", "correct horse");
  ASSERT_TRUE(ok) << ok.error().debug();
  EXPECT_EQ(*ok, "Ada@Example.org");
  const auto sent = token_requests("password");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["body"], R"({"email":"Ada@Example.org","password":"correct horse"})");
  EXPECT_EQ(sent[0]["headers"]["apikey"], build_config::kPublishableKey);
  EXPECT_FALSE(sent[0]["headers"].contains("authorization"));

  auto wrong = account::auth::login(*session, "Ada@Example.org", "wrong");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().display(), "invalid email or password");
  EXPECT_EQ(session->account_email(), "Ada@Example.org");  // the earlier session stays

  // The password is right this time, so the result depends on the status alone: 503 gives the Api
  // kind with the trouble text, not the one for wrong credentials.
  fakes().add_rule({{"path", "/auth/v1/token"}, {"status", 503}, {"body", "down"}});
  auto trouble = account::auth::login(*session, "Ada@Example.org", "correct horse");
  ASSERT_FALSE(trouble);
  EXPECT_EQ(trouble.error().kind(), AuthError::Kind::Api);
  EXPECT_EQ(trouble.error().status(), 503);
  EXPECT_EQ(trouble.error().display(),
            "the sign-in service is having trouble \u2014 try again in a moment");
}

TEST_F(Flows, Login_KeepsTheServiceEmail_AndRefusesAReplyWithoutAnyEmail) {
  // Limited to one use, so the second login below is answered by the fake itself.
  fakes().add_rule({{"path", "/auth/v1/token"},
                    {"times", 1},
                    {"body",
                     {{"access_token", "a"},
                      {"refresh_token", "r"},
                      {"expires_in", 3600},
                      {"user", {{"email", "service@example.org"}}}}}});
  // The typed address differs from the one in the reply, and the reply wins. The typed one is a
  // fallback for replies without an address.
  EXPECT_EQ(account::auth::login(*session, "  Typed@Example.org ", "pw"), "service@example.org");
  // Ends the first session; otherwise its address and file would still be there and the two checks
  // at the end would fail.
  ASSERT_TRUE(session->logout());

  fakes().configure({{"omit_email", true}});
  // An empty address is registered so that the password is accepted. With omit_email set, neither
  // the reply nor the input then names an account, and the login is refused without writing a
  // file.
  fakes().add_user("", "pw");
  auto refused = account::auth::login(*session, "", "pw");
  ASSERT_FALSE(refused);
  EXPECT_FALSE(session->account_email().has_value());
  EXPECT_FALSE(std::filesystem::exists(account::auth::store::path()));
}

TEST_F(Flows, Login_Unreachable_GivesTheNetworkText) {
  // The connection is dropped without a reply, so there is no status to judge and the error is of
  // the Network kind, not Api.
  fakes().add_rule({{"path", "/auth/v1/token"}, {"drop", true}});
  auto r = account::auth::login(*session, "a@example.org", "pw");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AuthError::Kind::Network);
  EXPECT_EQ(r.error().display(), "couldn't reach the sign-in service \u2014 check your connection");
}

TEST_F(Flows, FirstName_ComesFromTheAccessToken) {
  sign_in();
  auto token = session->access_token();
  ASSERT_TRUE(token);
  // The sign-in set "Ada Lovelace" as the full name; its first word is the result.
  EXPECT_EQ(account::auth::first_name_from_jwt(*token), "Ada");
}

TEST_F(Flows, AccessToken_IsReusedWhileValid) {
  sign_in();
  const auto first = session->access_token();
  const auto second = session->access_token();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  // Equal tokens alone would not rule out a refresh that returned the same one, so the requests
  // are counted as well.
  EXPECT_EQ(token_requests("refresh_token").size(), 0u);
}

TEST_F(Flows, AccessToken_RefreshesWhenLittleLifetimeIsLeft) {
  // A lifetime of 60 seconds is already too short when the token arrives, so the first
  // access_token() call refreshes instead of returning the login's token.
  fakes().configure({{"expires_in", 60}});
  sign_in();
  // Must be read before the refresh: the service hands out a new refresh token with each one, and
  // the file is then overwritten.
  const std::string old_refresh = session->read_stored()->refresh_token;
  const auto login_token = session->mem_session()->access_token;
  auto token = session->access_token();
  ASSERT_TRUE(token) << token.error().debug();
  EXPECT_NE(*token, login_token);
  const auto refreshes = token_requests("refresh_token");
  ASSERT_EQ(refreshes.size(), 1u);
  // The old refresh token travels in the body, not in an authorization header.
  EXPECT_EQ(refreshes[0]["body"], json({{"refresh_token", old_refresh}}).dump());
  EXPECT_FALSE(refreshes[0]["headers"].contains("authorization"));
  // The rotated refresh token is what the file holds now.
  session = std::make_unique<account::auth::Session>();
  EXPECT_NE(session->read_stored()->refresh_token, old_refresh);
}

TEST_F(Flows, Restart_KeepsTheSession_AndTheFirstTokenIsRenewed) {
  sign_in();
  session = std::make_unique<account::auth::Session>();  // as a fresh launch: only the file is left
  EXPECT_EQ(session->account_email(), "ada@example.org");
  auto token = session->access_token();
  ASSERT_TRUE(token) << token.error().debug();
  // The access token lives in memory only, so the new Session has to trade the stored refresh
  // token for one, at the cost of exactly one request.
  EXPECT_EQ(token_requests("refresh_token").size(), 1u);
}

TEST_F(Flows, RejectedRefresh_IsNotSignedIn_ButTheSessionStays) {
  sign_in();
  // Without an access token in memory the next call cannot avoid the refresh that the rule
  // rejects.
  session = std::make_unique<account::auth::Session>();
  fakes().add_rule({{"path", "/auth/v1/token"},
                    {"params", {{"grant_type", "refresh_token"}}},
                    {"status", 401},
                    {"body", R"({"error":"invalid_grant"})"}});
  auto token = session->access_token();
  ASSERT_FALSE(token);
  // The caller is told NotSignedIn, but address and file remain. Code that wants to know whether
  // an account is stored must ask account_email(), not infer it from this error.
  EXPECT_EQ(token.error().kind(), AuthError::Kind::NotSignedIn);
  EXPECT_EQ(session->account_email(), "ada@example.org");
  EXPECT_TRUE(std::filesystem::exists(account::auth::store::path()));
  // Every later call tries again.
  EXPECT_FALSE(session->force_refresh());
  // One request from access_token() and one from force_refresh(): a rejection is not remembered as
  // a final answer.
  EXPECT_EQ(token_requests("refresh_token").size(), 2u);
}

TEST_F(Flows, ForceRefresh_AfterTheBackendRejectedTheToken) {
  sign_in();
  const auto before = *session->access_token();
  // The token held is still valid here, so access_token() would return it again; force_refresh()
  // skips that check.
  auto fresh = session->force_refresh();
  ASSERT_TRUE(fresh);
  EXPECT_NE(*fresh, before);
  // The new token replaces the old one in memory, so later callers do not get the rejected one
  // back.
  EXPECT_EQ(*session->access_token(), *fresh);
}

TEST_F(Flows, ConcurrentCallers_ShareOneRefresh) {
  sign_in();
  session = std::make_unique<account::auth::Session>();
  // A slow refresh, so that every caller arrives while it is under way.
  fakes().add_rule({{"path", "/auth/v1/token"},
                    {"params", {{"grant_type", "refresh_token"}}},
                    {"delay_ms", 400},
                    {"simulate", true}});
  constexpr int kCallers = 8;
  // Sized before the threads start, so each can write its own element without a lock and nothing
  // is moved under them. The error put in beforehand makes an element that was not written fail
  // the check below.
  std::vector<tl::expected<std::string, AuthError>> results(
      kCallers, tl::unexpected(AuthError::not_signed_in()));
  std::vector<std::thread> threads;
  for (int i = 0; i < kCallers; ++i) {
    // The index is captured by value because the loop goes on changing it, and the session by
    // reference because all callers must share the same one.
    threads.emplace_back([&results, &shared = *session, i] { results[i] = shared.access_token(); });
  }
  // All threads must have ended before the results are read.
  for (auto& t : threads) t.join();
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().debug();
    EXPECT_EQ(*r, *results[0]);
  }
  // Eight callers, one request. With a rotating refresh token, a second request would present one
  // that the first had already used up.
  EXPECT_EQ(token_requests("refresh_token").size(), 1u);
}

TEST_F(Flows, SignOut_ForgetsEverything_AndNeedsNoNetwork) {
  sign_in();
  // Forgets the sign-in's own requests, so the empty list at the end speaks for the logout and the
  // token call after it.
  fakes().clear_requests();
  ASSERT_TRUE(session->logout());
  EXPECT_FALSE(session->account_email().has_value());
  EXPECT_FALSE(std::filesystem::exists(account::auth::store::path()));
  auto token = session->access_token();
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().display(), "not signed in");
  EXPECT_TRUE(fakes().requests().empty());
}

TEST_F(Flows, SessionSlot_KeepsSignInsApart) {
  sign_in("one@example.org");
  {
    // The slot is part of the session file's name, so the Session made while this is set looks at
    // another file and finds nobody signed in. At the end of the block the variable is cleared
    // again.
    fakes::ScopedEnv env("QUORBIN_SESSION_SLOT", "second");
    session = std::make_unique<account::auth::Session>();
    EXPECT_FALSE(session->account_email().has_value());
    sign_in("two@example.org");
    EXPECT_TRUE(std::filesystem::exists(account::auth::store::path()));
    EXPECT_EQ(account::auth::store::path().filename(), "session-second.json");
  }
  // Back on the default slot, a new Session finds the first account untouched by the second
  // sign-in.
  session = std::make_unique<account::auth::Session>();
  EXPECT_EQ(session->account_email(), "one@example.org");
}

// ---- Google sign-in ----

class Google : public Flows {
 protected:
  void SetUp() override {
    // An override replaces the base version, so it has to be called by hand; without it the fakes
    // would keep the previous test's rules.
    Flows::SetUp();
    // The ports must be placed before oauth_ports() is asked for them, or the list would not be
    // the one the sign-in tries.
    support::place_app_ports();
    ports = account::auth::oauth_ports();
    // The tests index up to ports[3], so a shorter list must stop here.
    ASSERT_EQ(ports.size(), 4u);
  }
  // The callback's port in an encoded redirect address.
  std::string encoded_callback(std::size_t i) const {
    return "127.0.0.1%3A" + std::to_string(ports.at(i)) + "%2Fcallback";
  }

  // Twenty seconds at most, so that a browser that does not call back fails the test instead of
  // holding it up.
  fakes::ScopedEnv timeout{"DICTORA_TEST_GOOGLE_TIMEOUT_MS", "20000"};
  std::vector<std::uint16_t> ports;  // this process's own, tried in order
};

TEST_F(Google, SignsInThroughTheBrowser) {
  fakes::FakeBrowser browser_fake;
  auto email = account::auth::login_with_google(*session, browser);
  ASSERT_TRUE(email) << email.error().debug();
  EXPECT_EQ(*email, "google.user@example.com");
  EXPECT_EQ(session->account_email(), "google.user@example.com");

  const auto links = browser_fake.links();
  ASSERT_EQ(links.size(), 1u);
  // Everything up to the code challenge is fixed. The challenge differs with each attempt, so the
  // check resumes at the text that follows it.
  const std::string prefix = std::string(build_config::auth_base_url()) +
                             "/auth/v1/authorize?provider=google&flow_type=pkce&code_challenge=";
  ASSERT_EQ(links[0].rfind(prefix, 0), 0u) << links[0];
  // %3A%2F%2F is "://" and %3Fstate%3D is "?state=", so the state belongs to the redirect address
  // and comes back with the callback.
  const std::string redirect =
      "&code_challenge_method=s256&redirect_to=http%3A%2F%2F" + encoded_callback(0) + "%3Fstate%3D";
  const auto at = links[0].find(redirect);
  ASSERT_NE(at, std::string::npos) << links[0];
  // The state closes the address: 43 URL-safe characters of its own.
  EXPECT_EQ(links[0].size() - at - redirect.size(), 43u) << links[0];

  // login_with_google can return before the fake browser has noted the page it received, so the
  // test waits before reading the list.
  ASSERT_TRUE(browser_fake.wait_for_pages(1));
  const auto pages = browser_fake.pages();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0]["status"], 200);
  EXPECT_NE(pages[0]["body"].get<std::string>().find("You're signed in"), std::string::npos);

  const auto exchange = token_requests("pkce");
  ASSERT_EQ(exchange.size(), 1u);
  EXPECT_TRUE(exchange[0]["json"].contains("auth_code"));
  // The verifier is sent only now, in the exchange; the link carried just the challenge made from
  // it.
  EXPECT_EQ(exchange[0]["json"]["code_verifier"].get<std::string>().size(), 64u);
  EXPECT_EQ(exchange[0]["headers"]["apikey"], build_config::kPublishableKey);
  EXPECT_FALSE(exchange[0]["headers"].contains("authorization"));
}

TEST_F(Google, StrayConnectionsAndOtherPaths_DoNotEndTheAttempt) {
  // This mode visits other addresses before the real callback, so three pages are recorded and the
  // order of the checks below is the order of the visits.
  fakes::FakeBrowser browser_fake("noise_first");
  auto email = account::auth::login_with_google(*session, browser);
  ASSERT_TRUE(email) << email.error().debug();
  ASSERT_TRUE(browser_fake.wait_for_pages(3));
  const auto pages = browser_fake.pages();
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0]["status"], 404);  // /favicon.ico
  EXPECT_EQ(pages[1]["status"], 404);  // /other?code=...
  EXPECT_EQ(pages[2]["status"], 200);
  // The second stray request carried a code as well, but on another path. A single exchange shows
  // that it was ignored.
  EXPECT_EQ(token_requests("pkce").size(), 1u);
}

TEST_F(Google, Cancelled_ShowsTheCancelledPage) {
  fakes().configure({{"google_mode", "cancel"}});
  fakes::FakeBrowser browser_fake;
  auto r = account::auth::login_with_google(*session, browser);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Google sign-in was cancelled");
  ASSERT_TRUE(browser_fake.wait_for_pages(1));
  const auto pages = browser_fake.pages();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NE(pages[0]["body"].get<std::string>().find("Sign-in cancelled"), std::string::npos);
  // A cancelled attempt brings no code, so there is nothing to exchange and no session to store.
  EXPECT_EQ(token_requests("pkce").size(), 0u);
  EXPECT_FALSE(session->account_email().has_value());
}

TEST_F(Google, RejectedExchange_ThePageSaysItFailed) {
  // Limited to the pkce grant, so the rule meets the code exchange and no other token request.
  fakes().add_rule(
      {{"path", "/auth/v1/token"}, {"params", {{"grant_type", "pkce"}}}, {"status", 400}});
  fakes::FakeBrowser browser_fake;
  auto r = account::auth::login_with_google(*session, browser);
  ASSERT_FALSE(r);
  // The exchange shares its error texts with the password login, so a 400 gives the same words
  // here.
  EXPECT_EQ(r.error().display(), "invalid email or password");
  ASSERT_TRUE(browser_fake.wait_for_pages(1));
  const auto body = browser_fake.pages().at(0)["body"].get<std::string>();
  EXPECT_NE(body.find("Sign-in failed"), std::string::npos);
  // The browser's answer has to wait for the exchange. Were it sent as soon as the code arrived,
  // the page would claim a success that did not follow.
  EXPECT_EQ(body.find("You're signed in"), std::string::npos);
}

TEST_F(Google, ReplyWithoutEmail_IsRefused) {
  // Unlike a password login, this one has no typed address to fall back on, so a reply without an
  // address cannot name the account.
  fakes().configure({{"google_mode", "no_email"}});
  fakes::FakeBrowser browser_fake;
  auto r = account::auth::login_with_google(*session, browser);
  ASSERT_FALSE(r);
  EXPECT_FALSE(session->account_email().has_value());
  EXPECT_FALSE(std::filesystem::exists(account::auth::store::path()));
  ASSERT_TRUE(browser_fake.wait_for_pages(1));
  EXPECT_NE(browser_fake.pages().at(0)["body"].get<std::string>().find("Sign-in failed"),
            std::string::npos);
}

TEST_F(Google, TimesOut_AndFreesThePort) {
  // Replaces the fixture's 20 seconds for this test; the fixture's value is back when it ends.
  fakes::ScopedEnv short_limit("DICTORA_TEST_GOOGLE_TIMEOUT_MS", "1500");
  // In this mode the link is noted but the callback is not visited, so the attempt runs into its
  // limit.
  fakes::FakeBrowser browser_fake("record");
  auto r = account::auth::login_with_google(*session, browser);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Google sign-in timed out \u2014 try again");
  ASSERT_TRUE(browser_fake.wait_for_links(1));
  auto again = account::auth::bind_oauth_listener();
  ASSERT_TRUE(again);
  // Getting the first port again proves that the listener was closed: had it stayed open, the bind
  // would have moved on to ports[1].
  EXPECT_EQ((*again)->port(), ports[0]);
}

// A connection to the loopback listener at `port`; -1 when it cannot be made.
int connect_loopback(std::uint16_t port) {
  // On success the caller owns the descriptor and has to close it.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends one request head and reads the answer until the listener closes the connection.
std::string ask_listener(std::uint16_t port, const std::string& head) {
  const int fd = connect_loopback(port);
  // An empty answer means no connection, or one closed without a reply. Either way the status
  // checks of the callers fail.
  if (fd < 0) return {};
  const timeval patience{30, 0};  // a listener that never answers fails the test, not hangs it
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  (void)::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  std::string answer;
  char buf[4096];
  // Stops at 0, when the listener has closed the connection, and at -1, on an error or when the
  // patience runs out. Appending by length keeps any zero bytes in the answer.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, n);
  ::close(fd);
  return answer;
}

std::string status_line(const std::string& answer) {
  // Without a line end find() gives npos, and substr then returns the whole answer; an empty
  // answer stays empty.
  return answer.substr(0, answer.find("\r\n"));
}

// The state of the attempts that Listening waits for.
constexpr std::string_view kState = "st-4zQ_x";

// The real listener with a stand-in for the code exchange, waiting on a thread of its own.
class Listening {
 public:
  // Binds on the caller's thread, so ok() and port() are settled when the constructor returns, and
  // then waits for the callback on a second one.
  explicit Listening(std::chrono::milliseconds limit) {
    auto bound = account::auth::bind_oauth_listener();
    // No thread is started and port_ stays 0, which is what ok() reports.
    if (!bound) return;
    listener_ = std::move(*bound);
    // Copied before the thread starts, because the thread destroys the listener when the wait
    // ends; port() can then be asked at any time.
    port_ = listener_->port();
    // Started in the body, not in the initialiser list: result_ and codes_ are declared after
    // waiter_ and have to exist before the thread writes to them.
    waiter_ = std::thread([this, limit] {
      result_ = account::auth::wait_for_oauth_code(
          *listener_, std::chrono::steady_clock::now() + limit, std::string(kState),
          [this](const std::string& code) {
            // Notes each code that gets as far as the exchange. There is no lock, so codes() may
            // be read only after result() has joined the thread.
            codes_.push_back(code);
            return tl::expected<std::string, AuthError>("grace@example.org");
          });
      listener_.reset();  // as the attempt does when it ends: the port closes
    });
  }
  // The thread uses this object, so it has to end first. It is joinable only if it was started and
  // result() has not been called; an attempt left open then blocks here until its limit.
  ~Listening() {
    if (waiter_.joinable()) waiter_.join();
  }
  bool ok() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  // The attempt's result and the codes that reached the exchange, once the wait has ended.
  tl::expected<std::string, AuthError> result() {
    // The join makes reading result_ and codes_ safe from here on. Call this once, and only when
    // ok() is true: joining a thread that is not joinable throws.
    waiter_.join();
    return result_;
  }
  const std::vector<std::string>& codes() const { return codes_; }

 private:
  std::unique_ptr<account::auth::OauthListener> listener_;
  std::uint16_t port_ = 0;
  std::thread waiter_;
  tl::expected<std::string, AuthError> result_ = tl::unexpected(AuthError::oauth_timeout());
  std::vector<std::string> codes_;
};

TEST_F(Google, SilentConnections_NeverDelayTheCallback) {
  // Six connections that send nothing and stay open until the end: served one after another,
  // with 5 s each, they would outlast the whole attempt.
  Listening attempt(std::chrono::seconds(20));
  ASSERT_TRUE(attempt.ok());
  std::vector<int> silent;
  // Served in turn, six connections at 5 s each would take 30 s, more than the 20 s the attempt
  // has. The callback is sent after all of them, so it would come too late.
  for (int i = 0; i < 6; ++i) silent.push_back(connect_loopback(attempt.port()));
  const std::string host = "127.0.0.1:" + std::to_string(attempt.port());
  const std::string answer =
      ask_listener(attempt.port(),
                   "GET /callback?state=st-4zQ_x&code=c-1 HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
  EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
  EXPECT_NE(answer.find("You're signed in"), std::string::npos);
  // Must come before codes(), since result() waits for the thread that fills the list.
  EXPECT_EQ(attempt.result(), "grace@example.org");
  EXPECT_EQ(attempt.codes(), std::vector<std::string>{"c-1"});
  // Closed only after the attempt has ended, so they were open and silent the whole time.
  for (const int fd : silent) ::close(fd);
}

TEST_F(Google, RequestForAnotherHost_Gets404AndTheAttemptGoesOn) {
  // Both names for the loopback address are accepted in the Host field. Each round needs a
  // listener of its own, because the successful callback ends the attempt.
  for (const std::string ours : {"127.0.0.1", "localhost"}) {
    Listening attempt(std::chrono::seconds(20));
    ASSERT_TRUE(attempt.ok());
    const std::string port = std::to_string(attempt.port());
    // Another host without and with the right port, our address with the wrong port, our name
    // without a port, and no Host field at all. The name and the port must both match.
    for (const std::string& host_field :
         std::vector<std::string>{"Host: evil.example\r\n", "Host: evil.example:" + port + "\r\n",
                                  "Host: 127.0.0.1:1\r\n", "Host: localhost\r\n", std::string()}) {
      const std::string answer =
          ask_listener(attempt.port(), "GET /callback?state=st-4zQ_x&code=stolen HTTP/1.1\r\n" +
                                           host_field + "\r\n");
      // The whole answer is compared: a bare 404 with an empty body, although path and state were
      // right, so the sender learns nothing about the attempt.
      EXPECT_EQ(answer, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n") << host_field;
    }
    // Here the code stands before the state: the order of the parameters does not matter.
    const std::string answer = ask_listener(
        attempt.port(), "GET /callback?code=c-2&state=st-4zQ_x HTTP/1.1\r\nHost: " + ours + ":" +
                            port + "\r\n\r\n");
    EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK") << ours;
    EXPECT_EQ(attempt.result(), "grace@example.org") << ours;
    // The list holds just "c-2", so none of the refused requests got its code as far as the
    // exchange.
    EXPECT_EQ(attempt.codes(), std::vector<std::string>{"c-2"}) << ours;
  }
}

TEST_F(Google, CallbackWithoutTheAttemptsState_GetsAnErrorPageAndTheAttemptGoesOn) {
  Listening attempt(std::chrono::seconds(20));
  ASSERT_TRUE(attempt.ok());
  const std::string host = "Host: 127.0.0.1:" + std::to_string(attempt.port()) + "\r\n";
  // Measured against "st-4zQ_x": no state at all, an empty one, a different last character, one
  // character short, one too many, and the same letters in upper case. Only an exact match counts,
  // and even an error report without the state does not cancel the attempt.
  for (const std::string query :
       {"", "?code=c-0", "?error=access_denied", "?state=&code=c-0", "?state=st-4zQ_y&code=c-0",
        "?state=st-4zQ_&code=c-0", "?state=st-4zQ_xx&code=c-0", "?code=c-0&state=ST-4ZQ_X"}) {
    const std::string answer =
        ask_listener(attempt.port(), "GET /callback" + query + " HTTP/1.1\r\n" + host + "\r\n");
    // The host is right this time, so the refusal is a 400 with a page for the reader, not the
    // bare 404 given for a foreign host.
    EXPECT_EQ(status_line(answer), "HTTP/1.1 400 Bad Request") << query;
    EXPECT_NE(answer.find("Sign-in not recognised"), std::string::npos) << query;
    EXPECT_EQ(answer.find("You're signed in"), std::string::npos) << query;
  }
  // The right callback still completes the attempt, and only its code is exchanged.
  const std::string answer = ask_listener(
      attempt.port(), "GET /callback?state=st-4zQ_x&code=c-3 HTTP/1.1\r\n" + host + "\r\n");
  EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
  EXPECT_NE(answer.find("You're signed in"), std::string::npos);
  EXPECT_EQ(attempt.result(), "grace@example.org");
  EXPECT_EQ(attempt.codes(), std::vector<std::string>{"c-3"});
}

// The callback's server reads heads as strictly as every loopback server: a callback that frames
// a body, or is not UTF-8, is refused with the status of each case and never reaches the attempt.
TEST_F(Google, CallbackWithABadHead_IsRefusedAndTheAttemptGoesOn) {
  Listening attempt(std::chrono::seconds(20));
  ASSERT_TRUE(attempt.ok());
  const std::string host = "Host: 127.0.0.1:" + std::to_string(attempt.port()) + "\r\n";
  // Host, path and state are all correct, so a refusal can come only from what each case adds. The
  // blank line that ends the head is left out here for that reason.
  const std::string callback = "GET /callback?state=st-4zQ_x&code=c-bad HTTP/1.1\r\n" + host;
  // Chunked framing is answered with 501 as something not supported, while a length that is
  // negative or too large for a number, and a byte that is not UTF-8, are malformed and get 400.
  const struct {
    const char* name;
    std::string request;
    const char* status;
  } cases[] = {
      {"chunked", callback + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 501 Not Implemented"},
      {"a negative length", callback + "Content-Length: -1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"an overflowing length", callback + "Content-Length: 99999999999999999999999\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"a field that is not UTF-8", callback + "X: \xff\r\n\r\n", "HTTP/1.1 400 Bad Request"},
  };
  for (const auto& c : cases) {
    const std::string answer = ask_listener(attempt.port(), c.request);
    EXPECT_EQ(status_line(answer), c.status) << c.name;
    EXPECT_EQ(answer.find("You're signed in"), std::string::npos) << c.name;
  }
  const std::string answer = ask_listener(
      attempt.port(), "GET /callback?state=st-4zQ_x&code=c-5 HTTP/1.1\r\n" + host + "\r\n");
  EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
  EXPECT_EQ(attempt.result(), "grace@example.org");
  // "c-bad" is absent: the refused heads did not reach the exchange although they named the right
  // state.
  EXPECT_EQ(attempt.codes(), std::vector<std::string>{"c-5"});
}

// Each attempt carries a state of its own in its redirect address.
TEST_F(Google, StatesAreFreshAndUrlSafe) {
  const std::string a = account::auth::make_state(), b = account::auth::make_state();
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), 43u);
  // No character outside this set means the state can stand in an address without
  // percent-encoding, so it comes back unchanged for the exact comparison.
  EXPECT_EQ(a.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_"),
            std::string::npos);
}

TEST_F(Google, TakenPorts_FallBackToTheNextFree) {
  // The first two ports are held, so the attempt must settle on index 2.
  PortHolder a(ports[0]), b(ports[1]);
  ASSERT_TRUE(a.ok() && b.ok());
  fakes::FakeBrowser browser_fake;
  auto email = account::auth::login_with_google(*session, browser);
  ASSERT_TRUE(email) << email.error().debug();
  // The link has to name the port really bound; a fixed one would send the browser to the other
  // program.
  EXPECT_NE(browser_fake.links().at(0).find(encoded_callback(2)), std::string::npos);
}

TEST_F(Google, AllPortsTaken_NoBrowserOpens) {
  // One holder for each of the four ports; the flags are printed to show which bind failed.
  PortHolder a(ports[0]), b(ports[1]), c(ports[2]), d(ports[3]);
  ASSERT_TRUE(a.ok() && b.ok() && c.ok() && d.ok()) << a.ok() << b.ok() << c.ok() << d.ok();
  fakes::FakeBrowser browser_fake;
  auto r = account::auth::login_with_google(*session, browser);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "couldn't open the sign-in window \u2014 no free local port");
  // The port is bound before the browser is opened, so without one no page appears whose callback
  // could not be received.
  EXPECT_TRUE(browser_fake.links().empty());
}

// ---- install ping ----

TEST_F(Flows, InstallPing_IsSentOncePerInstallation) {
  // An override that leads nowhere: the pings counted below can have arrived only if the ping
  // ignores it.
  fakes::ScopedEnv override_backend("QUORBIN_BACKEND_URL", "http://127.0.0.1:1");
  const auto dir = home.path() / "config";
  std::filesystem::create_directories(dir);

  // Refuses the first ping only, so the later attempt gets the fake's normal answer.
  fakes().add_rule({{"path", "/app/ping"}, {"times", 1}, {"status", 404}});
  EXPECT_FALSE(shell::install_ping::send_install_ping(dir));
  // The marker file stands for a delivered ping. Writing it after a 404 would mean the
  // installation is not reported again.
  EXPECT_FALSE(std::filesystem::exists(dir / ".install_pinged"));

  shell::install_ping::note_install(
      dir);  // in the background, to the built-in address despite the override
  // The ping runs in the background, so the test looks for the marker every 20 ms and gives up
  // after 20 seconds.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(dir / ".install_pinged") &&
         std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(std::filesystem::exists(dir / ".install_pinged"));
  EXPECT_EQ(fakes::read_text(dir / ".install_pinged"), "1");

  const auto pings = fakes().requests("backend", "/app/ping");
  // The refused ping and the delivered one; the checks that follow look at the second.
  ASSERT_EQ(pings.size(), 2u);
  EXPECT_EQ(pings[1]["method"], "POST");
  EXPECT_EQ(pings[1]["body"], R"({"e":"install","os":"linux"})");
  EXPECT_EQ(pings[1]["headers"]["x-dictora-client"],
            std::string("Dictora/") + build_config::kVersion);
  EXPECT_EQ(pings[1]["headers"]["content-type"], "application/json");
  EXPECT_FALSE(pings[1]["headers"].contains("authorization"));
  EXPECT_FALSE(pings[1]["headers"].contains("apikey"));
  EXPECT_FALSE(pings[1]["headers"].contains("user-agent"));

  // Delivered: a later launch sends nothing (no thread is even started).
  fakes().clear_requests();
  shell::install_ping::note_install(dir);
  EXPECT_TRUE(fakes().requests("backend", "/app/ping").empty());
}

}  // namespace

namespace {

// ---- the HTTP client against the fake backend ----

TEST_F(Flows, Http_MultipartFormIsSentAsParts) {
  fakes().add_rule({{"path", "/v1/transcribe"}, {"body", {{"text", "hello"}}}});
  http::Request req;
  req.method = "POST";
  req.url = fakes().backend_url() + "/v1/transcribe";
  // Name, value, file name and content type. With the last two empty the part is sent as a plain
  // field, otherwise as a file.
  req.form = {{"model", "whisper", "", ""},
              {"file", std::string("RIFF\0\1", 6), "a.wav", "audio/wav"}};
  const auto r = http::send(req);
  ASSERT_TRUE(r.ok()) << r.error->message;
  EXPECT_EQ(r.response->status, 200);
  EXPECT_EQ(json::parse(r.response->body)["text"], "hello");
  EXPECT_EQ(r.response->header("Content-Type"), "application/json");
  const auto sent = fakes().requests("backend", "/v1/transcribe").at(0);
  EXPECT_EQ(
      sent["headers"]["content-type"].get<std::string>().rfind("multipart/form-data; boundary=", 0),
      0u);
  const std::string body = sent["body"];
  // The blank line directly after the name shows that the plain field carries neither a file name
  // nor a content type.
  EXPECT_NE(body.find("name=\"model\"\r\n\r\nwhisper"), std::string::npos);
  EXPECT_NE(body.find("name=\"file\"; filename=\"a.wav\"\r\nContent-Type: audio/wav"),
            std::string::npos);
}

TEST_F(Flows, Http_RedirectsAreNotFollowed_AndTimeLimitsHold) {
  fakes().add_rule(
      {{"path", "/moved"}, {"status", 302}, {"headers", {{"Location", "/elsewhere"}}}});
  fakes().add_rule({{"path", "/slow"}, {"delay_ms", 3000}});
  http::Request moved;
  moved.url = fakes().backend_url() + "/moved";
  const auto r = http::send(moved);
  ASSERT_TRUE(r.ok());
  // ok() means that a reply arrived, whatever its status. A redirect is therefore handed to the
  // caller, with its target in the header.
  EXPECT_EQ(r.response->status, 302);
  EXPECT_EQ(r.response->header("location"), "/elsewhere");
  EXPECT_TRUE(fakes().requests("backend", "/elsewhere").empty());

  http::Request slow;
  slow.url = fakes().backend_url() + "/slow";
  // A tenth of the 3000 ms the fake waits, so the limit must end the request well before the
  // reply.
  slow.timeout = std::chrono::milliseconds(300);
  const auto t = http::send(slow);
  ASSERT_FALSE(t.ok());
  EXPECT_TRUE(t.error->timed_out);
  EXPECT_EQ(fakes().requests("backend", "/slow").size(), 1u);  // no retry
}

TEST_F(Flows, Http_TrustsTheTestCaOnlyWhenNamed) {
  http::Request req;
  req.url = fakes().auth_url() + "/auth/v1/nothing";
  // Shows that the address is reachable and the certificate accepted, so the failure below can be
  // put down to the missing CA.
  ASSERT_TRUE(http::send(req).ok());
  // Takes effect on the next request, so the CA setting must be read for each send and not once
  // per process.
  fakes::ScopedEnv no_ca("DICTORA_TEST_CA_FILE", std::nullopt);
  const auto r = http::send(req);
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error->message.empty());
}

}  // namespace
