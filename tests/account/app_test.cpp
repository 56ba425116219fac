// The account through the real binary and its test socket, against the fake services and the
// fake browser: sign-up, sign-in, status, first name, restart, sign-out, deletion, Google,
// install ping, feedback and the support mail.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "build_config.h"
#include "fakes/fake_services.h"
#include "support/app_harness.h"
#include "support/desktop_tools.h"

namespace {

using nlohmann::json;
using testsupport::AppProcess;
using testsupport::IpcClient;
using testsupport::Launch;
using testsupport::sh;
using namespace std::chrono_literals;

// Runs each test in a HOME of its own with fresh fakes. Tests that need users, rules or files at
// start-up set them before launch(); a second launch() in the same test finds what the first one
// left on disk.
class AppAccount : public ::testing::Test {
 protected:
  void SetUp() override {
    fakes_ = std::make_unique<fakes::FakeServices>();
    browser_ = std::make_unique<fakes::FakeBrowser>();
  }

  // Starts the binary in the test's HOME and connects to its socket.
  std::unique_ptr<IpcClient> launch() {
    // On a relaunch the new process object is built before the assignment destroys the old one.
    // Tests therefore drop their client and call terminate() first, so that two instances never
    // share the HOME.
    app_ = std::make_unique<AppProcess>(home_,
                                        Launch{{}, {{"DICTORA_TEST_GOOGLE_TIMEOUT_MS", "40000"}}});
    // A fatal assertion cannot be used in a function that returns a value, so a failure is
    // recorded here and callers stop on the null pointer.
    if (!app_->wait_socket()) {
      ADD_FAILURE() << "no test socket; stderr:\n" << app_->stderr_text();
      return nullptr;
    }
    return IpcClient::connect(home_.socket_path());
  }

  // The token requests of one grant type, in the order the fake service lists them:
  // "refresh_token" counts renewals, "pkce" the code exchanges of a browser sign-in.
  json token_requests(const std::string& grant) {
    json out = json::array();
    for (const auto& r : fakes_->requests("auth", "/auth/v1/token")) {
      if (r["params"].value("grant_type", "") == grant) out.push_back(r);
    }
    return out;
  }

