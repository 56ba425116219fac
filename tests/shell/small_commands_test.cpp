// The log view, diagnostics, version, restart, login item and page log lines through the real
// binary and its test socket, on real files in a temporary HOME.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "account/folders.h"
#include "build_config.h"
#include "history/history.h"
#include "settings/settings.h"
#include "support/app_harness.h"

namespace {

using namespace testsupport;
namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Gives the file a modification time `hours` ahead of now, newer than the running log file.
void touch_ahead(const fs::path& path, int hours) {
  fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::hours(hours));
}

// Peak resident memory of a process in KiB (VmHWM).
std::uint64_t peak_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
  }
  return 0;
}

class ShellCommands : public ::testing::Test {
 protected:
  void launch(Launch options = {}) {
    app_ = std::make_unique<AppProcess>(home_, std::move(options));
    ASSERT_TRUE(app_->wait_socket()) << app_->stderr_text();
    client_ = IpcClient::connect(home_.socket_path());
    ASSERT_TRUE(client_);
  }
  // A login-item launch of a later run: no window, so the process stays quiet.
  void launch_in_tray() {
    write_file(home_.data_dir() / ".autostart_initialized", "1");
    launch({.args = {"--autostart"}, .env = {}});
  }
  Json read_log(Json args = Json::object()) { return client_->command("cmd_read_log", args); }
  std::optional<ino_t> socket_inode() const {
    struct stat st {};
    if (::stat(home_.socket_path().c_str(), &st) != 0) return std::nullopt;
    return st.st_ino;
  }

  TempHome home_;
  std::unique_ptr<AppProcess> app_;
  std::unique_ptr<IpcClient> client_;
};

// ---- log view ----

TEST_F(ShellCommands, ReadLog_NewestFileTail_ByLineCount) {
  ASSERT_NO_FATAL_FAILURE(launch_in_tray());
  const fs::path file = home_.log_dir() / "dictora.log.2020-01-01";
  write_file(file, "first\r\nsecond\n\nfourth\r\n");
  touch_ahead(file, 1);

  struct Case {
    Json args;
    std::string text;
  };
  const Case cases[] = {
      {Json::object(), "first\nsecond\n\nfourth"},
      {{{"lines", nullptr}}, "first\nsecond\n\nfourth"},
      {{{"lines", 300}}, "first\nsecond\n\nfourth"},
      {{{"lines", 2}}, "\nfourth"},
      {{{"lines", 1}}, "fourth"},
      {{{"lines", 0}}, ""},
      {{{"lines", std::numeric_limits<std::uint64_t>::max()}}, "first\nsecond\n\nfourth"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_log(c.args).value("ok", Json()), Json(c.text)) << c.args;
}

TEST_F(ShellCommands, ReadLog_PicksTheLatestModified_NotTheLatestName) {
  ASSERT_NO_FATAL_FAILURE(launch_in_tray());
  write_file(home_.log_dir() / "dictora.log.2020-01-01", "older name\n");
  write_file(home_.log_dir() / "dictora.log.2021-01-01", "newer name\n");
  touch_ahead(home_.log_dir() / "dictora.log.2020-01-01", 2);
  touch_ahead(home_.log_dir() / "dictora.log.2021-01-01", 1);
  EXPECT_EQ(read_log().value("ok", Json()), Json("older name"));

  // Files of older versions count too; other names never do.
  write_file(home_.log_dir() / "quorbin.log", "legacy line\n");
  touch_ahead(home_.log_dir() / "quorbin.log", 3);
  write_file(home_.log_dir() / "notes.txt", "not a log\n");
  touch_ahead(home_.log_dir() / "notes.txt", 4);
  EXPECT_EQ(read_log().value("ok", Json()), Json("legacy line"));
}

TEST_F(ShellCommands, ReadLog_OfAHugeFile_ReadsOnlyItsTail) {
  ASSERT_NO_FATAL_FAILURE(launch_in_tray());
  // A sparse gigabyte before the last lines: reading it whole would show in the peak memory.
  const fs::path file = home_.log_dir() / "dictora.log.2020-01-01";
  constexpr off_t kGap = off_t{1} << 30;
  {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, kGap), 0);
    const std::string tail = "\none\ntwo\nthree\n";
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), kGap), static_cast<ssize_t>(tail.size()));
    ::close(fd);
  }
  touch_ahead(file, 1);
  // A first call, so that what any call allocates once is in the baseline.
  EXPECT_EQ(read_log({{"lines", 1}}).value("ok", Json()), Json("three"));
  const std::uint64_t before = peak_kib(app_->pid());
  EXPECT_EQ(read_log({{"lines", 3}}).value("ok", Json()), Json("one\ntwo\nthree"));
  EXPECT_EQ(read_log({{"lines", 2}}).value("ok", Json()), Json("two\nthree"));
  const std::uint64_t after = peak_kib(app_->pid());
  EXPECT_LT(after - before, 64u * 1024u)
      << "peak grew from " << before << " to " << after << " KiB";
}

