// The account page commands on the real shared state (real history files in a private HOME)
// against the fake services: account switches and their events, deletion, feedback, support mail
// and the token for other page commands.
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "account/auth.h"
#include "account/commands.h"
#include "account/feedback.h"
#include "build_config.h"
#include "fakes/fake_services.h"
#include "native/opener.h"
#include "shell/services.h"

namespace {

using nlohmann::json;

using fakes::g_fakes;
// GoogleTest takes ownership of the environment, so nothing here deletes it. The constant only
// gives the registration a place to run before main does, ahead of every test's SetUp.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new fakes::FakesEnvironment);

// One call of the state's emitter, kept in the order it came. A payload of JSON null stands for an
// event without data, or for an account change to signed out.
struct Event {
  std::string name;
  json payload;
};

// Members are destroyed in reverse order of declaration, so the services and the state go before
// the two variables are put back and before the temporary HOME goes.
class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    // This check has to come first, because fakes() dereferences the pointer. A fatal failure in
    // SetUp also keeps the test body from running.
    ASSERT_NE(g_fakes, nullptr);
    fakes().reset();
    std::filesystem::create_directories(home.path() / "config");
    start();
  }

  // The shared state as a fresh process builds it: a new session reads the session file anew.
  void start() {
    // On a second call the new services are built before the assignment releases the old ones, and
    // the old account state lives on in `state` until the next line replaces it.
    services = std::make_unique<shell::Services>(
        shell::make_services(home.path() / "config" / "settings.json"));
    state = services->account;
    // The emitter belongs to one state object, so it must be set again after each start();
    // otherwise the events of the new state would not be collected. The lock covers calls from a
    // thread other than the test's.
    state->set_emitter([this](std::string name, json payload) {
      std::lock_guard lock(mutex);
      events.push_back({std::move(name), std::move(payload)});
    });
  }

  static fakes::FakeServices& fakes() { return *g_fakes; }

  std::vector<Event> take_events() {
    std::lock_guard lock(mutex);
    // The exchange leaves an empty list behind, so each event is handed out once and a later check
    // sees only what came after this call.
    return std::exchange(events, {});
  }

  // An account switch is exactly two events in this order: the account first, then the history
  // without data. Pass an address for a sign-in and nullptr, which becomes JSON null, for signed
  // out.
  void expect_account_events(const json& email) {
    const auto got = take_events();
    // Stops this helper before the indexing below when an event is lacking, so a failure is
    // reported instead of reading past the end.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].name, "account-changed");
    EXPECT_EQ(got[0].payload, email);
    EXPECT_EQ(got[1].name, "history-changed");
    EXPECT_TRUE(got[1].payload.is_null());
  }

  void sign_in(const std::string& email = "ada@example.org") {
    fakes().add_user(email, "correct horse", {{"given_name", "Ada"}});
    // Comparing the result with a plain string holds only when it carries a value, so a refused
    // login fails here too.
    ASSERT_EQ(account::cmd_login(*state, email, "correct horse"), email);
    // Drops the two events of the login, so that expect_account_events in a test counts just those
    // of the step under test.
    take_events();
  }

  fakes::TempHome home;
  fakes::ScopedEnv slot{"QUORBIN_SESSION_SLOT", std::nullopt};
  fakes::ScopedEnv backend{"QUORBIN_BACKEND_URL", std::nullopt};
  std::unique_ptr<shell::Services> services;
  std::shared_ptr<account::State> state;
  std::mutex mutex;
  std::vector<Event> events;
};

TEST_F(Commands, SignUp_SwitchesToTheNewAccount) {
  EXPECT_EQ(account::cmd_auth_status(state->session()), std::nullopt);
  auto email = account::cmd_signup(*state, "new@example.org", "pw-123456");
  ASSERT_TRUE(email) << email.error();
  EXPECT_EQ(*email, "new@example.org");
  expect_account_events("new@example.org");
  EXPECT_EQ(account::cmd_auth_status(state->session()), "new@example.org");
  // The user directory follows the account. Its last part is "signed-out" when nobody is signed
  // in, as the logout test checks.
  EXPECT_NE(state->user_dir().filename(), "signed-out");
}

