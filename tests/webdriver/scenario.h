// What the WebKitWebDriver scenarios prepare in a fresh HOME before the application starts: a
// whole settings record, a session of an account the fake authentication service knows, and a
// transcript in that account's history.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "account/folders.h"
#include "fakes/fake_services.h"
#include "support/app_harness.h"

namespace scenario {

// A whole settings record: a finished first run, so the window opens on its views; no double
// tap, so one tap of a chord is one press.
inline nlohmann::json settings_record() {
  return {{"microphone_id", nullptr},
          {"hotkey_push_to_talk", "Ctrl+Win"},
          {"hotkey_toggle", "Ctrl+Win+Space"},
          {"vocabulary", ""},
          {"beep_on_start", true},
          {"beep_on_stop", true},
          {"type_into_focused_app", true},
          {"save_to_history", true},
          {"ai_cleanup", true},
          {"language", "en"},
          {"auto_record_meetings", true},
          {"theme", "system"},
          {"meeting_language", "auto"},
          {"onboarding_done", true},
          {"dev_panel", false},
          {"hands_free_double_tap", false},
          {"hotkeys_migrated", true}};
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline void write_settings(const testsupport::TempHome& home, const nlohmann::json& record) {
  write_file(home.data_dir() / "settings.json", record.dump(2));
}

// A later run signed in as `email`: the account exists at the fake service and its session is
// on disk, as a sign-in leaves it.
inline void sign_in(const testsupport::TempHome& home, const fakes::FakeServices& fakes,
                    const std::string& email, const std::string& password) {
  fakes.add_user(email, password);
  const auto tokens = fakes.control("POST", "tokens", {{"email", email}});
  write_file(home.data_dir() / ".autostart_initialized", "1");
  write_file(home.data_dir() / "session.json",
             nlohmann::json{{"refresh_token", tokens["refresh_token"]}, {"email", email}}.dump());
}

// One successful transcript in the account's history, so that the account has dictated before.
inline void write_history(const testsupport::TempHome& home, const std::string& email,
                          const std::string& text) {
  const nlohmann::json entry = {{"id", 1},
                                {"timestamp_unix_ms", 1767225600000},
                                {"duration_ms", 2000},
                                {"word_count", 2},
                                {"text", text},
                                {"error", nullptr}};
  const nlohmann::json file = {
      {"next_id", 2},     {"entries", {entry}},        {"total_success_count", 1},
      {"total_words", 2}, {"total_duration_ms", 2000}, {"daily", nlohmann::json::object()}};
  write_file(account::folders::dir_for(home.data_dir(), email) / "history.json", file.dump(2));
}

}  // namespace scenario