// A huge count over a large log answers the whole file, and the window is not held meanwhile:
// a command sent right after it on the same connection is answered first.
TEST_F(ShellCommands, ReadLog_HugeCountOverALargeLog_HoldsNoOtherCommand) {
  ASSERT_NO_FATAL_FAILURE(launch_in_tray());
  const fs::path file = home_.log_dir() / "dictora.log.2020-01-01";
  const std::string line =
      "2026-12-15T21:39:47.123456Z  INFO quorbin::orchestrator: state transition "
      "state=Idle event=CtrlWinPress next=Recording actions=[StartRecording]\n";
  std::string whole;
  whole.reserve(34'000'000 + line.size());
  while (whole.size() < 34'000'000) whole += line;
  write_file(file, whole);
  touch_ahead(file, 1);
  whole.pop_back();  // no final line feed in the answer

  const auto log_id = client_->send(Json{
      {"cmd", "cmd_read_log"}, {"args", {{"lines", std::numeric_limits<std::uint64_t>::max()}}}});
  const auto other_id = client_->send(Json{{"cmd", "cmd_store_build"}, {"args", Json::object()}});
  ASSERT_NE(log_id, 0u);
  ASSERT_NE(other_id, 0u);
  const Json first = client_->next_answer();
  const Json second = client_->next_answer();
  ASSERT_TRUE(first.is_object() && second.is_object());
  EXPECT_EQ(first.value("id", Json()), Json(other_id)) << "the log view held the other command";
  const bool log_first = first.value("id", Json()) == Json(log_id);
  EXPECT_EQ((log_first ? second : first).value("ok", Json()), Json(false));
  const Json& log = log_first ? first : second;
  ASSERT_TRUE(log.contains("ok")) << log.dump().substr(0, 200);
  EXPECT_TRUE(log["ok"] == whole) << "answer of " << log["ok"].dump().size() << " bytes";
}

TEST_F(ShellCommands, ReadLog_WithoutLogFiles) {
  ASSERT_NO_FATAL_FAILURE(launch_in_tray());
  // The writer opens the day's file with its first line, which may come after the test socket:
  // once a line is there, it writes to the open file and never makes another that day.
  ASSERT_TRUE(eventually([&] { return !log_lines(home_).empty(); }));
  // Only other files: the running log file is taken away under the writer.
  for (auto& e : fs::directory_iterator(home_.log_dir())) fs::remove(e.path());
  write_file(home_.log_dir() / "notes.txt", "x\n");
  write_file(home_.log_dir() / "dictora.txt", "x\n");
  EXPECT_EQ(read_log().value("ok", Json()), Json("(no log file yet)"));

  // No directory at all: the system's error text, and nothing is created.
  fs::remove_all(home_.log_dir());
  EXPECT_EQ(read_log().value("err", Json()), Json("No such file or directory (os error 2)"));
  EXPECT_FALSE(fs::exists(home_.log_dir()));
}

// ---- diagnostics ----

void write_history(const fs::path& dir, int successes, int failures) {
  auto h = history::History::with_persistence(history::kCapacity, dir / "history.json");
  for (int i = 0; i < successes; ++i) h->push(history::Entry::new_success(0, 1200, "hello there"));
  for (int i = 0; i < failures; ++i) {
    auto e = history::Entry::new_success(0, 900, "");
    e.error = "transcription failed";
    h->push(e);
  }
}

