// Start-up, the login item, windows, the tray and the single instance, through the real binary.
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>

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

// How many times `text` appears in the process's log.
std::size_t log_count(const AppProcess& app, const std::string& text) {
  const std::string log = app.stderr_text();
  std::size_t n = 0;
  for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

// How many lines of the log files hold `text` (a second launch appends there too).
std::size_t logged(const TempHome& home, const std::string& text) {
  std::size_t n = 0;
  for (const auto& line : log_lines(home)) n += line.find(text) != std::string::npos;
  return n;
}

// True once no page command or page load has been logged for two seconds (within the patience):
// the page has finished what the last event set off, a reload included.
bool page_went_quiet(const TempHome& home) {
  auto activity = [&] { return logged(home, "page command") + logged(home, "page load"); };
  std::size_t before = activity();
  for (int round = 0; round < 30; ++round) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::size_t now = activity();
    if (now == before) return true;
    before = now;
  }
  return false;
}

// How many times a page has called its first command (its script ran after the page loaded).
std::size_t page_loads(const AppProcess& app) {
  return log_count(app, "page command name=\"cmd_app_version\"");
}

TEST(Windows, ClosingMainWindow_KeepsProcessAndTrayHistoryReopensIt) {
  TempHome home;
  // A short grace: the closed window's page goes soon after the close.
  AppProcess app(home, {.env = {{"DICTORA_LOG", "quorbin::ipc=trace,warn"},
                                {"DICTORA_TEST_WINDOW_GRACE_MS", "200"}}});
  ASSERT_TRUE(app.wait_socket());
  auto c = IpcClient::connect(home.socket_path());
  ASSERT_EQ(c->windows(), kMainOnly);
  ASSERT_TRUE(eventually([&] { return page_loads(app) == 1; }));
  EXPECT_EQ(c->close("history").value("ok", Json("missing")), Json(nullptr));
  EXPECT_TRUE(eventually([&] { return c->windows().empty(); }));
  EXPECT_TRUE(app.running());
  EXPECT_TRUE(c->command("cmd_store_build").contains("ok"));  // still answering
  // With no window left the web processes end; the reopened window starts them again.
  EXPECT_TRUE(eventually([&] { return children_of(app.pid()).empty(); }));
  c->tray("history");
  EXPECT_TRUE(eventually([&] { return c->windows() == kMainOnly; }));
  EXPECT_TRUE(eventually([&] { return !children_of(app.pid()).empty(); }));
  EXPECT_TRUE(eventually([&] { return page_loads(app) == 2; })) << app.stderr_text();
  c->tray("history");  // focuses, never a second window
  EXPECT_EQ(c->windows(), kMainOnly);
  EXPECT_TRUE(app.running());
}

// Whether the process has the web engine mapped.
bool maps_web_engine(pid_t pid) {
  return read_file("/proc/" + std::to_string(pid) + "/maps").find("libwebkit2gtk-4.1.so") !=
         std::string::npos;
}

