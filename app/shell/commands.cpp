/*
 * Implements the small page commands and builds the table through which the dispatcher reaches
 * them. Each row pairs a command name and a run mode with a handler that decodes the named
 * arguments and passes them to a typed lambda through commands::call. Handlers that need a service
 * hold their own copy of its handle, taken from Services while the table is built.
 */
#include "shell/commands.h"

#include <cstdlib>
#include <memory>
#include <string_view>

#include "build_config.h"
#include "core/logging.h"
#include "dictation/hotkey.h"
#include "native/autostart.h"
#include "shell/app_info.h"
#include "shell/windows.h"

namespace shell {
namespace {

constexpr std::string_view kTarget = "quorbin::ipc";

}  // namespace

std::string cmd_app_version(native::App&) {
  // Built on the first call and kept for the life of the process, since the context includes the
  // embedded pages and the icon. If building it fails, the version from the build configuration is
  // kept instead, so the page still gets an answer.
  static const std::string version = [] {
    auto ctx = app_info::build_app_info();
    return ctx ? ctx->package.version.text() : std::string(build_config::kVersion);
  }();
  return version;
}

std::string cmd_restart_app(native::App& app) {
  ::setenv("DICTORA_RESTARTED", "1", 1);
  // The variable has to be set before this call: the re-executed process inherits the environment
  // as it stands at that moment.
  return app.restart();
}

tl::expected<bool, std::string> cmd_get_autolaunch(native::App&) {
  return native::LoginItem::for_current_user().is_enabled();
}

tl::expected<void, std::string> cmd_set_autolaunch(native::App&, bool enabled) {
  // Looked up afresh at each call, as in cmd_get_autolaunch, so no on/off state is cached here
  // that could drift from the login item itself.
  const auto item = native::LoginItem::for_current_user();
  return enabled ? item.enable() : item.disable();
}

void cmd_hotkeys_suspend(dictation::hotkey::Hotkeys& hotkeys, bool suspended) {
  // The current time goes along because the pause runs out by itself, counted from the latest
  // call.
  hotkeys.suspend(suspended, dictation::hotkey::now_ms());
}

void cmd_log(const std::string& message) {
  // The page's text travels as a field, while the log message stays the fixed word "frontend", so
  // page lines can be found whatever they contain.
  logging::warn(kTarget, "frontend", {logging::text("message", message)});
}

// clang-format off
commands::Rows command_rows(const Services& services) {
  using commands::Args;
  using commands::call;
  using commands::Mode;
  using native::App;
  using Account = std::shared_ptr<account::State>;
  using History = std::shared_ptr<history::History>;
  using SettingsStore = std::shared_ptr<settings::Store>;
  // In each row the values after the lambda in call must match its parameters in order and type;
  // the quoted names are the argument keys the page sends.
  return {
    {"cmd_log", Mode::Sync, [](Args& a) {
       return call([](const std::string& message) { cmd_log(message); }, a.text("message"));
     }},
    // Runs on the worker pool: a huge count over a large log answers tens of megabytes, and
    // reading and serialising them on the main thread would hold the window and every other
    // command.
    {"cmd_read_log", Mode::Async, [](Args& a) {
       return call([](std::optional<std::uint64_t> lines) { return cmd_read_log(lines); },
                   a.optional_usize("lines"));
     }},
    {"cmd_open_url", Mode::Sync, [](Args& a) {
       return call([](App& app, const std::string& url) { return cmd_open_url(app, url); },
                   a.app(), a.text("url"));
     }},
    // Key codes forwarded by the pages are decoded and dropped: never logged, never stored.
    {"cmd_window_key", Mode::Sync, [](Args& a) {
       return call([](const std::string&, bool) {}, a.text("code"), a.boolean("down"));
     }},
    {"cmd_hotkeys_suspend", Mode::Sync, [hotkeys = services.hotkeys](Args& a) {
       // Without hotkeys the command does nothing and still answers as a success, so the settings
       // page need not know whether they exist.
       return call([hotkeys](bool suspended) {
         if (hotkeys) cmd_hotkeys_suspend(*hotkeys, suspended);
       },
                   a.boolean("suspended"));
     }},
    {"cmd_open_settings_window", Mode::Sync, [](Args& a) {
       return call([](App& app) { return cmd_open_settings_window(app); }, a.app());
     }},
    {"cmd_open_history_window", Mode::Sync, [](Args& a) {
       return call([](App& app) { return cmd_open_history_window(app); }, a.app());
     }},
    {"cmd_fetch_latest_version", Mode::Async, [](Args& a) {
       // Async, because waiting for the release check on the main thread would hold up the window.
       return call([] { return cmd_fetch_latest_version(); });
     }},
    {"cmd_diagnostics", Mode::Sync, [account = services.account, history = services.history,
                                     settings = services.settings, meetings = services.meetings,
                                     session = services.backends](Args& a) {
      // The reference points at the row's own copy of the backends, which outlives this
      // synchronous call. The record therefore shows the backends as they were when the table was
      // built.
      return call([&session](const Account& acc, const History& h, const SettingsStore& s,
                             const std::shared_ptr<meetings::State>& m) -> native::Json {
        return to_json(cmd_diagnostics(*acc, *h, *s, *m, session));
      }, a.managed(account), a.managed(history), a.managed(settings), a.managed(meetings));
     }},
    {"cmd_app_version", Mode::Sync, [](Args& a) {
       return call([](App& app) { return cmd_app_version(app); }, a.app());
     }},
    // Answers only when the restart failed: a restarted process has no page to answer.
    {"cmd_restart_app", Mode::Sync, [](Args& a) {
       return call([](App& app) -> tl::expected<void, std::string> {
         // Any return means failure, so the text always becomes the error and the success side of
         // the result is never produced.
         return tl::unexpected(cmd_restart_app(app));
       }, a.app());
     }},
    {"cmd_get_autolaunch", Mode::Sync, [](Args& a) {
       return call([](App& app) { return cmd_get_autolaunch(app); }, a.app());
     }},
    {"cmd_set_autolaunch", Mode::Sync, [](Args& a) {
       return call([](App& app, bool enabled) { return cmd_set_autolaunch(app, enabled); }, a.app(),
                   a.boolean("enabled"));
     }},
    // The build is never a store build.
    {"cmd_store_build", Mode::Sync, [](Args& a) { return call([] { return cmd_store_build(); }); }},
  };
}
// clang-format on

}  // namespace shell
