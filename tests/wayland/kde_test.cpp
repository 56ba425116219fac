// Typing and the push-to-talk chord in a headless KDE Plasma session (kde_session.sh: KWin on a
// virtual output, the RemoteDesktop portal with its KDE backend, a private session bus), into
// native Wayland GTK 3 and Qt windows under the us and de layouts: the exact text read back from
// the target, the characters outside the layout pasted in their place, the user's clipboard given
// back, the keys landing in the focused window only; and KGlobalAccel's press and release.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "native/linux/portal/kglobalaccel.h"
#include "native/linux/portal/remote_desktop.h"
#include "native/linux/portal/wayland_seat.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Polls `done` until it holds or `limit` passes.
template <typename F>
bool eventually(F done, std::chrono::milliseconds limit = 60s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// A child process, ended (SIGTERM) and reaped with this object.
class Child {
 public:
  explicit Child(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Waits for the process to end by itself; its exit status.
  int wait() {
    int status = 0;
    ::waitpid(std::exchange(pid_, -1), &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
};

// The session of kde_session.sh, its variables set in this process.
class KdeSession {
 public:
  explicit KdeSession(const std::string& layout)
      : session_({env("WAYLAND_TESTS") + "/kde_session.sh", dir_.path().string(), layout}) {
    auto file = dir_.path() / "env";
    up_ = eventually([&] { return std::filesystem::exists(file); }, 90s);
    std::istringstream lines(read_file(file));
    for (std::string line; std::getline(lines, line);) {
      auto eq = line.find('=');
      if (eq != std::string::npos) ::setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
    }
    ::setenv("GDK_BACKEND", "wayland", 1);
    ::setenv("QT_QPA_PLATFORM", "wayland", 1);
    ::unsetenv("DISPLAY");
  }
  bool up() const { return up_; }
  std::filesystem::path file(const std::string& name) const { return dir_.path() / name; }

 private:
  support::TempDir dir_;
  Child session_;
  bool up_ = false;
};

std::vector<std::string> target_command(const std::string& kind, const std::string& title,
                                        const std::string& out) {
  if (kind == "gtk") return {env("WAYLAND_GTK_TEXT_FIELD"), title, out};
  return {"python3", env("DICTORA_SOURCE_DIR") + "/tests/harness/qt_line_edit.py", title, out};
}

struct Case {
  const char* layout;
  const char* target;
  const char* text;
};

class KdeTyping : public testing::TestWithParam<Case> {};

TEST_P(KdeTyping, TypesTheExactTextIntoTheFocusedWindowAndGivesTheClipboardBack) {
  KdeSession kde(GetParam().layout);
  ASSERT_TRUE(kde.up()) << read_file(kde.file("kwin.log"));

  // The user's clipboard, owned by another client.
  auto user = portal::WaylandSeat::connect();
  ASSERT_TRUE(user) << user.error();
  ASSERT_TRUE((*user)->own_selections("the user's own clipboard"));

  auto other_out = kde.file("other.txt");
  auto out = kde.file("target.txt");
  Child other(target_command(GetParam().target, "other", other_out.string()));
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(other_out); }));
  Child target(target_command(GetParam().target, "target", out.string()));
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(out); }));

  auto typer = portal::RemoteDesktopTyper::start();
  ASSERT_TRUE(typer) << typer.error();
  // The window has the focus once a probe key arrives; probes are typed until one does.
  std::string probes;
  ASSERT_TRUE(eventually(
      [&] {
        if (!read_file(out).empty()) return true;
        probes += "q";
        return !(*typer)->type("q") || !read_file(out).empty();
      },
      60s));
  ASSERT_TRUE(eventually([&] { return read_file(out).size() >= 1; }));
  std::string before = read_file(out);
  ASSERT_EQ(before.find_first_not_of('q'), std::string::npos) << before;

  native::TypingTrace trace;
  auto typed = (*typer)->type(GetParam().text, &trace);
  ASSERT_TRUE(typed) << typed.error();
  std::string expected = before + GetParam().text;
  EXPECT_TRUE(eventually([&] { return read_file(out) == expected; }, 30s))
      << "got \"" << read_file(out) << "\", want \"" << expected << "\"";
  EXPECT_GT(trace.spare_chars, 0u);
  EXPECT_EQ(read_file(other_out), "");
  EXPECT_EQ((*user)->clipboard_text(), "the user's own clipboard");
}

INSTANTIATE_TEST_SUITE_P(
    Targets, KdeTyping,
    testing::Values(Case{"us", "gtk", "Hello, World! Café ☃ {x: [1, 2]} ~ 100% \\ | ok"},
                    Case{"us", "qt", "Hello, World! Café ☃ {x: [1, 2]} ~ 100% \\ | ok"},
                    Case{"de", "gtk", "Łódź naïve Żółw {x: [1, 2]} ~ 100% € 5 @ \\ | ok"},
                    Case{"de", "qt", "Łódź naïve Żółw {x: [1, 2]} ~ 100% € 5 @ \\ | ok"}),
    [](const auto& info) {
      return std::string(info.param.layout) + "_" + info.param.target;
    });

TEST(KdeChord, KGlobalAccelSendsThePressAndTheReleaseOfTheChord) {
  KdeSession kde("us");
  ASSERT_TRUE(kde.up()) << read_file(kde.file("kwin.log"));
  std::mutex m;
  std::vector<bool> seen;
  auto chords = portal::KGlobalAccelChords::start(
      portal::Chord{portal::Chord::kCtrl | portal::Chord::kAlt, 'D'}, [&](bool pressed) {
        std::lock_guard lock(m);
        seen.push_back(pressed);
      });
  ASSERT_TRUE(chords) << chords.error();
  // Ctrl, Alt and D down, held, then up.
  Child keys({"python3", env("WAYLAND_TESTS") + "/portal_keys.py", "29:1", "56:1", "32:1", "32:0",
              "56:0", "29:0"});
  EXPECT_EQ(keys.wait(), 0);
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(m);
    return !seen.empty() && !seen.back();
  }));
  std::lock_guard lock(m);
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(seen.front());
  EXPECT_FALSE(seen.back());
}

}  // namespace