TEST(Windows, TrayOnlyStart_LoadsTheWebEngineOnlyWithTheFirstWindow) {
  TempHome home;
  ASSERT_NO_FATAL_FAILURE(first_run_and_quit(home));
  AppProcess app(home,
                 {.args = {"--autostart"}, .env = {{"DICTORA_LOG", "quorbin::ipc=trace,warn"}}});
  ASSERT_TRUE(app.wait_socket()) << app.stderr_text();
  auto c = IpcClient::connect(home.socket_path());
  ASSERT_TRUE(c->windows().empty());
  EXPECT_TRUE(c->command("cmd_store_build").contains("ok"));
  EXPECT_FALSE(maps_web_engine(app.pid()));
  c->tray("history");
  EXPECT_TRUE(eventually([&] { return c->windows() == kMainOnly; }));
  EXPECT_TRUE(eventually([&] { return page_loads(app) == 1; })) << app.stderr_text();
  EXPECT_TRUE(maps_web_engine(app.pid()));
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

// The shared test desktop has no StatusNotifier host, as stock GNOME has none: the tray waits for
// one, says so once, and the process runs on (for 30 s, long past the library's own wait for a
// host), its window reached by a second launch as from the application menu.
TEST(Tray, WithoutATrayHost_WaitsForOne_AndTheWindowStaysReachable) {
  TempHome home;
  ASSERT_NO_FATAL_FAILURE(first_run_and_quit(home));
  AppProcess app(home, {.args = {"--autostart"}});
  ASSERT_TRUE(app.wait_socket()) << app.stderr_text();
  auto c = IpcClient::connect(home.socket_path());
  ASSERT_TRUE(c->windows().empty());
  const std::string waiting = "no tray host on the session bus; the tray icon waits for one";
  ASSERT_TRUE(eventually([&] { return log_count(app, waiting) == 1; })) << app.stderr_text();
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (app.running() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(app.running()) << app.stderr_text();
  EXPECT_EQ(log_count(app, waiting), 1u);
  const std::size_t logged_before = logged(home, waiting);

  AppProcess second(home, {.test_socket = false});
  EXPECT_EQ(second.wait_exit(), 0) << second.stderr_text();
  EXPECT_TRUE(eventually([&] { return c->windows() == kMainOnly; }));
  // The second launch writes the same stderr file; the log files keep the first's lines.
  EXPECT_EQ(logged(home, waiting), logged_before);
  c->tray("quit");
  EXPECT_EQ(app.wait_exit(), 0) << app.stderr_text();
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

TEST(Windows, ClosedMainWindow_ReopensWithinTheGraceOnThePageItHad) {
  TempHome home;
  AppProcess app(home, {.env = {{"DICTORA_LOG", "quorbin::ipc=trace,quorbin::framework=debug,warn"},
                                {"DICTORA_TEST_WINDOW_GRACE_MS", "600000"}}});
  ASSERT_TRUE(app.wait_socket());
  auto c = IpcClient::connect(home.socket_path());
  const std::string kPageLoad = "page command name=\"cmd_app_version\"";
  ASSERT_TRUE(eventually([&] { return logged(home, kPageLoad) == 1; }));
  const auto web_processes = children_of(app.pid());
  ASSERT_FALSE(web_processes.empty());

  // Closed: gone for everyone who asks, its page kept.
  ASSERT_EQ(c->close("history").value("ok", Json("missing")), Json(nullptr));
  ASSERT_TRUE(eventually([&] { return c->windows().empty(); }));
  EXPECT_TRUE(app.running());
  EXPECT_EQ(c->hide("history").value("err", Json()), Json("no window labelled history"));
  // Events still reach the kept page: an account change makes it read the history again.
  const std::string history_read = "page command name=\"cmd_history_list\"";
  const std::size_t reads = logged(home, history_read);
  ASSERT_TRUE(c->command("cmd_logout").contains("ok"));
  EXPECT_TRUE(eventually([&] { return logged(home, history_read) > reads; }));
  // The page reloads on an account change unless its sign-in overlay is already open, which a
  // slow start may not have reached yet. The old page may still read the history before such a
  // reload begins, so the loads are counted once the page has gone quiet.
  EXPECT_TRUE(page_went_quiet(home));
  const std::size_t page_loads = logged(home, kPageLoad);

  // Reopened from the tray, then from a second launch: the same page, not loaded again.
  c->tray("history");
  EXPECT_TRUE(eventually([&] { return c->windows() == kMainOnly; }));
  EXPECT_TRUE(eventually([&] { return logged(home, "window shown again") == 1; }));
  EXPECT_TRUE(
      eventually([&] { return logged(home, "INFO quorbin::ipc: opened window: history") == 2; }));
  c->close("history");
  ASSERT_TRUE(eventually([&] { return c->windows().empty(); }));
  AppProcess second(home, {.test_socket = false});
  EXPECT_EQ(second.wait_exit(), 0) << second.stderr_text();
  EXPECT_TRUE(eventually([&] { return c->windows() == kMainOnly; }));
  EXPECT_TRUE(eventually([&] { return logged(home, "window shown again") == 2; }));
  EXPECT_EQ(logged(home, kPageLoad), page_loads);
  EXPECT_EQ(children_of(app.pid()), web_processes);
  c->tray("history");  // focuses, never a second window
  EXPECT_EQ(c->windows(), kMainOnly);
}

// --- the instance socket of another local user
// ----------------------------------------------------

constexpr uid_t kOtherUser = 65534;  // nobody

// The instance socket is named after the data folder: FNV-1a of its path, in hex.
std::string data_folder_hash(const TempHome& home) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : home.data_dir().string()) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return hex;
}

// The name an older build gave the instance socket in the abstract namespace, which any local
// user can see in /proc/net/unix and bind first.
std::string abstract_instance_name(const TempHome& home) {
  return "com.quorbin.app." + std::to_string(::getuid()) + "." + data_folder_hash(home);
}

// A process of another local user listening on a Unix socket (a leading NUL: the abstract
// namespace; otherwise a path, its folders made by that user) until dropped.
class OtherUsersSocket {
 public:
  explicit OtherUsersSocket(const std::string& address) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      char ok = listen_as_other_user(address) ? 1 : 0;
      (void)::write(ready[1], &ok, 1);
      if (ok) ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char ok = 0;
    ok_ = pid_ > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 1;
    ::close(ready[0]);
  }
  ~OtherUsersSocket() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  OtherUsersSocket(const OtherUsersSocket&) = delete;
  OtherUsersSocket& operator=(const OtherUsersSocket&) = delete;
  bool ok() const { return ok_; }

 private:
  static bool listen_as_other_user(const std::string& address) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
        ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0) {
      return false;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (address.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, address.data(), address.size());
    if (address[0] != '\0') {
      std::error_code ec;
      fs::create_directories(fs::path(address).parent_path(), ec);
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());
    return fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
           ::listen(fd, 4) == 0;
  }

  pid_t pid_ = -1;
  bool ok_ = false;
};