  // Members are destroyed in reverse order, so the binary goes first, while the fakes it talks to
  // and its HOME still exist.
  testsupport::TempHome home_;
  std::unique_ptr<fakes::FakeServices> fakes_;
  std::unique_ptr<fakes::FakeBrowser> browser_;
  std::unique_ptr<AppProcess> app_;
};

TEST_F(AppAccount, SignUpSignInAndRestart_KeepTheSession) {
  fakes_->add_user("ada@example.org", "correct horse", {{"given_name", "Ada"}});
  auto ipc = launch();
  ASSERT_TRUE(ipc);
  EXPECT_TRUE(ipc->ok("cmd_auth_status").is_null());

  // The number of events seen so far, taken before the command: the waits below then also accept
  // an event that arrives before the command's answer.
  const auto before = ipc->events().size();
  EXPECT_EQ(ipc->ok("cmd_signup", {{"email", "new@example.org"}, {"password", "pw-123456"}}),
            "new@example.org");
  const auto changed = ipc->wait_event("account-changed", before);
  EXPECT_EQ(changed["payload"], "new@example.org");
  EXPECT_FALSE(ipc->wait_event("history-changed", before).is_null());
  EXPECT_EQ(ipc->ok("cmd_auth_status"), "new@example.org");

  // The new account is still signed in here. A wrong password gives an error, and the right one
  // then switches straight to the other account without a sign-out.
  EXPECT_EQ(ipc->err("cmd_login", {{"email", "ada@example.org"}, {"password", "wrong"}}),
            "invalid email or password");
  EXPECT_EQ(ipc->ok("cmd_login", {{"email", "ada@example.org"}, {"password", "correct horse"}}),
            "ada@example.org");
  EXPECT_EQ(ipc->ok("cmd_account_first_name"), "Ada");
  // The first name was fetched with the token from the sign-in itself, so no renewal has happened
  // yet. This is the baseline for the count of one after the restart.
  EXPECT_TRUE(token_requests("refresh_token").empty());

  ipc.reset();
  app_->terminate();
  ipc = launch();
  ASSERT_TRUE(ipc);
  EXPECT_EQ(ipc->ok("cmd_auth_status"), "ada@example.org");
  // The access token lives in memory only: the first use after a launch renews it.
  EXPECT_EQ(ipc->ok("cmd_account_first_name"), "Ada");
  EXPECT_EQ(token_requests("refresh_token").size(), 1u);

  const auto mark = ipc->events().size();
  EXPECT_TRUE(ipc->ok("cmd_logout").is_null());
  EXPECT_TRUE(ipc->wait_event("account-changed", mark)["payload"].is_null());
  EXPECT_TRUE(ipc->ok("cmd_auth_status").is_null());
  EXPECT_TRUE(ipc->ok("cmd_account_first_name").is_null());
}

TEST_F(AppAccount, GoogleSignIn_ThroughTheBrowser) {
  auto ipc = launch();
  ASSERT_TRUE(ipc);
  EXPECT_EQ(ipc->ok("cmd_login_with_google"), "google.user@example.com");
  EXPECT_EQ(ipc->ok("cmd_auth_status"), "google.user@example.com");
  // The command's answer and the browser's final page reach the test separately, so the page has
  // to be waited for.
  ASSERT_TRUE(browser_->wait_for_pages(1));
  EXPECT_NE(browser_->pages()[0]["body"].get<std::string>().find("You're signed in"),
            std::string::npos);
}

// "%XX" escapes of an address decoded.
std::string percent_decoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two characters after the percent sign: "%3A" becomes ":", while a cut-off
    // "%3" at the end is copied as it stands. The two characters must be hex digits, since stoi
    // throws when it finds no number.
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      // Together with the loop's own increment this steps over all three characters of the escape.
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// What the loopback listener at `port` answered to GET `target`, read until it closed.
std::string ask_callback(std::uint16_t port, const std::string& target) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Stays empty when the connection fails or closes without a byte.
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    // Limits each wait for data to 30 seconds; recv then returns an error, which ends the loop
    // below, so a silent listener cannot hang the test.
    const timeval patience{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    const std::string head =
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    (void)::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, n);
  }
  ::close(fd);
  return answer;
}

constexpr int kOtherUid = 65534;  // nobody

// The same request from a process of another user; none (and the test fails, saying why) when
// no such process can be had.
std::optional<std::string> ask_callback_as_other_user(std::uint16_t port,
                                                      const std::string& target) {
  if (::geteuid() != 0) {
    ADD_FAILURE() << "acting as uid " << kOtherUid
                  << " needs root to run setpriv; this test runs as uid " << ::geteuid();
    return std::nullopt;
  }
  // Prints the uid it ran as, then what came back (a reset counts as the end).
  const std::string client =
      "import os, socket, sys\n"
      "print(\"uid=%d\" % os.getuid())\n"
      "got = b\"\"\n"
      "try:\n"
      "    s = socket.create_connection((\"127.0.0.1\", int(sys.argv[1])), timeout=20)\n"
      "    s.sendall((\"GET %s HTTP/1.1\\r\\nHost: 127.0.0.1:%s\\r\\n\\r\\n\" % (sys.argv[2], "
      "sys.argv[1])).encode())\n"
      "    while True:\n"
      "        chunk = s.recv(65536)\n"
      "        if not chunk:\n"
      "            break\n"
      "        got += chunk\n"
      "except OSError:\n"
      "    pass\n"
      "sys.stdout.write(got.decode(\"latin-1\"))\n";
  // The client script sits in single quotes, so it may contain only double quotes. The target is
  // quoted too, because its "&" would otherwise end the shell command. Starting in "/" avoids
  // depending on a folder the other user may not enter, and 2>&1 puts start-up errors into the
  // failure message.
  const std::string out = sh("cd / && setpriv --reuid=" + std::to_string(kOtherUid) + " --regid=" +
                             std::to_string(kOtherUid) + " --clear-groups /usr/bin/python3 -c '" +
                             client + "' " + std::to_string(port) + " '" + target + "' 2>&1");
  const std::string ran_as = "uid=" + std::to_string(kOtherUid);
  if (out.rfind(ran_as, 0) != 0) {
    ADD_FAILURE() << "the client did not run as uid " << kOtherUid << ": " << out;
    return std::nullopt;
  }
  // Skips "uid=65534" and its line break. If nothing follows, the output may be just those 9
  // characters; min then starts at 9 and gives an empty string, where starting at 10 would throw.
  return out.substr(std::min(out.size(), ran_as.size() + 1));
}

