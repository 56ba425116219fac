// The command line through the real binary: --chord with and without a running instance, a
// chord from another user, and options it does not know.
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "support/app_harness.h"

namespace {

using namespace testsupport;
namespace fs = std::filesystem;

// The files in the HOME but `outputs`.
std::set<std::string> files_in(const TempHome& home, const std::set<std::string>& outputs) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(home.path())) {
    const std::string name = fs::relative(e.path(), home.path()).string();
    if (!outputs.contains(name)) out.insert(name);
  }
  return out;
}

const std::set<std::string> kOwnOutputs{"stdout.txt", "stderr.txt"};

TEST(ChordOption, NoInstanceRunning_ExitsOneWithAClearMessageAndStartsNothing) {
  for (const char* chord : {"press", "release", "toggle"}) {
    TempHome home;
    AppProcess run(home, {.args = {"--chord", chord}, .test_socket = false});
    EXPECT_EQ(run.wait_exit(), 1) << chord;
    EXPECT_EQ(run.stderr_text(), "dictora: Dictora is not running; start it first\n") << chord;
    EXPECT_EQ(run.stdout_text(), "") << chord;
    EXPECT_EQ(files_in(home, kOwnOutputs), std::set<std::string>{}) << chord;
  }
}

TEST(Options, UnknownOrIncomplete_UsageOnStandardErrorExitTwoAndNothingStarts) {
  struct Case {
    std::vector<std::string> args;
    std::string names;  // the first line of standard error
  };
  const std::vector<Case> cases = {
      {{"--bogus"}, "dictora: unknown option '--bogus'"},
      {{"-x"}, "dictora: unknown option '-x'"},
      {{"file.txt"}, "dictora: unknown option 'file.txt'"},
      {{"--autostart", "--chords"}, "dictora: unknown option '--chords'"},
      {{"--chord"}, "dictora: a value must follow '--chord'"},
      {{"--chord", "hold"}, "dictora: --chord takes press, release or toggle, not 'hold'"},
      {{"--chord="}, "dictora: --chord takes press, release or toggle, not ''"},
      {{"--chord", "--autostart"},
       "dictora: --chord takes press, release or toggle, not '--autostart'"},
      {{"--chord", "press", "--chord", "release"},
       "dictora: one --chord at a time, not also 'release'"},
  };
  for (const Case& c : cases) {
    TempHome home;
    AppProcess run(home, {.args = c.args, .test_socket = false});
    EXPECT_EQ(run.wait_exit(), 2) << c.names;
    const std::string err = run.stderr_text();
    EXPECT_EQ(err.substr(0, err.find('\n')), c.names);
    EXPECT_NE(err.find("\nUsage: dictora [--autostart]\n"), std::string::npos) << err;
    EXPECT_NE(err.find("--chord press|release|toggle"), std::string::npos) << err;
    EXPECT_EQ(run.stdout_text(), "") << c.names;
    EXPECT_EQ(files_in(home, kOwnOutputs), std::set<std::string>{}) << c.names;
  }
}

TEST(Options, Help_NamesTheChordOption) {
  TempHome home;
  AppProcess run(home, {.args = {"--help"}, .test_socket = false});
  EXPECT_EQ(run.wait_exit(), 0);
  for (const char* text : {"--chord press", "--chord release", "--chord toggle"}) {
    EXPECT_NE(run.stdout_text().find(text), std::string::npos) << text;
  }
}

std::size_t logged(const TempHome& home, const std::string& text) {
  std::size_t n = 0;
  for (const auto& line : log_lines(home)) n += line.find(text) != std::string::npos;
  return n;
}

// Another user who can reach the socket file (root's power to pass its folder, kept across the
// change of user) still gets nothing through: the instance checks who connected.
TEST(ChordOption, FromAnotherUser_IsRefusedAndNothingRecords) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  TempHome home;
  fs::create_directories(home.data_dir());
  std::ofstream(home.data_dir() / ".autostart_initialized") << "1";  // a later run: no window
  // The socket then lives in the data folder, which the other user's client finds from HOME.
  const std::map<std::string, std::optional<std::string>> env{{"XDG_RUNTIME_DIR", std::nullopt}};
  AppProcess app(home, {.args = {"--autostart"}, .env = env});
  ASSERT_TRUE(app.wait_socket()) << app.stderr_text();
  ASSERT_TRUE(eventually([&] { return logged(home, "event tap hotkeys ready") > 0; }));

  AppProcess other(home, {.args = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                   "--inh-caps=+dac_override", "--ambient-caps=+dac_override",
                                   app_binary().string(), "--chord", "toggle"},
                          .env = env,
                          .test_socket = false,
                          .binary = "/usr/bin/setpriv",
                          .output_prefix = "other-"});
  EXPECT_EQ(other.wait_exit(), 1) << other.stderr_text();
  EXPECT_EQ(other.stderr_text(), "dictora: the running Dictora did not take the chord\n");
  EXPECT_TRUE(eventually(
      [&] { return logged(home, "refused a launch message from another user uid=65534") == 1; }));

  // A chord from this user is taken (a release with nothing held changes nothing), and no window
  // opens for it.
  AppProcess own(
      home,
      {.args = {"--chord", "release"}, .env = env, .test_socket = false, .output_prefix = "own-"});
  EXPECT_EQ(own.wait_exit(), 0) << own.stderr_text();
  EXPECT_EQ(logged(home, "hotkey chord"), 0u);
  auto c = IpcClient::connect(home.socket_path());
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->windows().empty());
}

}  // namespace
