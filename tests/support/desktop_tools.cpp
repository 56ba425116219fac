/*
 * Builds a test's desktop steps from shell command lines: sh() runs them, and the window look-ups,
 * key presses and file-chooser typing are xdotool calls made through it. Window ids stay the text
 * xdotool printed, so empty means no window. XServer instead spawns a script through bash and
 * holds its process until stop().
 */
#include "support/desktop_tools.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "support/app_harness.h"

extern char** environ;

namespace testsupport {

std::string sh(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[256];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string window_titled(const std::string& title) {
  std::string id;
  // A timeout needs no case of its own: the last look-up has then left `id` empty.
  eventually([&] {
    id = window_titled_now(title);
    return !id.empty();
  });
  return id;
}

void press(const std::string& window, const std::string& keys) {
  // --sync waits for the window to become active; without it the keys could reach the window
  // focused before.
  sh("xdotool windowactivate --sync " + window + " 2>/dev/null; xdotool key --clearmodifiers " +
     keys);
}

std::string window_titled_now(const std::string& title) {
  return sh("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null | head -n1");
}

void type_into_file_chooser(const std::string& chooser, const std::string& path) {
  press(chooser, "ctrl+l");
  press(chooser, "ctrl+a");
  sh("xdotool type --delay 5 '" + path + "'");
  press(chooser, "Return");
}

XServer::XServer(const std::vector<std::string>& args) {
  const char* source = std::getenv("DICTORA_SOURCE_DIR");
  const std::string script =
      std::string(source ? source : DICTORA_SOURCE_DIR_DEFAULT) + "/tests/harness/xserver.sh";
  std::vector<std::string> words = {"bash", script};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  const int spawned = ::posix_spawnp(&pid_, "bash", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) pid_ = -1;
  // The loop below ends at the line feed or, if the script dies first, at the end of the pipe,
  // which shows only because this process closed its own write end.
  char c = 0;
  while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') display_.push_back(c);
  ::close(fds[0]);
  if (display_.empty()) {
    // A constructor that throws gets no destructor call, so the child is ended and reaped here.
    stop();
    throw std::runtime_error("the X server did not start");
  }
}

XServer::~XServer() {
  stop();
}

void XServer::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace testsupport
