// The self-update through the real binary: the test build copied to a folder of its own and run
// from there, its updater pointed at a fake update host on loopback HTTPS, releases signed with a
// throw-away key by scripts/sign-release, and as the new version a small program that leaves a
// marker when it runs.
#include <sys/stat.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "shell/release_kit.h"
#include "shell/updater.h"
#include "support/app_harness.h"

namespace {

using namespace testsupport;
namespace fs = std::filesystem;
using release_kit::KeyPair;

class UpdaterApp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The binary's install ping goes to the fixed backend port: the fakes take it.
    fakes_ = new fakes::FakeServices(fakes::FakeServices::Options{47610, 47611, {}, {"updates:0"}});
    keys_dir_ = new support::TempDir;
    key_ = new KeyPair(KeyPair::make(keys_dir_->path(), "release"));
    original_ = new std::string(read_file(app_binary()));
  }
  static void TearDownTestSuite() {
    delete original_;
    delete key_;
    delete keys_dir_;
    delete fakes_;
  }

  void SetUp() override {
    ASSERT_FALSE(original_->empty()) << "no test build at " << app_binary();
    fakes_->reset();
    install_dir_ = home_.path() / "opt/dictora";
    fs::create_directories(install_dir_);
    exe_ = install_dir_ / "dictora";
    release_kit::write_file(exe_, *original_,
                            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  }

  static std::string url(const std::string& path) { return fakes_->url_of("updates") + path; }
  std::string endpoints() const {
    return url("/updates/latest.json") + " " + url("/releases/latest/download/latest.json");
  }

  // The copied binary, started as a later login-item launch (tray only, no window).
  void launch() {
    fs::create_directories(home_.data_dir());
    std::ofstream(home_.data_dir() / ".autostart_initialized") << "1";
    app_ = std::make_unique<AppProcess>(
        home_, Launch{.args = {"--autostart"},
                      .env = {{"DICTORA_TEST_UPDATER_ENDPOINTS", endpoints()},
                              {"DICTORA_TEST_UPDATER_PUBKEY", key_->pubkey}},
                      .binary = exe_});
    ASSERT_TRUE(app_->wait_socket()) << app_->stderr_text();
    client_ = IpcClient::connect(home_.socket_path());
    ASSERT_TRUE(client_);
  }

  // A release of the marker program as version 0.3.0, served at /dl/dictora.tar.gz.
  release_kit::Release publish(const std::string& tag) {
    auto r = release_kit::sign_release(*key_, dir_.path(), "0.3.0",
                                       release_kit::marker_program(marker(), tag),
                                       url("/dl/dictora.tar.gz"));
    json_rule("/updates/latest.json", {{"body", r.manifest}});
    json_rule("/dl/dictora.tar.gz", {{"body_b64", release_kit::base64(r.archive)}});
    return r;
  }
  static void json_rule(const std::string& path, nlohmann::json rule) {
    rule["listener"] = "updates";
    rule["path"] = path;
    fakes_->add_rule(rule);
  }
  fs::path marker() const { return dir_.path() / "marker"; }

  static inline fakes::FakeServices* fakes_ = nullptr;
  static inline support::TempDir* keys_dir_ = nullptr;
  static inline KeyPair* key_ = nullptr;
  static inline std::string* original_ = nullptr;
  TempHome home_;
  support::TempDir dir_;
  fs::path install_dir_, exe_;
  std::unique_ptr<AppProcess> app_;
  std::unique_ptr<IpcClient> client_;
};

TEST_F(UpdaterApp, Restart_AfterTheProgramWasReplaced_RunsTheNewBytes) {
  ASSERT_NO_FATAL_FAILURE(launch());
  const auto r = publish("new");
  // Installed by the library as the running program would, over the running program's file.
  updater::Config config;
  config.pubkey = key_->pubkey;
  config.installed_version = "0.2.4";
  config.executable = exe_;
  auto update = updater::parse_manifest(r.manifest.dump());
  ASSERT_TRUE(update) << update.error();
  auto installed = updater::download_and_install(config, *update);
  ASSERT_TRUE(installed) << installed.error();
  ASSERT_TRUE(app_->running());

  Json sent = client_->command("cmd_restart_app", Json::object(), 5s);
  EXPECT_TRUE(sent.is_null()) << "the restart answered: " << sent.dump();
  EXPECT_EQ(app_->wait_exit(), 0) << app_->stderr_text();
  EXPECT_EQ(read_file(marker()), "new --autostart\n");
}

}  // namespace
