// The Debian package made from this build, as a person gets it: built by CPack, installed with
// apt-get, its menu entry, icons and AppStream description checked with the desktop tools, the
// installed program started from /usr/bin to its tray and its window, a self-update refused
// because a user cannot write /usr/bin, and the package removed with the user's data left alone.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "package/deb.h"
#include "shell/release_kit.h"
#include "support/app_harness.h"
#include "support/temp_dir.h"

namespace {

using namespace testsupport;
namespace fs = std::filesystem;

const fs::path kInstalled = "/usr/bin/dictora";
const fs::path kDesktopEntry = "/usr/share/applications/com.quorbin.app.desktop";
const fs::path kMetainfo = "/usr/share/metainfo/com.quorbin.app.metainfo.xml";
constexpr const char* kNobody = "65534";  // nobody:nogroup

struct Ran {
  int status = -1;
  std::string output;  // standard output, then standard error
};

// Runs a tool (absolute path) to its end with its outputs captured.
// A start of `binary` with `args`; the test socket only for the application itself.
Launch start(const fs::path& binary, std::vector<std::string> args = {}) {
  Launch how;
  how.binary = binary;
  how.args = std::move(args);
  how.test_socket = binary == kInstalled;
  return how;
}

// Runs a tool (absolute path) to its end with its outputs captured.
Ran run(const std::vector<std::string>& command, std::chrono::milliseconds limit = 600s) {
  static TempHome scratch;
  Launch how = start(command.front(), {command.begin() + 1, command.end()});
  how.env["DEBIAN_FRONTEND"] = "noninteractive";
  AppProcess tool(scratch, std::move(how));
  const auto status = tool.wait_exit(limit);
  return {status.value_or(-1), tool.stdout_text() + tool.stderr_text()};
}

bool package_installed() {
  const Ran q = run({"/usr/bin/dpkg-query", "-W", "-f=${db:Status-Status}", "dictora"});
  return q.status == 0 && q.output.find("installed") == 0;
}

// The width and height of a PNG file, from its header.
std::pair<int, int> png_size(const fs::path& file) {
  const std::string bytes = read_file(file);
  if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
  auto be32 = [&](std::size_t at) {
    int v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  return {be32(16), be32(20)};
}

// One run of the installed program in `home` until its Quit; `during` talks to it meanwhile.
void run_installed(const TempHome& home, const std::function<void(IpcClient&)>& during) {
  AppProcess app(home, start(kInstalled));
  ASSERT_TRUE(app.wait_socket()) << app.stderr_text();
  auto c = IpcClient::connect(home.socket_path());
  ASSERT_TRUE(c);
  during(*c);
  c->tray("quit");
  ASSERT_EQ(app.wait_exit(), 0);
}

class Package : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::geteuid() != 0) {
      skip_ = "installing a Debian package needs root (CI runs this suite as root)";
      return;
    }
    // One package test at a time on this machine, whichever build it comes from.
    lock_ = ::open("/run/lock/dictora-package-test.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (lock_ >= 0) ::flock(lock_, LOCK_EX);
    if (package_installed()) {
      skip_ = "a dictora package is already installed on this machine; it is left as it is";
      return;
    }
    dir_ = std::make_unique<support::TempDir>();
    const auto made = package_test::make_deb(dir_->path());
    deb_ = made.deb;
    if (deb_.empty()) {
      error_ = made.error;
      return;
    }
    const Ran installed = run({"/usr/bin/apt-get", "install", "-y", "--no-install-recommends", "-o",
                               "DPkg::Lock::Timeout=300", deb_.string()});
    installed_ = installed.status == 0 && package_installed();
    if (!installed_)
      error_ = "apt-get could not install " + deb_.string() + ": " + installed.output;
  }

  static void TearDownTestSuite() {
    if (installed_ && package_installed()) remove_package();
    dir_.reset();
    if (lock_ >= 0) ::close(lock_);
  }

  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_TRUE(error_.empty()) << error_;
  }

  static Ran remove_package() {
    return run({"/usr/bin/apt-get", "remove", "-y", "-o", "DPkg::Lock::Timeout=300", "dictora"});
  }

  static inline std::string skip_, error_;
  static inline int lock_ = -1;
  static inline std::unique_ptr<support::TempDir> dir_;
  static inline fs::path deb_;
  static inline bool installed_ = false;
};