TEST_F(ShellCommands, Diagnostics_SignedOut_FiguresOfKnownFiles) {
  settings::Settings s;
  s.onboarding_done = true;
  ASSERT_TRUE(settings::save_to(home_.data_dir() / "settings.json", s));
  const fs::path user = account::folders::dir_for(home_.data_dir(), std::nullopt);
  write_history(user, 3, 2);
  write_file(user / "meetings" / "m1.json", R"({"id":"m1","started_at_ms":1,"duration_ms":2})");
  write_file(user / "meetings" / "m2.json", R"({"id":"m2","started_at_ms":3,"duration_ms":4})");
  write_file(user / "meetings" / "corrupt.json", "{}");  // not a meeting: not counted
  write_file(user / "meetings" / "notes.txt", "x");
  ASSERT_NO_FATAL_FAILURE(launch_in_tray());

  Json d = client_->ok("cmd_diagnostics");
  EXPECT_EQ(d["version"], "0.2.4");
  EXPECT_EQ(d["platform"], "linux x86_64");
  EXPECT_EQ(d["backend_url"], build_config::kDefaultBackendUrl);
  EXPECT_EQ(d["settings_path"], (home_.data_dir() / "settings.json").string());
  EXPECT_EQ(d["log_dir"], home_.log_dir().string());
  EXPECT_EQ(d["history_entries"], 5);
  EXPECT_EQ(d["history_errors"], 2);
  EXPECT_EQ(d["meetings"], 2);
  EXPECT_EQ(d["onboarding_done"], true);
  EXPECT_EQ(d["signed_in_as"], nullptr);
  EXPECT_EQ(d["meeting_bridge"], nullptr);  // the bridge serves on its port
  // The private X desktop: XTest and the key tap.
  EXPECT_EQ(d["session"]["typer"], "xtest");
  EXPECT_EQ(d["session"]["chord"], "x11_tap");
  EXPECT_EQ(d["session"]["titles"], "x11");
  EXPECT_EQ(d["session"]["meeting_windows"], "all windows");
  EXPECT_EQ(d["session"]["meeting_windows_note"], "");
  EXPECT_EQ(d.size(), 12u);
}

TEST_F(ShellCommands, Diagnostics_SignedIn_UnreadableSettingsGiveDefaults) {
  write_file(home_.data_dir() / "settings.json", "{not json");
  write_file(home_.data_dir() / "session.json",
             R"({"refresh_token":"r-1","email":"ada@example.com"})");
  write_history(account::folders::dir_for(home_.data_dir(), std::string("ada@example.com")), 1, 1);
  ASSERT_NO_FATAL_FAILURE(
      launch({.args = {"--autostart"}, .env = {{"QUORBIN_BACKEND_URL", "http://127.0.0.1:9"}}}));

  Json d = client_->ok("cmd_diagnostics");
  EXPECT_EQ(d["signed_in_as"], "ada@example.com");
  EXPECT_EQ(d["onboarding_done"], false);
  EXPECT_EQ(d["backend_url"], "http://127.0.0.1:9");
  EXPECT_EQ(d["history_entries"], 2);
  EXPECT_EQ(d["history_errors"], 1);
  EXPECT_EQ(d["meetings"], 0);  // no meetings folder
}

// ---- version, store build, page log lines ----

TEST_F(ShellCommands, VersionStoreBuildAndPageLogLine) {
  ASSERT_NO_FATAL_FAILURE(launch_in_tray());
  EXPECT_EQ(client_->ok("cmd_app_version"), "0.2.4");
  EXPECT_EQ(client_->ok("cmd_store_build"), false);

  EXPECT_EQ(client_->ok("cmd_log", {{"message", "shortcut dialog opened"}}), nullptr);
  std::string found;
  EXPECT_TRUE(eventually([&] {
    for (auto& l : log_lines(home_))
      if (l.find("frontend") != std::string::npos) found = l;
    return !found.empty();
  })) << "no frontend line";
  EXPECT_NE(found.find(" WARN quorbin::ipc: frontend message=\"shortcut dialog opened\""),
            std::string::npos)
      << found;
}

