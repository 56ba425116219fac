/*
 * Checks which data, log and autostart paths result from different values of HOME and the XDG
 * variables. A PathCase row goes into the environment through Env, the path functions read it from
 * there, and their results are compared as text. The environment belongs to the whole process, so
 * an Env has to stay alive until the last of those calls. A separate test makes sure that asking
 * for a path creates nothing on disk.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "core/paths.h"

namespace {

// Sets or clears environment variables for one test and puts the old values back.
class Env {
 public:
  // Restores in the order of saving, which relies on each name being set once per Env, as the
  // tests here do.
  ~Env() {
    for (auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  // The old value is copied before setenv runs, because the pointer from getenv may not survive a
  // change. A null value clears the variable.
  void set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }

 private:
  // nullopt marks a variable that was not set, so it is removed again and not left behind as an
  // empty one.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A null variable is unset, while "" is set but empty; both must lead to the default below HOME.
// The name becomes part of the test's name, so it may hold only letters, digits and underscores.
struct PathCase {
  const char* name;
  const char* home;
  const char* data_home;
  const char* state_home;
  const char* config_home;
  const char* data;
  const char* log;
  const char* autostart;
};

class Places : public ::testing::TestWithParam<PathCase> {};

TEST_P(Places, FollowHomeAndXdgVariables) {
  const auto& c = GetParam();
  Env env;
  env.set("HOME", c.home);
  env.set("XDG_DATA_HOME", c.data_home);
  env.set("XDG_STATE_HOME", c.state_home);
  env.set("XDG_CONFIG_HOME", c.config_home);
  EXPECT_EQ(paths::data_dir().string(), c.data);
  // Configuration shares the data directory: with /d for data and /c for configuration it is
  // expected under /d. Only the autostart file follows XDG_CONFIG_HOME.
  EXPECT_EQ(paths::config_dir().string(), c.data);
  EXPECT_EQ(paths::log_dir().string(), c.log);
  EXPECT_EQ(paths::autostart_file().string(), c.autostart);
}

INSTANTIATE_TEST_SUITE_P(Cases, Places,
                         ::testing::Values(PathCase{"home_only", "/h", nullptr, nullptr, nullptr,
                                                    "/h/.local/share/com.quorbin.app",
                                                    "/h/.local/state/com.quorbin.app/logs",
                                                    "/h/.config/autostart/com.quorbin.app.desktop"},
                                           PathCase{"xdg_set", "/h", "/d", "/s", "/c",
                                                    "/d/com.quorbin.app", "/s/com.quorbin.app/logs",
                                                    "/c/autostart/com.quorbin.app.desktop"},
                                           PathCase{"xdg_empty_or_relative_ignored", "/h", "",
                                                    "rel", "", "/h/.local/share/com.quorbin.app",
                                                    "/h/.local/state/com.quorbin.app/logs",
                                                    "/h/.config/autostart/com.quorbin.app.desktop"},
                                           PathCase{"home_unset", nullptr, nullptr, nullptr,
                                                    nullptr, "./.local/share/com.quorbin.app",
                                                    "./.local/state/com.quorbin.app/logs",
                                                    "./.config/autostart/com.quorbin.app.desktop"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Places, CreateNothing) {
  Env env;
  // This directory must not exist beforehand, or the check at the end would fail whatever the path
  // functions did.
  const auto home = std::filesystem::temp_directory_path() / "dq_paths_home_absent";
  env.set("HOME", home.c_str());
  env.set("XDG_DATA_HOME", nullptr);
  (void)paths::data_dir();
  (void)paths::log_dir();
  (void)paths::autostart_file();
  EXPECT_FALSE(std::filesystem::exists(home));
}

}  // namespace
