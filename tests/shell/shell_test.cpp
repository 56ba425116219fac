// Start-up, the login item, windows, the tray and the single instance, through the real binary.
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "support/app_harness.h"

namespace {

using namespace testsupport;
namespace fs = std::filesystem;

const std::vector<std::string> kMainOnly{"history"};

// Runs the application once to its Quit, so that the next launch is a later run.
void first_run_and_quit(const TempHome& home) {
  AppProcess app(home, {});
  ASSERT_TRUE(app.wait_socket());
  auto c = IpcClient::connect(home.socket_path());
  ASSERT_TRUE(c);
  c->tray("quit");
  ASSERT_EQ(app.wait_exit(), 0);
}

TEST(Startup, FirstRun_WritesMarkerAndLoginItemAndOpensMainWindow) {
  TempHome home;
  AppProcess app(home, {});
  ASSERT_TRUE(app.wait_socket()) << app.stderr_text();
  auto c = IpcClient::connect(home.socket_path());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->windows(), kMainOnly);
  EXPECT_EQ(read_file(home.data_dir() / ".autostart_initialized"), "1");
  const std::string entry = read_file(home.autostart_file());
  EXPECT_NE(entry.find("Exec=" + fs::canonical(app_binary()).string() + " --autostart"),
            std::string::npos)
      << entry;
  EXPECT_EQ(entry.find("Hidden=true"), std::string::npos);
}

TEST(Startup, FirstRunFromLoginItem_OpensMainWindow) {
  TempHome home;
  AppProcess app(home, {.args = {"--autostart"}});
  ASSERT_TRUE(app.wait_socket()) << app.stderr_text();
  auto c = IpcClient::connect(home.socket_path());
  EXPECT_EQ(c->windows(), kMainOnly);
  EXPECT_EQ(read_file(home.data_dir() / ".autostart_initialized"), "1");
}

TEST(Startup, LoginItemThatCannotBeEnabled_WarnsWritesNoMarkerAndRetriesNextLaunch) {
  TempHome home;
  // A file where the autostart folder should be: the login item cannot be written.
  fs::create_directories(home.path() / ".config");
  { std::ofstream(home.path() / ".config" / "autostart") << "not a folder"; }
  {
    AppProcess app(home, {.args = {"--autostart"}});
    ASSERT_TRUE(app.wait_socket()) << app.stderr_text();
    auto c = IpcClient::connect(home.socket_path());
    EXPECT_EQ(c->windows(), kMainOnly);  // still the first run
    EXPECT_FALSE(fs::exists(home.data_dir() / ".autostart_initialized"));
    c->tray("quit");
    ASSERT_EQ(app.wait_exit(), 0);
    EXPECT_NE(app.stderr_text().find(
                  " WARN quorbin: failed to enable autostart by default; retrying next launch e="),
              std::string::npos);
  }
  fs::remove(home.path() / ".config" / "autostart");
  AppProcess again(home, {.args = {"--autostart"}});
  ASSERT_TRUE(again.wait_socket());
  auto c = IpcClient::connect(home.socket_path());
  EXPECT_EQ(c->windows(), kMainOnly);  // the first run once more
  EXPECT_EQ(read_file(home.data_dir() / ".autostart_initialized"), "1");
  EXPECT_TRUE(fs::exists(home.autostart_file()));
}

TEST(Startup, LaterRunFromLoginItem_StaysInTray) {
  TempHome home;
  ASSERT_NO_FATAL_FAILURE(first_run_and_quit(home));
  AppProcess app(home, {.args = {"--autostart"}});
  ASSERT_TRUE(app.wait_socket()) << app.stderr_text();
  auto c = IpcClient::connect(home.socket_path());
  EXPECT_TRUE(c->windows().empty());
  EXPECT_TRUE(fs::exists(home.autostart_file()));  // enabled again because it was enabled
}

TEST(Startup, LaterRunFromLoginItem_KeepsLoginItemOffWhenUserSwitchedItOff) {
  TempHome home;
  ASSERT_NO_FATAL_FAILURE(first_run_and_quit(home));
  fs::remove(home.autostart_file());
  AppProcess app(home, {.args = {"--autostart"}});
  ASSERT_TRUE(app.wait_socket());
  EXPECT_FALSE(fs::exists(home.autostart_file()));
}

class RestartedLaunch : public ::testing::TestWithParam<std::string> {};

TEST_P(RestartedLaunch, LoginItemLaunchAfterRestart_OpensMainWindow) {
  TempHome home;
  ASSERT_NO_FATAL_FAILURE(first_run_and_quit(home));
  AppProcess app(home, {.args = {"--autostart"}, .env = {{"DICTORA_RESTARTED", GetParam()}}});
  ASSERT_TRUE(app.wait_socket()) << app.stderr_text();
  auto c = IpcClient::connect(home.socket_path());
  EXPECT_EQ(c->windows(), kMainOnly);
}

