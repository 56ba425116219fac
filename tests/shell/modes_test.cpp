// The modes of what Dictora leaves in a fresh HOME, through the real binary on a private headless
// desktop: a session that signs in against the fakes, dictates with the hotkey (a failed
// transcription keeps its audio) and from an uploaded file, records a meeting, asks for the coach
// and a day summary, changes settings, switches on the login item, opens the window so that WebKit
// writes its caches, and quits from the tray. Every folder it made must then be 0700 and every
// file 0600.
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_services.h"
#include "settings/settings.h"
#include "support/app_harness.h"
#include "support/desktop_tools.h"
#include "support/speech.h"

namespace {

using namespace testsupport;
namespace fs = std::filesystem;

constexpr const char* kEmail = "modes@example.org";
constexpr const char* kPassword = "correct horse";

// Every folder and file below `root` (links are not followed) with its inode.
std::map<fs::path, ino_t> entries_below(const fs::path& root) {
  std::map<fs::path, ino_t> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0) out.emplace(it->path(), st.st_ino);
  }
  return out;
}

// The folders not 0700 and files not 0600 among those made (or replaced) since `before`.
std::vector<std::string> offenders(const fs::path& root, const std::map<fs::path, ino_t>& before) {
  std::vector<std::string> out;
  for (const auto& [path, inode] : entries_below(root)) {
    const auto old = before.find(path);
    if (old != before.end() && old->second == inode) continue;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    const unsigned mode = st.st_mode & 07777;
    const bool dir = S_ISDIR(st.st_mode), file = S_ISREG(st.st_mode);
    if ((dir && mode != 0700) || (file && mode != 0600)) {
      char octal[8];
      std::snprintf(octal, sizeof octal, "%04o", mode);
      out.push_back(std::string(octal) + " " + fs::relative(path, root).string() +
                    (dir ? "/" : ""));
    }
  }
  return out;
}

bool has_file_below(const fs::path& root) {
  for (const auto& [path, inode] : entries_below(root)) {
    if (fs::is_regular_file(fs::symlink_status(path))) return true;
  }
  return false;
}

class Modes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (sh("command -v xdotool").empty()) FAIL() << "xdotool is not installed";
    ASSERT_TRUE(speech_.made()) << "espeak-ng made no speech";
    fakes_.add_user(kEmail, kPassword);
    settings::Settings s;
    s.hands_free_double_tap = false;
    s.onboarding_done = true;
    ASSERT_TRUE(settings::save_to(home_.data_dir() / "settings.json", s));
  }
  void TearDown() override { sh("xdotool keyup super keyup ctrl"); }

  bool logged(const std::string& text) {
    return eventually([&] {
      for (const auto& line : log_lines(home_))
        if (line.find(text) != std::string::npos) return true;
      return false;
    });
  }

  void answer(const std::string& path, const Json& body) {
    fakes_.add_rule({{"listener", "backend"}, {"method", "POST"}, {"path", path}, {"body", body}});
  }

  // Holds the push-to-talk chord while the speech plays into the microphone.
  void dictate_with_the_hotkey(IpcClient& ipc) {
    const auto from = ipc.events().size();
    sh("xdotool keydown ctrl keydown super");
    ASSERT_FALSE(ipc.wait_event("recording-tick", from).is_null()) << "no recording started";
    speech_.play("mic_feed").join();
    for (std::size_t at = from;; at = ipc.events().size()) {
      const Json tick = ipc.wait_event("recording-tick", at);
      ASSERT_FALSE(tick.is_null()) << "the recording stopped ticking";
      if (tick["payload"]["elapsed_ms"].get<std::uint64_t>() >= 1000) break;
    }
    sh("xdotool keyup super keyup ctrl");
  }

  fakes::FakeServices fakes_;
  TempHome home_;
  support::TempDir dir_;
  Speech speech_{dir_.path(), "the modes of every file"};
};

TEST_F(Modes, ASessionThroughEveryFeature_LeavesOnlyPrivateFoldersAndFiles) {
  const auto before = entries_below(home_.path());
  AppProcess app(home_, Launch{.env = {{"DICTORA_TEST_MEETING_CHUNK_MS", "500"}}});
  ASSERT_TRUE(app.wait_socket()) << app.stderr_text();
  auto ipc = IpcClient::connect(home_.socket_path());
  ASSERT_TRUE(ipc);
  ASSERT_EQ(ipc->ok("cmd_login", {{"email", kEmail}, {"password", kPassword}}), kEmail);
  ASSERT_TRUE(logged("keyboard event tap installed")) << app.stderr_text();

  // A dictation whose transcription fails keeps its audio; an upload lands in the history.
  fakes_.add_rule(
      {{"listener", "backend"}, {"path", "/v1/transcribe"}, {"status", 503}, {"times", 1}});
  answer("/v1/transcribe", {{"text", "the modes of every file"}});
  answer("/v1/polish", {{"choices", Json::array({{{"message", {{"content", "Modes."}}}}})}});
  ASSERT_NO_FATAL_FAILURE(dictate_with_the_hotkey(*ipc));
  ASSERT_TRUE(logged("event=TranscriptionFailed")) << app.stderr_text();
  EXPECT_FALSE(ipc->ok("cmd_transcribe_upload", {{"path", speech_.file()}, {"saveToHistory", true}})
                   .is_null());

  // A meeting, recorded and saved with its notes.
  const auto from = ipc->events().size();
  ASSERT_TRUE(ipc->ok("cmd_start_meeting").is_null());
  ASSERT_FALSE(ipc->wait_event("meeting-status", from).is_null());
  speech_.play("mic_feed").join();
  EXPECT_TRUE(ipc->ok("cmd_stop_meeting").is_null());
  EXPECT_TRUE(eventually([&] { return ipc->ok("cmd_list_meetings").size() == 1; }, 90s))
      << "no meeting was saved";

  // Insights, settings and the login item.
  (void)ipc->command("cmd_analyze_language");
  (void)ipc->command("cmd_summarize_day", {{"date", "2026-01-01"}});
  (void)ipc->command("cmd_save_seen_achievements", {{"ids", Json::array({"first"})}});
  EXPECT_FALSE(ipc->ok("cmd_update_settings", {{"changes", {{"beep_on_start", false}}}}).is_null());
  EXPECT_TRUE(ipc->ok("cmd_set_autolaunch", {{"enabled", true}}).is_null());
  EXPECT_TRUE(fs::exists(home_.autostart_file()));

  // The window: WebKit makes its cache files.
  (void)ipc->ok("cmd_open_history_window");
  EXPECT_TRUE(
      eventually([&] { return has_file_below(home_.path() / ".cache/com.quorbin.app"); }, 90s))
      << "WebKit wrote no cache";

  ipc->send(Json{{"tray", "quit"}});
  ASSERT_TRUE(app.wait_exit(60s).has_value()) << app.stderr_text();
  EXPECT_TRUE(has_file_below(home_.log_dir()));

  const auto wrong = offenders(home_.path(), before);
  std::string listed;
  for (const auto& line : wrong) listed += "\n  " + line;
  EXPECT_TRUE(wrong.empty()) << "not private (folders 0700, files 0600):" << listed;
}

}  // namespace