TEST_F(Commands, Login_WrongPassword_AnswersTheTextAndSwitchesNothing) {
  fakes().add_user("ada@example.org", "correct horse");
  auto r = account::cmd_login(*state, "ada@example.org", "nope");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid email or password");
  // A refused login must not tell the pages to reload: no switch, so no events.
  EXPECT_TRUE(take_events().empty());
  EXPECT_EQ(account::cmd_auth_status(state->session()), std::nullopt);
}

TEST_F(Commands, FirstName_AndNullWhenSignedOut) {
  EXPECT_EQ(account::cmd_account_first_name(state->session()), std::nullopt);
  sign_in();
  EXPECT_EQ(account::cmd_account_first_name(state->session()), "Ada");
}

TEST_F(Commands, Logout_SwitchesToSignedOut_EvenWhenAlreadySignedOut) {
  sign_in();
  ASSERT_TRUE(account::cmd_logout(*state));
  expect_account_events(nullptr);
  EXPECT_EQ(state->user_dir().filename(), "signed-out");
  // The second logout has nothing left to remove, yet it succeeds and sends the same two events
  // again.
  ASSERT_TRUE(account::cmd_logout(*state));
  expect_account_events(nullptr);
}

// Goes through three states: no session at all, a token held in memory, and a stored session whose
// refresh fails in two different ways.
TEST_F(Commands, AiToken_GivesTheTokenOrTheUserText) {
  auto none = account::ai_token(state->session());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "not signed in \u2014 open Settings to sign in");
  sign_in();
  auto token = account::ai_token(state->session());
  ASSERT_TRUE(token);
  EXPECT_EQ(*token, state->session().mem_session()->access_token);

  // Drops the token held in memory. Without this the next call would hand it out again and the
  // rule below would not be reached.
  start();
  fakes().add_rule({{"path", "/auth/v1/token"}, {"status", 400}});
  // A 400 to the refresh reads like being signed out, while the 502 further down is reported as
  // trouble of the service. The 400 leaves the stored session in place, so the second call can
  // still reach the service.
  EXPECT_EQ(account::ai_token(state->session()).error(),
            "not signed in \u2014 open Settings to sign in");
  fakes().clear_rules();
  fakes().add_rule({{"path", "/auth/v1/token"}, {"status", 502}});
  EXPECT_EQ(account::ai_token(state->session()).error(),
            "the sign-in service is having trouble \u2014 try again in a moment");
}

TEST_F(Commands, DeleteAccount_RemovesTheAccountAndItsData) {
  sign_in();
  // Directory and token are noted before the deletion, because afterwards the state points at the
  // signed-out directory and the session is gone.
  const auto dir = state->user_dir();
  // A subdirectory as well as a file, so the removal has to be recursive to pass.
  std::filesystem::create_directories(dir / "meetings");
  { std::ofstream(dir / "summaries.json") << "{}"; }
  const std::string token = state->session().mem_session()->access_token;

  auto r = account::cmd_delete_account(*state);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(std::filesystem::exists(dir));
  EXPECT_EQ(account::cmd_auth_status(state->session()), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(account::auth::store::path()));
  expect_account_events(nullptr);

  const auto reqs = fakes().requests("backend", "/v1/account");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["method"], "DELETE");
  // The backend learns which account to delete from the bearer token alone: the body is empty and
  // no API key is sent.
  EXPECT_EQ(reqs[0]["headers"]["authorization"], "Bearer " + token);
  EXPECT_EQ(reqs[0]["body"], "");
  EXPECT_FALSE(reqs[0]["headers"].contains("apikey"));
}

TEST_F(Commands, DeleteAccount_RefusedWhileAMeetingRecords) {
  sign_in();
  // A Recording in the stop slot is what counts as a running meeting, so no real recording has to
  // be started.
  services->meetings->stop.with([](auto& slot) { slot = std::make_shared<meetings::Recording>(); });
  auto r = account::cmd_delete_account(*state);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Stop the meeting recording first, then delete the account.");
  // The refusal comes before any network traffic, so the account still exists on the backend too.
  EXPECT_TRUE(fakes().requests("backend", "/v1/account").empty());
  EXPECT_EQ(account::cmd_auth_status(state->session()), "ada@example.org");
}

