// Headless Wayland desktop sessions for tests and benchmarks, each from a script here (KDE
// Plasma: kde_session.sh, GNOME: gnome_session.sh; a private session bus and the RemoteDesktop
// portal with the desktop's backend) and their targets: GTK 3 and Qt windows that write their
// text to a file, and terminals (VTE, foot). Debian's own Python runs the Qt and VTE targets: it
// has python3-pyqt5 and the VTE bindings.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "native/linux/portal/remote_desktop.h"
#include "support/temp_dir.h"
#include "support/thread_stacks.h"

extern char** environ;

namespace kde {

using namespace std::chrono_literals;

inline std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

inline std::string read_file(const std::filesystem::path& p) {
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

// A desktop session of a script under tests/wayland (kde_session.sh, gnome_session.sh: SCRIPT DIR
// LAYOUT), its variables set in this process. A session that never came up or ended by itself
// (the script says which process in DIR/ended) prints its report when it goes and keeps its files
// in $DICTORA_BUILD_DIR/kept-sessions, so that a failure shows its cause.
class ScriptedSession {
 public:
  ScriptedSession(const std::string& script, const std::string& layout)
      : script_(script),
        session_(std::make_unique<Child>(std::vector<std::string>{
            env("WAYLAND_TESTS") + "/" + script, dir_.path().string(), layout})) {
    auto file = dir_.path() / "env";
    up_ = eventually([&] { return std::filesystem::exists(file) || !ended().empty(); }, 150s) &&
          std::filesystem::exists(file);
    if (!up_) write_stacks();
    ::unsetenv("DISPLAY");  // X11 clients reach the session's XWayland only when it gives one
    std::istringstream lines(read_file(file));
    for (std::string line; std::getline(lines, line);) {
      auto eq = line.find('=');
      if (eq != std::string::npos)
        ::setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
    }
    ::setenv("GDK_BACKEND", "wayland", 1);
    ::setenv("QT_QPA_PLATFORM", "wayland", 1);
  }
  ~ScriptedSession() {
    session_.reset();  // the script ends what it started, so its logs are whole
    if (up_ && ended().empty()) return;
    std::cerr << report();
    keep_files();
  }
  ScriptedSession(const ScriptedSession&) = delete;
  ScriptedSession& operator=(const ScriptedSession&) = delete;

  bool up() const { return up_; }
  std::filesystem::path file(const std::string& name) const { return dir_.path() / name; }
  // Which process ended the session by itself, and how; empty while the session runs.
  std::string ended() const { return read_file(file("ended")); }
  // How the session stands and the last lines of each of its logs (core.log: the stacks of the
  // cores its processes left).
  std::string report() const {
    const std::string state = ended().empty() ? "running\n" : ended();
    std::string text =
        "\n---- the " + script_ + " session (" + dir_.path().string() + "): " + state;
    for (const auto& path : files()) {
      const std::string name = path.filename().string();
      if (name.ends_with(".log")) text += "---- " + name + ", its end:\n" + tail(read_file(path));
    }
    return text;
  }

 private:
  std::vector<std::filesystem::path> files() const {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path(), ec))
      if (entry.is_regular_file()) found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
  }
  static std::string tail(const std::string& text, std::size_t lines = 60) {
    std::istringstream in(text);
    std::deque<std::string> last;
    for (std::string line; std::getline(in, line);) {
      last.push_back(line);
      if (last.size() > lines) last.pop_front();
    }
    std::string kept;
    for (const auto& line : last) kept += line + "\n";
    return kept;
  }
  // The stacks of the session's processes still running (DIR/started), for the report of a
  // session that never came up: what each was waiting for.
  void write_stacks() const {
    std::istringstream started(read_file(file("started")));
    std::string stacks;
    for (std::string line; std::getline(started, line);) {
      const pid_t pid = std::atoi(line.c_str());
      if (pid <= 0 || ::kill(pid, 0) != 0) continue;
      stacks += "---- " + line + "\n" + support::thread_stacks(pid);
    }
    std::ofstream(file("stacks.log")) << stacks;
  }
  void keep_files() const {
    const std::string build = env("DICTORA_BUILD_DIR");
    if (build.empty()) return;
    const auto kept = std::filesystem::path(build) / "kept-sessions" / dir_.path().filename();
    std::error_code ec;
    std::filesystem::create_directories(kept, ec);
    for (const auto& path : files())
      if (path.extension() == ".log" || path.filename() == "ended")
        std::filesystem::copy_file(path, kept / path.filename(), ec);
    std::cerr << "---- its files are kept in " << kept.string() << "\n";
  }

  std::string script_;
  support::TempDir dir_;
  std::unique_ptr<Child> session_;
  bool up_ = false;
};

// KWin on a virtual output with the KDE portal backend (kde_session.sh).
class KdeSession : public ScriptedSession {
 public:
  explicit KdeSession(const std::string& layout) : ScriptedSession("kde_session.sh", layout) {}
};

// What a window got is only focus probes ("q"), or nothing.
inline bool only_probes(const std::string& got) {
  return got.find_first_not_of('q') == std::string::npos;
}

// What a window got is focus probes, then exactly `text`.
inline bool probes_then(const std::string& got, const std::string& text) {
  return got.ends_with(text) && only_probes(got.substr(0, got.size() - text.size()));
}

// A window of `kind` ("gtk", "qt", or the terminals "vte", "foot" and "xterm" (X11, through
// XWayland), whose program writes each byte it gets) writing its text to `out`.
inline std::vector<std::string> target_command(const std::string& kind, const std::string& title,
                                               const std::string& out) {
  if (kind == "gtk") return {env("WAYLAND_GTK_TEXT_FIELD"), title, out};
  if (kind == "vte") {
    return {"/usr/bin/python3", env("DICTORA_SOURCE_DIR") + "/tests/harness/vte_terminal.py", title,
            out};
  }
  if (kind == "foot") {
    return {"foot", "--title=" + title, "/bin/sh", "-c", "stty raw -echo; exec cat > \"$0\"", out};
  }
  if (kind == "xterm") {
    return {"env",   "LC_ALL=C.UTF-8",
            "xterm", "-u8",
            "-T",    title,
            "-e",    "/bin/sh",
            "-c",    "stty raw -echo; exec cat > \"$0\"",
            out};
  }
  return {"/usr/bin/python3", env("DICTORA_SOURCE_DIR") + "/tests/harness/qt_line_edit.py", title,
          out};
}

// A window of `kind` (target_command's) once it has opened `out`; stopped when it goes. None
// when it did not start.
inline std::unique_ptr<Child> open_window(const std::string& kind, const std::string& title,
                                          const std::filesystem::path& out) {
  auto window = std::make_unique<Child>(target_command(kind, title, out.string()));
  if (!eventually([&] { return std::filesystem::exists(out); })) return nullptr;
  return window;
}

// Types probe keys ("q") until one arrives in the window writing `out`: then the window has the
// focus. The probes typed, or none when the limit passed.
inline std::optional<std::string> focus_with_probes(portal::RemoteDesktopTyper& typer,
                                                    const std::filesystem::path& out) {
  std::string probes;
  bool arrived = eventually(
      [&] {
        if (!read_file(out).empty()) return true;
        probes += "q";
        return !typer.type("q") || !read_file(out).empty();
      },
      60s);
  // Probes on their way when the first arrived land too.
  if (!arrived || !eventually([&] { return read_file(out).size() >= 1; })) return std::nullopt;
  return read_file(out);
}

}  // namespace kde
