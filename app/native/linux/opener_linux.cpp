#include "native/opener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace native {

tl::expected<void, std::string> open_link(const std::string& link) {
  std::string program = "xdg-open";
  std::string argument = link;
  char* argv[] = {program.data(), argument.data(), nullptr};
  // The opener gets nothing of ours but the standard streams.
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    return tl::unexpected(std::string(std::strerror(rc)) + " (os error " + std::to_string(rc) +
                          ")");
  }
  // Reaped in the background so the opener never lingers as a zombie. Fire-and-forget on
  // purpose: the link opens without waiting for the browser, which xdg-open may keep running for
  // as long as it lives, and this thread touches nothing but the child's status, so the process
  // may end under it.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

tl::expected<void, std::string> open_https_link(std::string_view url) {
  if (!url.starts_with("https://")) {
    return tl::unexpected(std::string("refusing to open a link that is not https"));
  }
  return open_link(std::string(url));
}

}  // namespace native