TEST_F(Commands, DeleteAccount_SignedOut) {
  auto r = account::cmd_delete_account(*state);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "not signed in");
}

TEST_F(Commands, DeleteAccount_RefusalsChangeNothingLocally) {
  sign_in();
  // Status, reply body and expected text. A JSON message is shown as it stands; any other body
  // gives a fixed sentence with the status and its reason phrase. For 599 no phrase is known, so
  // the placeholder appears in its place.
  const std::tuple<int, std::string, std::string> cases[] = {
      {500, R"({"message":"Try later, please."})", "Try later, please."},
      {503, "<html>busy</html>", "Could not delete the account (HTTP 503 Service Unavailable)."},
      {599, "", "Could not delete the account (HTTP 599 <unknown status code>)."},
  };
  for (const auto& [status, body, text] : cases) {
    // Removes the rule of the previous case, so that only the current one answers.
    fakes().clear_rules();
    fakes().add_rule({{"path", "/v1/account"}, {"status", status}, {"body", body}});
    auto r = account::cmd_delete_account(*state);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), text);
    EXPECT_EQ(account::cmd_auth_status(state->session()), "ada@example.org");
    EXPECT_TRUE(take_events().empty());
  }
}

TEST_F(Commands, DeleteAccount_ReportsALocalCleanUpFailure) {
  sign_in();
  // The session file cannot be removed: a non-empty directory stands in its place.
  std::filesystem::remove(account::auth::store::path());
  // Removing a directory that has something in it fails, which makes the clean-up fail after the
  // backend has already deleted the account. The token for the request still comes from memory, so
  // losing the file does not stop the call.
  std::filesystem::create_directories(account::auth::store::path() / "blocker");
  auto r = account::cmd_delete_account(*state);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("Your account was deleted"), std::string::npos) << r.error();
  // Signed out in this process all the same, and the pages heard it.
  EXPECT_EQ(account::cmd_auth_status(state->session()), std::nullopt);
  expect_account_events(nullptr);
}

TEST_F(Commands, Feedback_SentWithTheBearerAndTrimmedMessage) {
  sign_in();
  // Only the message is trimmed. The kind goes out as given, spaces included, as the expected body
  // shows.
  ASSERT_TRUE(account::cmd_send_feedback(state->session(), " Bug ", "  hello there \n"));
  const auto reqs = fakes().requests("backend", "/v1/feedback");
  ASSERT_EQ(reqs.size(), 1u);
  // The body is compared as text, so the key order matters: nlohmann::json writes object keys
  // sorted, here app_version, kind, message, platform.
  EXPECT_EQ(reqs[0]["body"], std::string(R"({"app_version":")") + build_config::kVersion +
                                 R"(","kind":" Bug ","message":"hello there","platform":"linux"})");
  EXPECT_EQ(reqs[0]["headers"]["authorization"],
            "Bearer " + state->session().mem_session()->access_token);
  // Two characters of three bytes each are long enough.
  EXPECT_TRUE(account::cmd_send_feedback(state->session(), "idea", "\xE2\x80\x94\xE2\x80\x94"));
}

TEST_F(Commands, Feedback_RefusalsAndTheDailyLimit) {
  // Nobody is signed in yet, so this answer shows that the length is checked before the session. "
  // abc  " counts as three characters once trimmed, which is too few.
  EXPECT_EQ(account::cmd_send_feedback(state->session(), "bug", "  abc  ").error(),
            "Please write a little more so we can act on it.");
  EXPECT_EQ(account::cmd_send_feedback(state->session(), "bug", "hello world").error(),
            "Sign in first so we can reply.");
  EXPECT_TRUE(fakes().requests("backend").empty());

  sign_in();
  // With a limit of one, the first message uses up the day and the second gets the text for the
  // limit.
  fakes().configure({{"feedback_daily_limit", 1}});
  EXPECT_TRUE(account::cmd_send_feedback(state->session(), "bug", "first one"));
  EXPECT_EQ(account::cmd_send_feedback(state->session(), "bug", "second one").error(),
            "That's a lot of feedback for one day \u2014 try again tomorrow.");
  // The rule answers ahead of the daily limit, which is already used up at this point.
  fakes().add_rule({{"path", "/v1/feedback"}, {"status", 500}});
  EXPECT_EQ(account::cmd_send_feedback(state->session(), "bug", "third one").error(),
            "Couldn't send feedback (HTTP 500 Internal Server Error).");
  // Nothing is expected to listen on port 1, so the connection itself fails and the network text
  // appears instead of one with an HTTP status.
  fakes::ScopedEnv gone("QUORBIN_BACKEND_URL", "http://127.0.0.1:1");
  EXPECT_EQ(account::cmd_send_feedback(state->session(), "bug", "fourth one").error(),
            "Couldn't reach Dictora \u2014 check your connection.");
}