// The sign-in callback serves only the user who runs Dictora, and only with the attempt's own
// state: a client of another user is closed unread with one warning, a wrong state gets an error
// page, and the attempt goes on until the browser comes back with the right callback.
TEST_F(AppAccount, GoogleCallback_OnlyOurUserWithTheAttemptsState) {
  // The browser from SetUp is destroyed first; a plain assignment would create the second while
  // the first still existed.
  browser_.reset();
  browser_ = std::make_unique<fakes::FakeBrowser>("record");
  auto ipc = launch();
  ASSERT_TRUE(ipc);
  // Sent without waiting, because the answer comes only when the sign-in ends. The id is compared
  // with the answer further down.
  const auto id = ipc->send({{"cmd", "cmd_login_with_google"}, {"args", json::object()}});
  ASSERT_TRUE(browser_->wait_for_links(1));
  const std::string link = browser_->links().at(0);
  const auto at = link.find("&redirect_to=");
  ASSERT_NE(at, std::string::npos) << link;
  // 13 is the length of "&redirect_to=". Everything after it is taken, so the parameter has to be
  // the last one in the link.
  const std::string redirect = percent_decoded(link.substr(at + 13));
  const std::string prefix = "http://127.0.0.1:";
  ASSERT_EQ(redirect.rfind(prefix, 0), 0u) << redirect;
  const auto path = redirect.find("/callback?state=");
  ASSERT_NE(path, std::string::npos) << redirect;
  const auto port =
      static_cast<std::uint16_t>(std::stoi(redirect.substr(prefix.size(), path - prefix.size())));
  const std::string state = redirect.substr(path + 16);
  // Also shows that nothing else was appended after the state, which is read up to the end of the
  // address.
  ASSERT_EQ(state.size(), 43u) << redirect;

  // Carries the correct state, so the user id is the one thing that can get this request refused.
  const auto other = ask_callback_as_other_user(port, "/callback?state=" + state + "&code=stolen");
  ASSERT_TRUE(other);
  // Empty would also be the result if the client had never connected; the warning expected below
  // shows that the listener did see it.
  EXPECT_EQ(*other, "");
  const std::string warning =
      " WARN quorbin::auth: closed a connection of another user uid=" + std::to_string(kOtherUid);
  // Counts by the message alone, so a warning with another uid would raise the count too. The full
  // text, with level, source and uid, is checked once separately.
  auto warnings = [&] {
    const auto lines = testsupport::log_lines(home_);
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find("closed a connection of another user") != std::string::npos;
    });
  };
  EXPECT_TRUE(testsupport::eventually([&] { return warnings() == 1; }));
  const auto lines = testsupport::log_lines(home_);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.find(warning) != std::string::npos;
  }));

  // A state with one extra letter, a code without a state, and no parameters at all. Each must be
  // answered while the attempt stays open.
  for (const std::string& wrong : std::vector<std::string>{
           "/callback?state=x" + state + "&code=guess", "/callback?code=guess", "/callback"}) {
    const std::string answer = ask_callback(port, wrong);
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 400 Bad Request") << wrong;
    EXPECT_NE(answer.find("Sign-in not recognised"), std::string::npos) << wrong;
  }

  // The browser comes back with the right callback: the attempt that waited completes.
  sh("FAKE_BROWSER=follow xdg-open '" + link + "'");
  // The answer to the command sent at the start, which has been pending through all the refused
  // requests.
  const auto answer = ipc->next_answer();
  EXPECT_EQ(answer.value("id", 0u), id);
  EXPECT_EQ(answer["ok"], "google.user@example.com") << answer.dump();
  EXPECT_EQ(ipc->ok("cmd_auth_status"), "google.user@example.com");
  ASSERT_TRUE(browser_->wait_for_pages(1));
  EXPECT_NE(browser_->pages()[0]["body"].get<std::string>().find("You're signed in"),
            std::string::npos);
  // A single exchange shows that neither "stolen" nor "guess" was passed on to the token service;
  // the code that was used begins with "gc-".
  const auto exchanges = token_requests("pkce");
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0]["json"]["auth_code"].get<std::string>().rfind("gc-", 0), 0u);
  // Still one: the wrong requests from our own user got error pages but no such warning.
  EXPECT_EQ(warnings(), 1);
}