// A runtime folder as another local user would leave it for us: theirs, open to everyone.
class OtherUsersFolder {
 public:
  OtherUsersFolder() {
    std::string tmpl = (fs::temp_directory_path() / "dictora-foreign.XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) return;
    path_ = tmpl;
    (void)::chown(path_.c_str(), kOtherUser, kOtherUser);
    (void)::chmod(path_.c_str(), 0777);
  }
  ~OtherUsersFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct InstanceCase {
  const char* name;
  bool foreign_runtime_folder;  // XDG_RUNTIME_DIR points at another user's folder
  bool no_runtime_folder;       // XDG_RUNTIME_DIR unset
};

void PrintTo(const InstanceCase& c, std::ostream* os) {
  *os << c.name;
}

class InstanceSocket : public testing::TestWithParam<InstanceCase> {};

TEST_P(InstanceSocket, AnotherUserCannotStopTheLaunch_AndASecondLaunchStillReachesTheFirst) {
  TempHome home;
  OtherUsersFolder foreign;
  std::optional<std::string> runtime;
  if (const char* own = std::getenv("XDG_RUNTIME_DIR")) runtime = own;
  if (GetParam().foreign_runtime_folder) runtime = foreign.path().string();
  if (GetParam().no_runtime_folder) runtime.reset();
  // The other user takes every name it can: the abstract one, and ours in its own folder.
  OtherUsersSocket abstract(std::string(1, '\0') + abstract_instance_name(home));
  ASSERT_TRUE(abstract.ok());
  OtherUsersSocket planted(
      (foreign.path() / "com.quorbin.app" / ("instance-" + data_folder_hash(home) + ".sock"))
          .string());
  ASSERT_TRUE(planted.ok());

  const Launch launch{.env = {{"XDG_RUNTIME_DIR", runtime}}};
  AppProcess first(home, launch);
  ASSERT_TRUE(first.wait_socket()) << first.stderr_text();
  auto c = IpcClient::connect(home.socket_path());
  ASSERT_TRUE(c);
  c->close("history");
  ASSERT_TRUE(eventually([&] { return c->windows().empty(); }));

  Launch second_launch = launch;
  second_launch.test_socket = false;
  AppProcess second(home, second_launch);
  EXPECT_EQ(second.wait_exit(), 0) << second.stderr_text();
  EXPECT_TRUE(eventually([&] { return c->windows() == kMainOnly; }));

  // Its folder is ours alone.
  const fs::path folder = GetParam().foreign_runtime_folder || GetParam().no_runtime_folder
                              ? home.data_dir() / ".run"
                              : fs::path(*runtime) / "com.quorbin.app";
  struct stat st {};
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
  EXPECT_EQ(st.st_uid, ::getuid());
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  bool has_socket = false;
  for (const auto& e : fs::directory_iterator(folder)) has_socket |= e.is_socket();
  EXPECT_TRUE(has_socket) << folder;
}

INSTANTIATE_TEST_SUITE_P(Folders, InstanceSocket,
                         testing::Values(InstanceCase{"runtime_folder", false, false},
                                         InstanceCase{"foreign_runtime_folder", true, false},
                                         InstanceCase{"no_runtime_folder", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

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
