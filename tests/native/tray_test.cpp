// The tray icon on a private session bus of its own, with and without a (fake) tray host, so
// that no other test's tray ever meets the fake host.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "native/framework.h"
#include "native/tray.h"
#include "shell/app_info.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using support::TempDir;

// A file that does not exist yet gives an empty string, so callers can poll it before its writer
// has created it.
std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A dbus-daemon of this test binary's own, set as the session bus before anything connects.
class PrivateBus : public ::testing::Environment {
 public:
  void SetUp() override {
    // Without a display no daemon is started and pid_ stays 0; the tests below then skip
    // themselves.
    if (!getenv("DISPLAY")) return;
    auto conf = dir_.path() / "session.conf";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the daemon reads it.
    std::ofstream(conf)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:dir="
        << dir_.path().string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    std::string config_arg = "--config-file=" + conf.string();
    // The daemon stays in the foreground and prints its address on standard output, which is the
    // pipe read below.
    char* argv[] = {const_cast<char*>("dbus-daemon"), config_arg.data(),
                    const_cast<char*>("--nofork"), const_cast<char*>("--print-address=1"), nullptr};
    gint out_fd = -1;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                  &pid_, nullptr, &out_fd, nullptr, &error)) {
      ADD_FAILURE() << "dbus-daemon: " << (error ? error->message : "");
      return;
    }
    // Reading blocks until the daemon has printed its address. It stops at the newline, because
    // the daemon keeps running and the pipe may never reach its end.
    std::string address;
    char c;
    while (::read(out_fd, &c, 1) == 1 && c != '\n') address += c;
    ::close(out_fd);
    // The final 1 overwrites an inherited address, so clients started later do not reach the
    // desktop's real bus.
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  void TearDown() override {
    // A pid of 0 must not get to kill(), which would signal the test's whole process group.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      g_spawn_close_pid(pid_);
    }
  }

 private:
  // Holds the configuration and the bus socket, so it has to outlive the daemon.
  TempDir dir_;
  GPid pid_ = 0;
};
// Registered during static initialisation, before the tests run. GoogleTest owns the object and
// deletes it.
const auto* const kBus = ::testing::AddGlobalTestEnvironment(new PrivateBus);

// --- tray ------------------------------------------------------------------------------------

TEST(Tray, BuildsWithoutATrayHost_AndItemsReachTheCallback) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs the headless desktop (DISPLAY)";
  char arg0[] = "test";
  char* argv[] = {arg0, nullptr};
  auto app = native::App::create(1, argv);
  ASSERT_TRUE(app) << app.error();
  auto ctx = shell::app_info::build_app_info();
  ASSERT_TRUE(ctx);
  std::vector<std::string> chosen;
  native::TraySpec spec;
  spec.icon_png = ctx->default_icon.png;
  spec.items = {{"history", "History"}, {"settings", "Settings"}, {"quit", "Quit"}};
  spec.on_menu = [&](const std::string& id) { chosen.push_back(id); };
  spec.secondary_activate_item = "history";
  auto tray = native::Tray::create(**app, spec);
  ASSERT_TRUE(tray) << tray.error();
  native::pump_until([] { return false; }, 0);
  EXPECT_FALSE((*tray)->shown());  // no StatusNotifierWatcher on the test bus
  (*tray)->activate_item("settings");
  (*tray)->activate_item("quit");
  (*tray)->activate_item("nope");
  // The order of the calls is kept, and "nope", which matches no item, adds nothing.
  EXPECT_EQ(chosen, (std::vector<std::string>{"settings", "quit"}));
}

// With a tray host on the bus, the icon registers and its menu is read and clicked over D-Bus.
TEST(Tray, RegistersWithATrayHost_AndAClickedItemReachesTheCallback) {
  if (!getenv("DISPLAY") || !getenv("DBUS_SESSION_BUS_ADDRESS"))
    GTEST_SKIP() << "needs the headless desktop";
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "needs python3-gi";
  const char* src = getenv("DICTORA_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  TempDir dir;
  auto out = (dir.path() / "watcher.json").string();
  auto script = (fs::path(src) / "tests/native/fake_watcher.py").string();
  // The last argument is a menu label, not an id: "Settings" here leads to the id "settings"
  // expected in the callback.
  char* argv_watcher[] = {const_cast<char*>("/usr/bin/python3"), script.data(), out.data(),
                          const_cast<char*>("Settings"), nullptr};
  GPid pid = 0;
  GError* error = nullptr;
  ASSERT_TRUE(g_spawn_async(nullptr, argv_watcher, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &pid,
                            &error))
      << (error ? error->message : "");
  // Signals the host on every way out, including the early return of a failed ASSERT. Declared
  // after `dir` and before the tray, it runs once the tray is gone and while the folder still
  // exists.
  struct Reap {
    GPid pid;
    ~Reap() {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
      g_spawn_close_pid(pid);
    }
  } reap{pid};
  // Up to 500 sleeps of 10 ms, about 5 seconds. The host has to be ready before the tray is
  // created, since this test covers registering with one already there.
  for (int i = 0; i < 500 && read(out).find("ready") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(read(out).find("ready"), std::string::npos) << "the fake tray host did not start";

  char arg0[] = "test";
  char* argv[] = {arg0, nullptr};
  auto app = native::App::create(1, argv);
  ASSERT_TRUE(app) << app.error();
  auto ctx = shell::app_info::build_app_info();
  ASSERT_TRUE(ctx);
  std::vector<std::string> chosen;
  native::TraySpec spec;
  spec.icon_png = ctx->default_icon.png;
  spec.items = {{"history", "History"}, {"settings", "Settings"}, {"quit", "Quit"}};
  spec.on_menu = [&](const std::string& id) { chosen.push_back(id); };
  auto tray = native::Tray::create(**app, spec);
  ASSERT_TRUE(tray) << tray.error();
  // Both conditions are awaited together, since the click and the shown state need not arrive in
  // the same turn of the loop.
  EXPECT_TRUE(native::pump_until([&] { return !chosen.empty() && (*tray)->shown(); }, 2000));
  EXPECT_EQ(chosen, std::vector<std::string>{"settings"});
  auto seen = nlohmann::json::parse(read(out), nullptr, false);
  // The host must see the labels in the order of spec.items; the raw file is printed when they
  // differ.
  EXPECT_EQ(seen["labels"], nlohmann::json::array({"History", "Settings", "Quit"})) << read(out);
  EXPECT_EQ(seen["status"], "Active");
  EXPECT_EQ(seen["id"], "com.quorbin.app");
}

}  // namespace
