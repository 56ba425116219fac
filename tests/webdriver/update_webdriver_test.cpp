// The Settings view's "Check for updates" end to end through WebKitWebDriver: the test build
// copied to a folder of its own and run from there, the latest version read from the fake
// backend, the updater pointed at a fake update host on loopback HTTPS, releases signed with a
// throw-away key by scripts/sign-release, and the GTK dialog answered with xdotool. The new
// version is a small program that leaves a marker when the restart runs it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/fake_services.h"
#include "shell/release_kit.h"
#include "support/app_harness.h"
#include "support/desktop_tools.h"
#include "support/webdriver.h"
#include "webdriver/scenario.h"

namespace {

namespace fs = std::filesystem;
using release_kit::KeyPair;
using testsupport::Json;
using testsupport::press;
using testsupport::sh;
using testsupport::TempHome;
using testsupport::WebDriver;
using testsupport::window_titled;
using namespace std::chrono_literals;
using scenario::write_file;

class UpdateWebDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the headless desktop (DISPLAY)";
    if (!fs::exists(testsupport::webdriver_binary()))
      GTEST_SKIP() << "needs WebKitWebDriver (webkit2gtk-driver)";
    if (sh("command -v xdotool").empty()) GTEST_SKIP() << "needs xdotool";
    if (sh("command -v minisign").empty()) GTEST_SKIP() << "needs minisign";
    fakes_ = std::make_unique<fakes::FakeServices>(
        fakes::FakeServices::Options{0, 0, {}, {"updates:0"}});
    home_ = std::make_unique<TempHome>();
    key_ = std::make_unique<KeyPair>(KeyPair::make(keys_.path(), "release"));
    original_ = testsupport::read_file(testsupport::app_binary());
    ASSERT_FALSE(original_.empty()) << "no test build at " << testsupport::app_binary();
    exe_ = home_->path() / "opt/dictora/dictora";
    fs::create_directories(exe_.parent_path());
    release_kit::write_file(exe_, original_,
                            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);

    scenario::sign_in(*home_, *fakes_, "ada@example.org", "correct horse battery");
    write_file(home_->data_dir() / "settings.json", scenario::settings_record().dump(2));
    const std::string endpoints =
        url("/updates/latest.json") + " " + url("/releases/latest/download/latest.json");
    testsupport::Launch launch{.env = {{"DICTORA_TEST_UPDATER_ENDPOINTS", endpoints},
                                       {"DICTORA_TEST_UPDATER_PUBKEY", key_->pubkey}},
                               .binary = exe_};
    driver_ = WebDriver::start(*home_, std::move(launch));
    ASSERT_NE(driver_, nullptr);
    ASSERT_TRUE(
        driver_->wait_true("document.getElementById('appVersion').textContent === 'v0.2.4'"));
    driver_->click(driver_->find(".nav-item[data-view='settings']"));
    ASSERT_TRUE(driver_->wait_true("!document.querySelector('section.view-settings').hidden"));
  }

  std::string url(const std::string& path) const { return fakes_->url_of("updates") + path; }

  // Serves a release of the marker program as 0.3.0, signed by `key`, on the update host, and
  // that version as the latest on the backend (the version the view compares with its own).
  void publish(const KeyPair& key) {
    fakes_->add_rule({{"listener", "backend"},
                      {"method", "GET"},
                      {"path", "/updates/latest.json"},
                      {"body", {{"version", "0.3.0"}}}});
    const auto r = release_kit::sign_release(key, dir_.path(), "0.3.0",
                                             release_kit::marker_program(marker(), "new"),
                                             url("/dl/dictora.tar.gz"));
    for (const auto& [path, answer] :
         {std::pair{"/updates/latest.json", nlohmann::json{{"body", r.manifest}}},
          std::pair{"/dl/dictora.tar.gz",
                    nlohmann::json{{"body_b64", release_kit::base64(r.archive)}}}}) {
      nlohmann::json rule = answer;
      rule["listener"] = "updates";
      rule["path"] = path;
      fakes_->add_rule(rule);
    }
  }

  // "Check for updates", then the GTK dialog answered with `keys`.
  void check_and_answer(const std::string& keys) {
    driver_->click(driver_->find("#checkUpdatesBtn"));
    const std::string dialog = window_titled("Update available");
    ASSERT_FALSE(dialog.empty()) << "no update dialog; status: " << status();
    press(dialog, keys);
  }

  std::string status() {
    const Json got =
        driver_->execute("return document.getElementById('checkUpdatesStatus').textContent;");
    return got.is_string() ? got.get<std::string>() : std::string();
  }

  bool status_settles_on(const std::string& wanted) {
    return driver_->wait_true(
        "!document.getElementById('checkUpdatesBtn').disabled && "
        "document.getElementById('checkUpdatesStatus').textContent.startsWith(" +
        Json(wanted).dump() + ")");
  }

  fs::path marker() const { return dir_.path() / "marker"; }

  support::TempDir keys_, dir_;
  std::unique_ptr<fakes::FakeServices> fakes_;
  std::unique_ptr<TempHome> home_;
  std::unique_ptr<KeyPair> key_;
  std::string original_;
  fs::path exe_;
  std::unique_ptr<WebDriver> driver_;
};

TEST_F(UpdateWebDriver, UpdateNow_InstallsTheSignedReleaseAndRestartsIntoIt) {
  // "Later": nothing is fetched or replaced.
  publish(*key_);
  ASSERT_NO_FATAL_FAILURE(check_and_answer("Escape"));
  ASSERT_TRUE(status_settles_on("v0.3.0 available — click again to install")) << status();
  EXPECT_TRUE(fakes_->requests("updates", "/dl/dictora.tar.gz").empty());

  // A release signed with another key: refused, the program stays as it was.
  support::TempDir other_dir;
  const KeyPair other = KeyPair::make(other_dir.path(), "other");
  fakes_->clear_rules();
  publish(other);
  ASSERT_NO_FATAL_FAILURE(check_and_answer("Return"));
  ASSERT_TRUE(
      status_settles_on("Update couldn't be installed — try again, or download the "
                        "latest version from "))
      << status();
  EXPECT_TRUE(driver_->wait_true(
      "document.getElementById('checkUpdatesStatus').classList.contains('error')"));
  EXPECT_TRUE(testsupport::read_file(exe_) == original_) << "the program changed";
  EXPECT_TRUE(driver_->app_running());

  // "Update now" with the release signed by the build's key: installed, and the restart runs
  // the new bytes with the same arguments.
  fakes_->clear_rules();
  publish(*key_);
  ASSERT_NO_FATAL_FAILURE(check_and_answer("Return"));
  ASSERT_TRUE(testsupport::eventually([&] { return fs::exists(marker()); }, 60s))
      << "status: " << status();
  EXPECT_EQ(testsupport::read_file(exe_), release_kit::marker_program(marker(), "new"));
  struct stat st {};
  ASSERT_EQ(::stat(exe_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // The new program writes its marker after creating it: read it once it is whole.
  EXPECT_TRUE(testsupport::eventually([&] {
    return testsupport::read_file(marker()).starts_with("new --automation");
  })) << testsupport::read_file(marker());
  EXPECT_EQ(fakes_->requests("updates", "/dl/dictora.tar.gz").size(), 2u);
}

}  // namespace
