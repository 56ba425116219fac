// The process entry. The options are read here, before logging, the display or any file is
// touched: --version and --help work from a terminal without a desktop, --chord hands a chord to
// the running instance and ends, and an option we do not know is a usage error rather than a start.
#include <sys/stat.h>

#include <cstdio>
#include <optional>
#include <string_view>

#include "build_config.h"
#include "shell/hooks.h"
#include "shell/run.h"

namespace {

constexpr int kUsageExit = 2;

constexpr const char* kUsage =
    "Usage: dictora [--autostart]\n"
    "       dictora --chord press|release|toggle\n"
    "       dictora --version | --help\n"
    "\n"
    "Dictation from the tray: hold or tap the hotkey (Ctrl+Win by default), speak, and the\n"
    "text is typed into the focused application. A second start shows the running one.\n"
    "\n"
    "  --autostart      start as the login item does: in the tray, without the window\n"
    "  --chord press    the push-to-talk chord goes down in the running Dictora\n"
    "  --chord release  the push-to-talk chord goes up: hold for push-to-talk, tap twice\n"
    "                   for hands-free (for a desktop's key binding in a Wayland session)\n"
    "  --chord toggle   start or stop hands-free dictation\n"
    "  --version        print the version and exit\n"
    "  --help           print this help and exit\n"
    "\n"
    "See dictora(1) for the files it keeps and its environment variables.\n";

// Writes `text` to standard output; a failed write (a full disk, a closed pipe) fails the exit.
int print(const char* text) {
  std::fputs(text, stdout);
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

int usage_error(const char* what, std::string_view arg) {
  std::fprintf(stderr, "dictora: %s '%.*s'\n\n%s", what, static_cast<int>(arg.size()), arg.data(),
               kUsage);
  return kUsageExit;
}

bool known_start_option(std::string_view arg) {
  return arg == "--autostart" || shell::hooks::test_build_option(arg);
}

bool chord_value(std::string_view value) {
  return value == "press" || value == "release" || value == "toggle";
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string_view> chord;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--version") {
      std::printf("dictora %s\n", build_config::kVersion);
      return print("");
    }
    if (arg == "--help" || arg == "-h") return print(kUsage);
    if (arg == "--chord" || arg.starts_with("--chord=")) {
      std::string_view value;
      if (arg == "--chord") {
        if (i + 1 == argc) return usage_error("a value must follow", arg);
        value = argv[++i];
      } else {
        value = arg.substr(arg.find('=') + 1);
      }
      if (!chord_value(value))
        return usage_error("--chord takes press, release or toggle, not", value);
      if (chord) return usage_error("one --chord at a time, not also", value);
      chord = value;
      continue;
    }
    if (!known_start_option(arg)) return usage_error("unknown option", arg);
  }
  if (chord) return shell::send_chord(*chord);
  // Everything this process and its libraries create (WebKit's caches, GLib's files, exports the
  // user saves) is the user's alone: folders 0700, files 0600.
  ::umask(077);
  return shell::run(argc, argv);
}