TEST_F(Commands, Feedback_FollowsTheBackendOverride) {
  sign_in();
  fakes::FakeServices::Options other;
  // Port 0 lets the system choose free ports, so this instance can run beside the shared one.
  other.backend_port = 0;
  other.auth_port = 0;
  fakes::FakeServices second(other);
  // The second instance knows nothing of our token: the request reaching it is what counts.
  fakes::ScopedEnv moved("QUORBIN_BACKEND_URL", second.backend_url());
  (void)account::cmd_send_feedback(state->session(), "bug", "to the override");
  EXPECT_EQ(second.requests("backend", "/v1/feedback").size(), 1u);
  EXPECT_TRUE(fakes().requests("backend", "/v1/feedback").empty());
}

TEST_F(Commands, SupportMail_IsHandedToTheOpener) {
  fakes::FakeBrowser opener;
  ASSERT_TRUE(account::cmd_email_support(state->session()));
  // Waiting here also fixes the order: the signed-out link is recorded before the second opener
  // starts, so links[0] and links[1] can be told apart.
  ASSERT_TRUE(opener.wait_for_links(1));  // each opener is a process of its own
  sign_in();
  ASSERT_TRUE(account::cmd_email_support(state->session()));
  ASSERT_TRUE(opener.wait_for_links(2));
  const auto links = opener.links();
  // rfind with position 0 tests for a prefix: it looks at the start of the link and nowhere else.
  EXPECT_EQ(links[0].rfind(std::string("mailto:") + build_config::kSupportAddress +
                               "?subject=Dictora%20help&body=",
                           0),
            0u);
  // Percent-encoded text of the mail body: %3A is a colon, %20 a space, %40 an at sign and %0A a
  // line break, so this is the line "Account: not signed in".
  EXPECT_NE(links[0].find("Account%3A%20not%20signed%20in%0A"), std::string::npos);
  EXPECT_NE(links[1].find("Account%3A%20ada%40example.org%0A"), std::string::npos);
}

TEST_F(Commands, SupportMail_ReportsAMissingOpener) {
  // The opener is looked up on PATH, so a directory that does not exist leaves none to start.
  fakes::ScopedEnv no_path("PATH", "/nonexistent");
  auto r = account::cmd_email_support(state->session());
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
}

TEST_F(Commands, GoogleSignIn_SwitchesTheAccount) {
  fakes::ScopedEnv limit("DICTORA_TEST_GOOGLE_TIMEOUT_MS", "20000");
  fakes::FakeBrowser browser;
  auto email =
      account::login_with_google(*state, [](const std::string& url) -> std::optional<std::string> {
        // The callback's contract is inverted against open_link: an empty optional means the link
        // was opened, a string is the reason it was not.
        auto opened = native::open_link(url);
        if (!opened) return opened.error();
        return std::nullopt;
      });
  ASSERT_TRUE(email) << email.error();
  EXPECT_EQ(*email, "google.user@example.com");
  expect_account_events("google.user@example.com");
}

TEST_F(Commands, GoogleSignIn_OpenerFailure_IsTheNetworkText) {
  auto r = account::login_with_google(*state, [](const std::string&) -> std::optional<std::string> {
    // The opener's own words do not reach the user; login_with_google answers with its general
    // network text.
    return std::string("no browser");
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "couldn't reach the sign-in service \u2014 check your connection");
  EXPECT_TRUE(take_events().empty());
}

}  // namespace