// A top-level window as the window manager sees it.
struct XWindow {
  // The id as text, empty when no window was found. Each query below runs a tool again, so it
  // reports the state at that moment.
  std::string id;
  bool viewable() const {
    return sh("xwininfo -id " + id + " 2>/dev/null").find("Map State: IsViewable") !=
           std::string::npos;
  }
  bool minimised() const {
    return sh("xprop -id " + id + " _NET_WM_STATE 2>/dev/null").find("_NET_WM_STATE_HIDDEN") !=
           std::string::npos;
  }
  // Compares text, so the id must be in the same decimal form that xdotool prints.
  bool focused() const { return sh("xdotool getactivewindow 2>/dev/null") == id; }
  static XWindow find(const std::string& title) { return {testsupport::window_titled_now(title)}; }
};

// Another application's window (xmessage), ended by its PID.
class OtherWindow {
 public:
  // The shell puts xmessage in the background and prints its PID. The redirection keeps the
  // program's own output out of that text.
  OtherWindow()
      : pid_(sh("xmessage -title other-app 'another application' >/dev/null 2>&1 & "
                "echo $!")) {}
  ~OtherWindow() {
    if (!pid_.empty()) sh("kill " + pid_ + " 2>/dev/null");
  }
  // A copy would end the same PID a second time.
  OtherWindow(const OtherWindow&) = delete;
  OtherWindow& operator=(const OtherWindow&) = delete;
  // Gives it the focus; false when it never got it.
  bool activate() {
    // Each try looks the window up until it is found, then keeps the id and asks for the focus
    // again until the window has it.
    return testsupport::eventually([&] {
      if (window_.id.empty()) window_ = XWindow::find("other-app");
      if (window_.id.empty()) return false;
      sh("xdotool windowactivate --sync " + window_.id + " 2>/dev/null");
      return window_.focused();
    });
  }

 private:
  std::string pid_;
  XWindow window_;
};