// Presence alone counts: the empty value too.
INSTANTIATE_TEST_SUITE_P(Values, RestartedLaunch, ::testing::Values("1", ""));

TEST(Windows, ClosingMainWindow_KeepsProcessAndTrayHistoryReopensIt) {
  TempHome home;
  AppProcess app(home, {});
  ASSERT_TRUE(app.wait_socket());
  auto c = IpcClient::connect(home.socket_path());
  ASSERT_EQ(c->windows(), kMainOnly);
  EXPECT_EQ(c->close("history").value("ok", Json("missing")), Json(nullptr));
  EXPECT_TRUE(eventually([&] { return c->windows().empty(); }));
  EXPECT_TRUE(app.running());
  EXPECT_TRUE(c->command("cmd_store_build").contains("ok"));  // still answering
  c->tray("history");
  EXPECT_TRUE(eventually([&] { return c->windows() == kMainOnly; }));
  c->tray("history");  // focuses, never a second window
  EXPECT_EQ(c->windows(), kMainOnly);
  EXPECT_TRUE(app.running());
}

TEST(Windows, TraySettings_OpensMainWindowAndSendsNavTo) {
  TempHome home;
  ASSERT_NO_FATAL_FAILURE(first_run_and_quit(home));
  AppProcess app(home, {.args = {"--autostart"}});
  ASSERT_TRUE(app.wait_socket());
  auto c = IpcClient::connect(home.socket_path());
  ASSERT_TRUE(c->windows().empty());
  c->tray("settings");
  Json nav = c->wait_event("nav-to");
  ASSERT_TRUE(nav.is_object());
  EXPECT_EQ(nav["payload"], "settings");
  EXPECT_TRUE(eventually([&] { return c->windows() == kMainOnly; }));
}

TEST(Windows, TrayQuit_EndsProcessWithStatusZero) {
  TempHome home;
  AppProcess app(home, {});
  ASSERT_TRUE(app.wait_socket());
  auto c = IpcClient::connect(home.socket_path());
  EXPECT_EQ(c->tray("quit").value("ok", Json("missing")), Json(nullptr));
  EXPECT_EQ(app.wait_exit(), 0);
  EXPECT_TRUE(c->wait_closed());
  EXPECT_FALSE(fs::exists(home.socket_path()));  // removed at exit
}

TEST(Windows, TestSocket_IsOwnerOnly) {
  TempHome home;
  AppProcess app(home, {});
  ASSERT_TRUE(app.wait_socket());
  auto perms = fs::status(home.socket_path()).permissions();
  EXPECT_EQ(perms & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(SingleInstance, SecondLaunch_FocusesTheOneWindowAndExitsZero) {
  TempHome home;
  AppProcess first(home, {});
  ASSERT_TRUE(first.wait_socket());
  auto c = IpcClient::connect(home.socket_path());
  ASSERT_EQ(c->windows(), kMainOnly);

  AppProcess second(home, {.test_socket = false});
  EXPECT_EQ(second.wait_exit(), 0) << second.stderr_text();
  EXPECT_EQ(c->windows(), kMainOnly);
  EXPECT_TRUE(eventually([&] {
    for (auto& l : log_lines(home)) {
      if (l.find("DEBUG quorbin::ipc: focused existing window: history") != std::string::npos) {
        return true;
      }
    }
    return false;
  }));

  // With the window closed, a second launch opens it again.
  c->close("history");
  ASSERT_TRUE(eventually([&] { return c->windows().empty(); }));
  AppProcess third(home, {.test_socket = false});
  EXPECT_EQ(third.wait_exit(), 0);
  EXPECT_TRUE(eventually([&] { return c->windows() == kMainOnly; }));
  EXPECT_TRUE(first.running());
}

TEST(Logging, FirstLineOfEveryStart_IsDictoraStartingInBothOutputs) {
  TempHome home;
  AppProcess app(home, {});
  ASSERT_TRUE(app.wait_socket());
  auto c = IpcClient::connect(home.socket_path());
  c->tray("quit");
  ASSERT_EQ(app.wait_exit(), 0);

  const std::regex first(
      R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z  INFO quorbin: Dictora starting version="0\.2\.4"$)");
  const std::string err = app.stderr_text();
  const std::string err_first = err.substr(0, err.find('\n'));
  EXPECT_TRUE(std::regex_match(err_first, first)) << err_first;
  EXPECT_EQ(err.find('\x1b'), std::string::npos);  // never colour codes

  auto lines = log_lines(home);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(std::regex_match(lines.front(), first)) << lines.front();
  // The log file is the daily file.
  bool daily = false;
  for (auto& e : fs::directory_iterator(home.log_dir())) {
    daily |= std::regex_match(e.path().filename().string(),
                              std::regex(R"(dictora\.log\.\d{4}-\d{2}-\d{2})"));
  }
  EXPECT_TRUE(daily);
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& l) {
                           return l.find(" INFO quorbin::ipc: opened window: history") !=
                                  std::string::npos;
                         }),
            lines.end());
}

}  // namespace
