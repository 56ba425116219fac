// The process entry. --version and --help answer here, before logging, the display or any file is
// touched, so they work from a terminal without a desktop; everything else happens in run().
#include <sys/stat.h>

#include <cstdio>
#include <string_view>

#include "build_config.h"
#include "shell/run.h"

namespace {

constexpr const char* kUsage =
    "Usage: dictora [--autostart]\n"
    "       dictora --version | --help\n"
    "\n"
    "Dictation from the tray: hold or tap the hotkey (Ctrl+Win by default), speak, and the\n"
    "text is typed into the focused application. A second start shows the running one.\n"
    "\n"
    "  --autostart  start as the login item does: in the tray, without the window\n"
    "  --version    print the version and exit\n"
    "  --help       print this help and exit\n"
    "\n"
    "See dictora(1) for the files it keeps and its environment variables.\n";

// Writes `text` to standard output; a failed write (a full disk, a closed pipe) fails the exit.
int print(const char* text) {
  std::fputs(text, stdout);
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--version") {
      std::printf("dictora %s\n", build_config::kVersion);
      return print("");
    }
    if (arg == "--help" || arg == "-h") return print(kUsage);
  }
  // Everything this process and its libraries create (WebKit's caches, GLib's files, exports the
  // user saves) is the user's alone: folders 0700, files 0600.
  ::umask(077);
  return shell::run(argc, argv);
}
