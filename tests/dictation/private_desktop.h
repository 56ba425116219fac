// A private headless desktop (Xvfb, openbox and the rest of tests/harness/desktop.sh) for one
// test or benchmark process, so that key presses of other suites never reach our key tap and our
// key grabs never collide with theirs. Also small helpers to run X tools and the typing target.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace keys_test {

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Polls until pred holds or the deadline passes; the caller asserts on the result.
inline bool wait_until(const std::function<bool()>& pred,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

// A child process ended by its PID.
class Child {
 public:
  Child() = default;
  explicit Child(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
  }
  Child(Child&& o) noexcept : pid_(o.pid_) { o.pid_ = -1; }
  Child& operator=(Child&& o) noexcept {
    stop();
    pid_ = o.pid_;
    o.pid_ = -1;
    return *this;
  }
  ~Child() { stop(); }
  pid_t pid() const { return pid_; }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// Runs a command line through the shell and returns its standard output.
inline std::string run(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

class PrivateDesktop {
 public:
  // Starts the desktop and points DISPLAY at it; false (with a reason) when it cannot come up.
  bool start(const std::string& source_dir, std::string* why) {
    dir_ = std::filesystem::temp_directory_path() / ("dictora-keys-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    const auto ready = dir_ / "display";
    const std::string script =
        "unset DICTORA_DESKTOP; source \"$1/tests/harness/desktop.sh\"; desktop_start || exit 1; "
        "echo \"$DISPLAY\" > \"$2.tmp\" && mv \"$2.tmp\" \"$2\"; "
        "sleep infinity & sp=$!; trap 'kill $sp 2>/dev/null; exit 0' TERM; wait $sp";
    shell_ = Child({"bash", "-c", script, "desktop", source_dir, ready.string()});
    if (shell_.pid() <= 0) {
      *why = "cannot start bash";
      return false;
    }
    if (!wait_until([&] { return std::filesystem::exists(ready); }, std::chrono::seconds(20))) {
      *why = "the headless desktop (Xvfb, openbox) did not come up";
      return false;
    }
    display_ = read_file(ready);
    while (!display_.empty() && display_.back() == '\n') display_.pop_back();
    setenv("DISPLAY", display_.c_str(), 1);
    return true;
  }
  ~PrivateDesktop() {
    shell_.stop();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::string display_;
  Child shell_;
};

// The typing target: a small X client that records the keys and text it receives.
class TargetWindow {
 public:
  bool open(const std::string& client, const std::filesystem::path& dir, const std::string& name) {
    prefix_ = dir / name;
    proc_ = Child({client, name, prefix_.string()});
    if (proc_.pid() <= 0) return false;
    id_ = run("timeout 10 xdotool search --sync --name '^" + name + "$' | head -n1");
    if (id_.empty()) return false;
    run("xdotool windowactivate --sync " + id_ + " 2>/dev/null");
    // The window manager may set the focus with a stale time stamp, which the server ignores
    // after an earlier window went away: give the input focus directly as well.
    run("xdotool windowfocus --sync " + id_ + " 2>/dev/null");
    return wait_until([&] {
      return run("xdotool getactivewindow 2>/dev/null") == id_ &&
             run("xdotool getwindowfocus 2>/dev/null") == id_;
    });
  }
  std::string keys() const { return read_file(prefix_.string() + ".keys"); }
  std::string text() const { return read_file(prefix_.string() + ".text"); }
  const std::string& id() const { return id_; }

 private:
  std::filesystem::path prefix_;
  Child proc_;
  std::string id_;
};

}  // namespace keys_test