TEST_F(Package, IsNamedAndVersionedAndDependsOnTheLibrariesOfTheExecutable) {
  EXPECT_EQ(deb_.filename(), "dictora_0.2.4_amd64.deb");
  const Ran fields = run({"/usr/bin/dpkg-deb", "-f", deb_.string(), "Package", "Version"});
  EXPECT_EQ(fields.output, "Package: dictora\nVersion: 0.2.4\n");
  const Ran depends = run({"/usr/bin/dpkg-deb", "-f", deb_.string(), "Depends"});
  for (const char* library : {"libc6 ", "libgtk-3-0 ", "libwebkit2gtk-4.1-0 ", "libpulse0 ",
                              "libayatana-appindicator3-1 ", "libxtst6"}) {
    EXPECT_NE(depends.output.find(library), std::string::npos) << library << depends.output;
  }
}

TEST_F(Package, InstallsTheMenuEntryTheIconsAndTheAppStreamDescription) {
  EXPECT_EQ(fs::status(kInstalled).permissions() & fs::perms::others_exec, fs::perms::others_exec);
  const Ran entry = run({"/usr/bin/desktop-file-validate", kDesktopEntry.string()});
  EXPECT_EQ(entry.status, 0) << entry.output;
  EXPECT_EQ(entry.output, "");
  const std::string text = read_file(kDesktopEntry);
  for (const char* line : {"\nName=Dictora\n", "\nExec=dictora\n", "\nIcon=com.quorbin.app\n",
                           "\nTerminal=false\n", "\nCategories=Utility;Accessibility;\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  for (int size : {32, 128, 256}) {
    const std::string dims = std::to_string(size) + "x" + std::to_string(size);
    const fs::path icon = "/usr/share/icons/hicolor/" + dims + "/apps/com.quorbin.app.png";
    EXPECT_EQ(png_size(icon), std::make_pair(size, size)) << icon;
  }
  const Ran metainfo =
      run({"/usr/bin/appstreamcli", "validate", "--no-net", "--pedantic", kMetainfo.string()});
  EXPECT_EQ(metainfo.status, 0) << metainfo.output;
  EXPECT_NE(read_file(kMetainfo).find("<launchable type=\"desktop-id\">com.quorbin.app.desktop<"),
            std::string::npos);
}

// `man dictora` finds the installed page, and the installed program answers from a terminal.
TEST_F(Package, InstallsTheManualPageWhereManFindsItAndAnswersItsVersion) {
  const Ran where = run({"/usr/bin/man", "-w", "dictora"});
  EXPECT_EQ(where.status, 0) << where.output;
  EXPECT_EQ(where.output, "/usr/share/man/man1/dictora.1.gz\n");
  const Ran version = run({kInstalled.string(), "--version"});
  EXPECT_EQ(version.status, 0) << version.output;
  EXPECT_EQ(version.output, "dictora 0.2.4\n");
}

TEST_F(Package, InstalledProgramStartsToItsWindowAndItsTrayAndPointsItsLoginItemAtItself) {
  TempHome home;
  ASSERT_NO_FATAL_FAILURE(run_installed(home, [&](IpcClient& c) {
    EXPECT_EQ(c.windows(), std::vector<std::string>{"history"});
    // The menu entry's StartupWMClass names the window's class.
    EXPECT_TRUE(eventually([] {
      const Ran wm = run({"/usr/bin/xprop", "-name", "Dictora", "WM_CLASS"});
      return wm.output == "WM_CLASS(STRING) = \"dictora\", \"Dictora\"\n";
    }));
    const std::string login_item = read_file(home.autostart_file());
    EXPECT_NE(login_item.find("\nExec=/usr/bin/dictora --autostart\n"), std::string::npos)
        << login_item;
    const Ran valid = run({"/usr/bin/desktop-file-validate", home.autostart_file().string()});
    EXPECT_EQ(valid.status, 0) << valid.output;
    EXPECT_EQ(valid.output, "");
  }));
  // From the login item on a later day: the tray only, its History item opens the window.
  support::TempDir watcher_dir;
  const fs::path seen = watcher_dir.path() / "watcher.json";
  const fs::path script =
      fs::path(std::getenv("DICTORA_SOURCE_DIR")) / "tests/native/fake_watcher.py";
  AppProcess watcher(home, start("/usr/bin/python3", {script.string(), seen.string(), "History"}));
  ASSERT_TRUE(eventually([&] { return read_file(seen).find("ready") != std::string::npos; }))
      << watcher.stderr_text();
  AppProcess app(home, start(kInstalled, {"--autostart"}));
  ASSERT_TRUE(app.wait_socket()) << app.stderr_text();
  auto c = IpcClient::connect(home.socket_path());
  ASSERT_TRUE(c);
  ASSERT_TRUE(eventually([&] { return read_file(seen).find("labels") != std::string::npos; }))
      << app.stderr_text();
  const auto tray = nlohmann::json::parse(read_file(seen), nullptr, false);
  EXPECT_EQ(tray["id"], "com.quorbin.app");
  EXPECT_EQ(tray["labels"], nlohmann::json::array({"History", "Settings", "Quit"}));
  EXPECT_TRUE(eventually([&] { return c->windows() == std::vector<std::string>{"history"}; }));
  c->tray("quit");
  EXPECT_EQ(app.wait_exit(), 0);
}

// A person who is not root runs the system-wide copy: its self-update is refused before anything
// is written, with the error that says why.
TEST_F(Package, InstalledProgramRunByAUserRefusesToReplaceItselfWithAClearError) {
  fakes::FakeServices fakes(fakes::FakeServices::Options{0, 0, {}, {"updates:0"}});
  support::TempDir keys_dir;
  const auto key = release_kit::KeyPair::make(keys_dir.path(), "release");
  const std::string base = fakes.url_of("updates");
  const auto release = release_kit::sign_release(
      key, keys_dir.path(), "0.3.0", release_kit::marker_program(keys_dir.path() / "marker", "new"),
      base + "/dl/dictora.tar.gz");
  fakes.add_rule(
      {{"listener", "updates"}, {"path", "/updates/latest.json"}, {"body", release.manifest}});
  fakes.add_rule({{"listener", "updates"},
                  {"path", "/dl/dictora.tar.gz"},
                  {"body_b64", release_kit::base64(release.archive)}});

  // The user's own HOME, runtime folder and a readable copy of the fake's CA.
  TempHome home;
  fs::create_directories(home.data_dir());
  std::ofstream(home.data_dir() / ".autostart_initialized") << "1";
  fs::create_directories(home.path() / "run");
  fs::copy_file(std::getenv("DICTORA_TEST_CA_FILE"), home.path() / "ca.pem");
  ASSERT_EQ(
      run({"/usr/bin/chown", "-R", std::string(kNobody) + ":" + kNobody, home.path().string()})
          .status,
      0);
  const std::string before = read_file(kInstalled);
  Launch as_user = start("/usr/bin/setpriv",
                         {"--reuid=" + std::string(kNobody), "--regid=" + std::string(kNobody),
                          "--clear-groups", "--", kInstalled.string(), "--autostart"});
  as_user.test_socket = true;
  as_user.env = {{"DICTORA_TEST_UPDATER_ENDPOINTS",
                  base + "/updates/latest.json " + base + "/releases/latest/download/latest.json"},
                 {"DICTORA_TEST_UPDATER_PUBKEY", key.pubkey},
                 {"DICTORA_TEST_CA_FILE", (home.path() / "ca.pem").string()},
                 {"XDG_RUNTIME_DIR", (home.path() / "run").string()},
                 {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}};
  AppProcess app(home, std::move(as_user));
  ASSERT_TRUE(app.wait_socket()) << app.stderr_text();
  auto c = IpcClient::connect(home.socket_path());
  ASSERT_TRUE(c);
  const Json found = c->request({{"op", "plugin:updater|check"}, {"args", Json::object()}}, 120s);
  ASSERT_TRUE(found.contains("ok") && found["ok"].is_object()) << found.dump();
  const Json installed = c->request(
      {{"op", "plugin:updater|download_and_install"}, {"args", {{"rid", found["ok"]["rid"]}}}},
      120s);
  ASSERT_TRUE(installed.contains("err")) << installed.dump();
  EXPECT_NE(installed["err"].get<std::string>().find(
                "the installed program /usr/bin/dictora cannot be replaced: its folder is not "
                "writable by this user"),
            std::string::npos)
      << installed.dump();
  EXPECT_TRUE(read_file(kInstalled) == before);
  c->tray("quit");
  EXPECT_EQ(app.wait_exit(), 0);
}

// Last: removing the package takes the program and its menu entry and leaves the user's data.
TEST_F(Package, RemovingThePackageLeavesTheUsersDataFolder) {
  TempHome home;
  ASSERT_NO_FATAL_FAILURE(run_installed(home, [](IpcClient& c) {
    c.ok("cmd_set_onboarding_done", {{"done", true}});
  }));
  const std::string settings = read_file(home.data_dir() / "settings.json");
  ASSERT_NE(settings.find("\"onboarding_done\": true"), std::string::npos) << settings;
  const Ran removed = remove_package();
  ASSERT_EQ(removed.status, 0) << removed.output;
  EXPECT_FALSE(package_installed());
  EXPECT_FALSE(fs::exists(kInstalled));
  EXPECT_FALSE(fs::exists(kDesktopEntry));
  EXPECT_EQ(read_file(home.data_dir() / "settings.json"), settings);
  EXPECT_TRUE(fs::exists(home.autostart_file()));  // the user's own file, as the user left it
}

}  // namespace