// ---- restart ----

TEST_F(ShellCommands, Restart_ReexecutesInPlace_KeepsOneInstance_OpensTheWindow) {
  ASSERT_NO_FATAL_FAILURE(launch_in_tray());
  EXPECT_TRUE(client_->windows().empty());  // a later login-item launch stays in the tray
  const pid_t pid = app_->pid();

  const auto old_socket = socket_inode();
  Json sent = client_->command("cmd_restart_app", Json::object(), 5s);
  EXPECT_TRUE(sent.is_null()) << "the restart answered: " << sent.dump();
  ASSERT_TRUE(client_->wait_closed());
  // The old image may still listen for a moment: wait for the socket the new one puts in place.
  ASSERT_TRUE(eventually([&] {
    auto now = socket_inode();
    return now && now != old_socket;
  })) << app_->stderr_text();
  ASSERT_TRUE(app_->wait_socket()) << app_->stderr_text();
  client_ = IpcClient::connect(home_.socket_path());
  ASSERT_TRUE(client_);

  EXPECT_TRUE(app_->running());
  EXPECT_EQ(app_->pid(), pid);  // the same process, re-executed
  const std::string environ_text = read_file("/proc/" + std::to_string(pid) + "/environ");
  EXPECT_NE(environ_text.find(std::string("DICTORA_RESTARTED=1") + '\0'), std::string::npos);
  EXPECT_TRUE(eventually([&] { return client_->windows() == std::vector<std::string>{"history"}; }))
      << app_->stderr_text();

  // The guard survived: a later launch hands over to the restarted process and ends.
  AppProcess second(home_, {.args = {}, .env = {}, .test_socket = false});
  EXPECT_EQ(second.wait_exit(), 0);
  EXPECT_TRUE(app_->running());
  EXPECT_EQ(client_->windows(), std::vector<std::string>{"history"});
}

// ---- login item ----

TEST_F(ShellCommands, Autolaunch_OnOffAndMissingFolder) {
  ASSERT_NO_FATAL_FAILURE(launch_in_tray());
  const fs::path file = home_.autostart_file();

  EXPECT_EQ(client_->ok("cmd_get_autolaunch"), false);  // not the first run: nothing registered
  EXPECT_EQ(client_->ok("cmd_set_autolaunch", {{"enabled", true}}), nullptr);
  EXPECT_EQ(client_->ok("cmd_get_autolaunch"), true);
  const std::string entry = read_file(file);
  EXPECT_NE(entry.find("Exec="), std::string::npos) << entry;
  EXPECT_NE(entry.find("--autostart"), std::string::npos) << entry;

  EXPECT_EQ(client_->ok("cmd_set_autolaunch", {{"enabled", false}}), nullptr);
  EXPECT_EQ(client_->ok("cmd_get_autolaunch"), false);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(client_->ok("cmd_set_autolaunch", {{"enabled", false}}), nullptr);  // already off

  // The whole autostart folder gone: off, and switching on makes it again.
  fs::remove_all(file.parent_path());
  EXPECT_EQ(client_->ok("cmd_get_autolaunch"), false);
  EXPECT_EQ(client_->ok("cmd_set_autolaunch", {{"enabled", true}}), nullptr);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(client_->ok("cmd_get_autolaunch"), true);

  // A hidden entry counts as off.
  write_file(file, "[Desktop Entry]\nType=Application\nExec=/bin/true\nHidden=true\n");
  EXPECT_EQ(client_->ok("cmd_get_autolaunch"), false);
}

TEST_F(ShellCommands, Autolaunch_FolderThatCannotBeWritten_AnswersTheError) {
  ASSERT_NO_FATAL_FAILURE(launch_in_tray());
  // A plain file where the autostart folder belongs.
  fs::remove_all(home_.autostart_file().parent_path());
  write_file(home_.autostart_file().parent_path(), "not a folder");
  Json answer = client_->command("cmd_set_autolaunch", {{"enabled", true}});
  ASSERT_TRUE(answer.contains("err")) << answer.dump();
  EXPECT_FALSE(answer["err"].get<std::string>().empty());
}

}  // namespace
