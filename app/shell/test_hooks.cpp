// The test build's values of the shell's seams (shell/hooks.h; shell/release_hooks.cpp gives a
// release's): what the tests put into the environment and onto the command line
// (tests/fakes/README.md).
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "build_config.h"
#include "commands/window_labels.h"
#include "dictation/hotkey.h"
#include "native/key_tap.h"
#include "shell/hooks.h"
#include "shell/windows.h"

static_assert(build_config::kTestHooks, "compiled only into a test build");

namespace shell::hooks {
namespace {

// Ties one wait to the environment variable that overrides it and the smallest number of
// milliseconds accepted there. A null name means no variable applies.
struct WaitVariable {
  const char* name;
  long long least;
};

// The two first waits accept 0, so a test can do away with the delay; the repeating ones need at
// least 1, since an interval of 0 would be no pause at all.
WaitVariable variable_of(DailyWait which) {
  switch (which) {
    case DailyWait::WikiFirst:
      return {"DICTORA_TEST_DAILY_WIKI_FIRST_MS", 0};
    case DailyWait::WikiEvery:
      return {"DICTORA_TEST_DAILY_WIKI_EVERY_MS", 1};
    case DailyWait::CoachFirst:
      return {"DICTORA_TEST_DAILY_COACH_FIRST_MS", 0};
    case DailyWait::CoachEvery:
      return {"DICTORA_TEST_DAILY_COACH_EVERY_MS", 1};
    case DailyWait::SaveRetry:
      return {"DICTORA_TEST_HISTORY_RETRY_MS", 1};
  }
  // Reached only by a value that no case names; the null name makes daily_wait keep its normal
  // wait.
  return {nullptr, 0};
}

}  // namespace

// Reads the environment on each call. A missing, malformed or too small value is passed over
// silently and gives `normal`.
std::chrono::milliseconds daily_wait(DailyWait which, std::chrono::milliseconds normal) {
  const auto [name, least] = variable_of(which);
  const char* v = name != nullptr ? std::getenv(name) : nullptr;
  if (v == nullptr) return normal;
  const std::string_view text(v);
  long long ms = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  // from_chars stops at the first character it cannot use, so the end test is what refuses "50ms",
  // which would otherwise count as 50. Empty text and numbers too large for a long long fail
  // through ec. For WikiEvery, "0" parses but lies below its least of 1, so the normal wait
  // stands.
  if (ec == std::errc{} && end == text.data() + text.size() && ms >= least) {
    return std::chrono::milliseconds(ms);
  }
  return normal;
}

// WebKitWebDriver starts the test build with --automation and drives the main window.
bool test_build_option(std::string_view arg) {
  return arg == "--automation";
}

// Without the exact argument "--automation" this changes nothing. The callback opens or focuses
// the main window when asked and answers its label, or nothing if that failed; it holds `app` by
// reference, so `app` must outlive it.
void allow_automation(native::App& app, const std::vector<std::string>& args,
                      const app_info::AppInfo& ctx) {
  if (std::find(args.begin(), args.end(), "--automation") == args.end()) return;
  app.allow_automation({"dictora", ctx.package.version.text(), [&app] {
                          auto opened = open_or_focus(app);
                          return opened ? std::optional<std::string>(
                                              std::string(commands::kMainWindowLabel))
                                        : std::nullopt;
                        }});
}

// Call it once setup_app has succeeded: the dispatcher and the hotkeys are copied out of `shell`
// here, and the dispatcher is null until then. Tray items go through on_tray_menu, as the real
// tray's do, so an unknown id does nothing.
std::unique_ptr<commands::test_socket::Server> start_test_socket(native::App& app,
                                                                 const Resources& shell) {
  return commands::test_socket::start_from_environment(
      app, shell.dispatcher, [&app](const std::string& item) { on_tray_menu(app, item); },
      [hotkeys = shell.services.hotkeys](std::uint8_t bits) {
        if (hotkeys) hotkeys->on_modifiers(native::ModifierEvent{bits, false});
      });
}

}  // namespace shell::hooks
