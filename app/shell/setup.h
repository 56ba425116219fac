// The shell's start-up pieces (private to the shell): the setup step, the run-event and tray
// handlers, the second-launch callback and the two daily job threads.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <tl/expected.hpp>

#include "commands/dispatcher.h"
#include "meetings/extension_link.h"
#include "native/framework.h"
#include "native/tray.h"
#include "shell/app_info.h"
#include "shell/desktop_shortcut.h"
#include "shell/services.h"

namespace shell {

// Set only by the tray item Quit; the one exit request that is let through follows it.
extern std::atomic<bool> USER_REQUESTED_EXIT;

inline constexpr std::string_view kTarget = "quorbin";
inline constexpr std::string_view kAutostartArg = "--autostart";
inline constexpr std::string_view kRestartedVariable = "DICTORA_RESTARTED";
inline constexpr std::string_view kAutostartMarker = ".autostart_initialized";
inline constexpr std::string_view kSettingsFile = "settings.json";

// The two daily job threads, started at once; dropping it stops and joins them (a run in flight
// ends with its backend requests once the application quits).
class DailyJobs {
 public:
  explicit DailyJobs(const Services& services);

 private:
  std::jthread wiki_;
  std::jthread coach_;
};

// The thread that saves the history and the session again while the data folder refuses them,
// every half minute; a history save that lands tells the pages ("history-changed"). Dropping it
// stops and joins it.
class PendingSaves {
 public:
  PendingSaves(native::App& app, std::shared_ptr<history::History> history,
               std::shared_ptr<account::auth::Session> session);

 private:
  std::jthread thread_;
};

// What the setup step leaves behind for the life of the process, and the threads it started.
struct Resources {
  Resources() = default;
  ~Resources();  // stops the threads (stop_threads)
  Resources(const Resources&) = delete;
  Resources& operator=(const Resources&) = delete;

  Services services;
  std::shared_ptr<const commands::Dispatcher> dispatcher;  // the pages' and the test socket's
  std::unique_ptr<native::Tray> tray;
  std::unique_ptr<meetings::extension_link::Bridge> bridge;  // the browser extension's
  std::jthread detector;
  std::unique_ptr<DailyJobs> daily;
  std::unique_ptr<PendingSaves> pending_saves;
  std::shared_ptr<PushToTalkShortcut> push_to_talk_shortcut;  // KDE Plasma on Wayland only
};

// At quit, after the event loop: begins quitting (core/quitting.h), then stops and joins every
// thread the process owns, the job pool's last, then gives the typer's spare keys back. Nothing of
// ours runs once it returns.
void stop_threads(Resources& shell);

// Runs the setup step in its fixed order; the error ends start-up.
tl::expected<void, std::string> setup_app(native::App& app, const app_info::AppInfo& ctx,
                                          Resources& shell);

// The exit-requested run event: true cancels the exit (every request but the one after Quit).
bool on_app_event_exit_requested(std::optional<int> code);

// Tray menu items by id ("history", "settings", "quit"); an unknown id does nothing.
void on_tray_menu(native::App& app, std::string_view id);
// A later launch of the program: focus the main window.
void on_second_launch(native::App& app, const std::vector<std::string>& args,
                      const std::string& cwd);

// Starts the dictation orchestrator; its control goes into `services`. From then on a settings
// write that changes the chords or the double tap, and every write of the settings page, binds
// the hotkeys of the record written (on the main thread, after the writer has answered).
tl::expected<void, std::string> start_dictation(native::App& app, Services& services);

// Serves the pages' updater operations (check, download-and-install) with the self-updater.
void serve_updater(native::App& app, const app_info::AppInfo& ctx);

// Whether the process was started at login (--autostart among `args`).
bool started_at_login(const std::vector<std::string>& args);

// Whether the main window opens at start: not for a login-item launch on a later run, unless
// the application restarted itself.
bool should_open_first_window(const std::vector<std::string>& args, bool restarted,
                              bool marker_existed);

}  // namespace shell