// After a Google sign-in the application's windows come back to the front: a main window that
// was minimised or hidden meanwhile, while another application had the focus, is restored, shown
// and focused.
TEST_F(AppAccount, GoogleSignIn_BringsBackAMinimisedOrHiddenMainWindow) {
  for (const char* tool : {"xdotool", "xwininfo", "xprop", "xmessage"}) {
    if (sh(std::string("command -v ") + tool).empty()) GTEST_SKIP() << tool << " is not installed";
  }
  auto ipc = launch();  // a first run opens the main window
  ASSERT_TRUE(ipc);
  XWindow main;
  // The lookup is repeated because the window may appear, or become visible, only some time after
  // the socket answers.
  ASSERT_TRUE(testsupport::eventually([&] {
    main = XWindow::find("Dictora");
    return !main.id.empty() && main.viewable();
  })) << "the main window never showed";
  OtherWindow other;

  // put_away starts the change and put_away_done is polled until the window manager has carried it
  // out.
  struct Case {
    const char* name;
    std::function<void()> put_away;
    std::function<bool()> put_away_done;
  };
  // A minimised window must be marked hidden and be off the screen; a hidden one only has to be
  // off the screen. The lambdas refer to the local main and ipc, which outlive the loop.
  const Case cases[] = {
      {"minimised", [&] { sh("xdotool windowminimize --sync " + main.id); },
       [&] { return main.minimised() && !main.viewable(); }},
      {"hidden", [&] { EXPECT_TRUE(ipc->hide("history")["ok"].is_null()); },
       [&] { return !main.viewable(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The focus goes elsewhere first, so the focus check after the sign-in cannot pass on a focus
    // the main window had all along.
    ASSERT_TRUE(other.activate()) << "the other window got no focus";
    c.put_away();
    ASSERT_TRUE(testsupport::eventually(c.put_away_done));
    EXPECT_EQ(ipc->ok("cmd_login_with_google"), "google.user@example.com");
    EXPECT_TRUE(testsupport::eventually([&] {
      return main.viewable() && !main.minimised() && main.focused();
    })) << "viewable "
        << main.viewable() << ", minimised " << main.minimised() << ", focused " << main.focused();
  }
  EXPECT_EQ(ipc->windows(), std::vector<std::string>{"history"});  // no window was added
}

TEST_F(AppAccount, InstallPing_OncePerInstallation) {
  auto ipc = launch();
  ASSERT_TRUE(ipc);
  // The marker file in the data folder is awaited before the requests are counted, as the ping
  // runs beside the launch.
  ASSERT_TRUE(testsupport::eventually(
      [&] { return std::filesystem::exists(home_.data_dir() / ".install_pinged"); }));
  EXPECT_EQ(fakes_->requests("backend", "/app/ping").size(), 1u);
  ipc.reset();
  app_->terminate();
  ipc = launch();
  ASSERT_TRUE(ipc);
  // The launch is complete once its socket answers; a ping would have been started by then.
  (void)ipc->ok("cmd_auth_status");
  // The fake services live through both launches, so this total covers both: the second launch
  // added nothing.
  EXPECT_EQ(fakes_->requests("backend", "/app/ping").size(), 1u);
}

TEST_F(AppAccount, FeedbackSupportMailAndDeletion) {
  fakes_->add_user("ada@example.org", "correct horse");
  auto ipc = launch();
  ASSERT_TRUE(ipc);
  EXPECT_EQ(ipc->err("cmd_send_feedback", {{"kind", "bug"}, {"message", "hello there"}}),
            "Sign in first so we can reply.");
  ASSERT_EQ(ipc->ok("cmd_login", {{"email", "ada@example.org"}, {"password", "correct horse"}}),
            "ada@example.org");
  EXPECT_TRUE(
      ipc->ok("cmd_send_feedback", {{"kind", "bug"}, {"message", "hello there"}}).is_null());
  // One request for two attempts: the one made before signing in never reached the backend.
  EXPECT_EQ(fakes_->requests("backend", "/v1/feedback").size(), 1u);

  EXPECT_TRUE(ipc->ok("cmd_email_support").is_null());
  ASSERT_TRUE(browser_->wait_for_links(1));
  EXPECT_NE(browser_->links()[0].find("Account%3A%20ada%40example.org"), std::string::npos);

  const auto mark = ipc->events().size();
  EXPECT_TRUE(ipc->ok("cmd_delete_account").is_null());
  EXPECT_TRUE(ipc->wait_event("account-changed", mark)["payload"].is_null());
  EXPECT_TRUE(ipc->ok("cmd_auth_status").is_null());
  EXPECT_EQ(fakes_->requests("backend", "/v1/account").size(), 1u);
}

TEST_F(AppAccount, SignOutWhileARefreshIsUnderWay_StaysSignedOut) {
  fakes_->configure({{"expires_in", 30}});  // too short to reuse: every use refreshes
  fakes_->add_user("ada@example.org", "correct horse", {{"given_name", "Ada"}});
  auto ipc = launch();
  ASSERT_TRUE(ipc);
  ASSERT_EQ(ipc->ok("cmd_login", {{"email", "ada@example.org"}, {"password", "correct horse"}}),
            "ada@example.org");
  // Holds back only the refresh replies, by three seconds, which leaves time to sign out in
  // between.
  fakes_->add_rule({{"path", "/auth/v1/token"},
                    {"params", {{"grant_type", "refresh_token"}}},
                    {"delay_ms", 3000},
                    {"simulate", true}});

  // The Settings view asks for the first name, which refreshes the token; the user signs out
  // while that refresh is still on its way.
  auto settings_view = IpcClient::connect(home_.socket_path());
  ASSERT_TRUE(settings_view);
  // Written by the thread below and read only after join(), so it needs no lock.
  json first_name;
  // Uses a second connection, because the command blocks until the delayed refresh is answered and
  // the first connection must stay free for the sign-out.
  std::thread asking([&] { first_name = settings_view->command("cmd_account_first_name"); });
  // Once the service has listed the refresh request, its reply is still being held back, so the
  // sign-out below falls inside the delay.
  ASSERT_TRUE(testsupport::eventually([&] { return token_requests("refresh_token").size() == 1; }));
  const auto mark = ipc->events().size();
  EXPECT_TRUE(ipc->ok("cmd_logout").is_null());
  EXPECT_TRUE(ipc->wait_event("account-changed", mark)["payload"].is_null());
  asking.join();

  // An error answer has no "ok" and would give "missing"; only a successful answer with a null
  // name passes.
  EXPECT_EQ(first_name.value("ok", json("missing")), json(nullptr)) << first_name.dump();
  EXPECT_TRUE(ipc->ok("cmd_auth_status").is_null());
  // The refresh reply that came after the sign-out must not write the session back. The relaunch
  // below checks the same from what is left on disk.
  EXPECT_FALSE(std::filesystem::exists(home_.data_dir() / "session.json"));
  ipc.reset();
  app_->terminate();
  ipc = launch();
  ASSERT_TRUE(ipc);
  EXPECT_TRUE(ipc->ok("cmd_auth_status").is_null());
}

TEST_F(AppAccount, SignUpHeldUntilTheAddressIsConfirmed_SaysToConfirmThenSignIn) {
  // The reply describes a user but holds no tokens, so there is no session to keep.
  fakes_->add_rule({{"path", "/auth/v1/signup"},
                    {"body",
                     {{"id", "7f1c"},
                      {"email", "new@example.org"},
                      {"confirmation_sent_at", "2026-01-05T10:00:00Z"}}}});
  auto ipc = launch();
  ASSERT_TRUE(ipc);
  const auto mark = ipc->events().size();
  EXPECT_EQ(ipc->err("cmd_signup", {{"email", "new@example.org"}, {"password", "pw-123456"}}),
            "account created \u2014 confirm your e-mail address, then sign in");
  EXPECT_TRUE(ipc->ok("cmd_auth_status").is_null());
  EXPECT_FALSE(std::filesystem::exists(home_.data_dir() / "session.json"));
  // Goes through everything received since the mark: the account was created, but no window may be
  // told that somebody signed in.
  for (std::size_t i = mark; i < ipc->events().size(); ++i) {
    EXPECT_NE(ipc->events()[i].value("event", ""), "account-changed");
  }
}

TEST_F(AppAccount, TokenReplyWithoutAnEmail_SaysWhatHappened) {
  fakes_->configure({{"google_mode", "no_email"}});
  auto ipc = launch();
  ASSERT_TRUE(ipc);
  // The browser part succeeds here; the sign-in fails on the token reply, and no session file may
  // remain from it.
  EXPECT_EQ(ipc->err("cmd_login_with_google"),
            "the sign-in service sent no e-mail address for this account \u2014 not signed in");
  EXPECT_TRUE(ipc->ok("cmd_auth_status").is_null());
  EXPECT_FALSE(std::filesystem::exists(home_.data_dir() / "session.json"));
}

TEST_F(AppAccount, SessionFileThatIsAFolder_IsKeptAsideAndSignInWorks) {
  // The inner folder makes session.json a non-empty directory, which a plain file cannot simply
  // replace, and lets the test recognise it after the move.
  std::filesystem::create_directories(home_.data_dir() / "session.json" / "inside");
  fakes_->add_user("ada@example.org", "correct horse");
  auto ipc = launch();
  ASSERT_TRUE(ipc);
  EXPECT_TRUE(ipc->ok("cmd_auth_status").is_null());
  EXPECT_EQ(ipc->ok("cmd_login", {{"email", "ada@example.org"}, {"password", "correct horse"}}),
            "ada@example.org");
  EXPECT_TRUE(std::filesystem::is_regular_file(home_.data_dir() / "session.json"));
  std::size_t aside = 0;
  for (const auto& e : std::filesystem::directory_iterator(home_.data_dir())) {
    // Only the start of the new name is fixed, so the folder is searched for by prefix.
    if (e.path().filename().string().rfind("session.json.bad-", 0) == 0) {
      EXPECT_TRUE(std::filesystem::exists(e.path() / "inside"));
      ++aside;
    }
  }
  // Exactly one copy, with its content intact: neither the status query nor the sign-in set
  // anything aside a second time.
  EXPECT_EQ(aside, 1u);
  ipc.reset();
  app_->terminate();
  ipc = launch();
  ASSERT_TRUE(ipc);
  // The session written in place of the folder can be read back by a new process.
  EXPECT_EQ(ipc->ok("cmd_auth_status"), "ada@example.org");
}

}  // namespace
