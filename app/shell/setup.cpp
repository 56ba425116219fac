// The setup step: everything the application starts, in its fixed order, on the main thread
// once the framework is ready.
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include "commands/rows.h"
#include "core/fileio.h"
#include "core/jobs.h"
#include "core/logging.h"
#include "core/paths.h"
#include "core/quitting.h"
#include "dictation/permissions.h"
#include "meetings/detector.h"
#include "meetings/extension_link.h"
#include "meetings/recorder.h"
#include "meetings/unsaved.h"
#include "native/autostart.h"
#include "native/permissions.h"
#include "shell/install_ping.h"
#include "shell/page_commands.h"
#include "shell/services.h"
#include "shell/setup.h"
#include "shell/windows.h"

namespace shell {
namespace {

namespace fs = std::filesystem;

// Builds the shared state and connects it to the framework: its events go to every page.
Services build_services(native::App& app, const fs::path& settings_path) {
  Services services = make_services(settings_path);
  services.account->set_emitter([&app](std::string name, nlohmann::json payload) {
    app.emit(std::move(name), std::move(payload));
  });
  return services;
}

// Transcripts and the session live here: no other local user may read them. Older versions left
// the folders open to everyone, and a write cut short by a kill leaves its temporary file (the
// session's holds a refresh token); both are put right before anything reads the folder.
void secure_data_folder(const fs::path& data_dir) {
  const auto care = fileio::secure_private_tree(data_dir);
  if (care.folders_narrowed > 0 || care.temp_files_removed > 0) {
    logging::info(
        kTarget, "tidied the data folder",
        {logging::display("folders_narrowed", static_cast<long long>(care.folders_narrowed)),
         logging::display("temp_files_removed", static_cast<long long>(care.temp_files_removed))});
  }
  if (care.first_error) {
    logging::warn(kTarget, "could not tidy the data folder",
                  {logging::text("error", care.first_error->message)});
  }
}

// The legacy marker goes first; then the microphone prompt (when never decided) and the
// Accessibility prompt, which waits for the microphone answer or for the application to be active.
void check_permissions(native::App& app, const fs::path& config_dir,
                       std::shared_ptr<dictation::permissions::AxPrompt> ax_prompt) {
  dictation::permissions::clear_legacy_ax_marker(config_dir);
  const native::InputAccess access(
      [&app](std::function<void()> task) { (void)app.post_to_main(std::move(task)); });
  const auto mic = access.microphone();
  const bool trusted = access.trusted();
  auto prompt = [ax_prompt] { ax_prompt->when_ready(native::InputAccess()); };
  if (mic == dictation::permissions::MicAuth::NotDetermined) {
    access.request_microphone(trusted ? std::function<void()>() : prompt);
  } else if (!trusted) {
    access.run_when_active(prompt);
  }
  switch (mic) {
    case dictation::permissions::MicAuth::NotDetermined:
      logging::info(kTarget, "microphone: asking for consent (first run)");
      break;
    case dictation::permissions::MicAuth::Restricted:
    case dictation::permissions::MicAuth::Denied:
      logging::warn(kTarget, "microphone not available (not asking again)",
                    {logging::debug("other", dictation::permissions::debug_name(mic))});
      break;
    case dictation::permissions::MicAuth::Authorized:
      break;
  }
}

bool restarted_by_us() {
  return std::getenv(std::string(kRestartedVariable).c_str()) != nullptr;
}

// The login item: enabled by default on the first run, re-enabled on later runs only while the
// user keeps it on. Returns whether the marker of the first run existed.
bool register_login_item(const fs::path& config_dir) {
  const fs::path marker = config_dir / kAutostartMarker;
  std::error_code ec;
  const bool marker_existed = fs::status(marker, ec).type() != fs::file_type::not_found && !ec;
  const auto item = native::LoginItem::for_current_user();
  if (!marker_existed) {
    if (auto on = item.enable(); on) {
      (void)fileio::write_atomic(marker, "1");
    } else {
      logging::warn(kTarget, "failed to enable autostart by default; retrying next launch",
                    {logging::debug("e", on.error())});
    }
    return false;
  }
  if (auto enabled = item.is_enabled(); enabled && *enabled) (void)item.enable();
  return true;
}

tl::expected<std::unique_ptr<native::Tray>, std::string> build_tray(native::App& app,
                                                                    const app_info::AppInfo& ctx) {
  native::TraySpec spec;
  spec.icon_png = ctx.default_icon.png;
  spec.items = {{"history", "History"}, {"settings", "Settings"}, {"quit", "Quit"}};
  spec.on_menu = [&app](const std::string& id) { on_tray_menu(app, id); };
  // A tray host reports no plain click on the icon (a left click opens the menu); its one
  // click, the secondary activation, acts as the History item.
  spec.secondary_activate_item = "history";
  return native::Tray::create(app, std::move(spec));
}

// What the meeting-window detector and the extension bridge reach of the application.
meetings::Triggers meeting_triggers(native::App& app, const Services& services) {
  meetings::Triggers t;
  t.settings = services.settings;
  t.meetings_dir = [account = services.account] { return account->user_dir() / "meetings"; };
  const auto slots = services.meetings;
  const meetings::RecorderContext recorder{services.account, slots, services.settings};
  t.meeting_active = [slots] { return meetings::meeting_active(*slots); };
  t.start_meeting = [recorder] { return meetings::start_meeting_now(recorder, std::nullopt); };
  t.stop_meeting = [slots] { return meetings::stop_meeting_now(*slots); };
  t.add_captions = [slots](std::vector<meetings::extension_link::CaptionEvent> captions) {
    return meetings::add_captions(*slots, std::move(captions));
  };
  t.suggest = [slots](std::string title) {
    slots->suggestion.with([&](auto& slot) { slot = std::move(title); });
  };
  t.open_main_window = [&app] { (void)open_or_focus(app); };
  t.emit = [&app](std::string name, native::Json payload) {
    app.emit(std::move(name), std::move(payload));
  };
  t.bridge_port = [slots](std::optional<std::string> problem) {
    slots->bridge_problem.with([&](auto& slot) { slot = std::move(problem); });
  };
  return t;
}

// While a dictation records or types, or a meeting records, no window of ours takes the
// keyboard focus: it belongs to the window the text goes to, or to the call. The dictation is
// held weakly: the windows outlive it.
void guard_the_focus(native::App& app, const Services& services) {
  std::weak_ptr<dictation::Control> control = services.dictation;
  app.windows().set_focus_guard([control, slots = services.meetings] {
    const auto dictation = control.lock();
    return (dictation && dictation->busy()) || (slots && meetings::meeting_active(*slots));
  });
}

}  // namespace

Resources::~Resources() {
  stop_threads(*this);
}

void stop_threads(Resources& shell) {
  quitting::begin();
  shell.daily.reset();
  shell.pending_saves.reset();
  shell.bridge.reset();             // its retries, reader and workers, before what they call
  shell.detector = std::jthread();  // stops and joins the one it held
  if (shell.services.meetings) shell.services.meetings->recorders.stop();
  if (shell.push_to_talk_shortcut) shell.push_to_talk_shortcut->stop();
  if (shell.services.dictation) shell.services.dictation->stop();
  if (shell.services.hotkeys) shell.services.hotkeys->stop();
  // The threads above may still have queued work on it.
  jobs::shutdown();
  // Once nothing adds to the history any more: what history.json still refuses goes to the
  // fallback file, for the next start. Quitting from the tray must stay prompt and may have no
  // window to ask in, so it never asks.
  if (shell.services.history) (void)shell.services.history->save_or_set_aside();
  if (shell.services.session) (void)shell.services.session->retry_save();
  // Once no recorder runs: the meetings the folder refused go there too.
  (void)meetings::save_unsaved();
  (void)meetings::set_aside_unsaved(paths::unsaved_dirs());
  // Once nothing can type any more: the spare keys go back to the X server.
  if (shell.services.typer) shell.services.typer->stop();
}

tl::expected<void, std::string> setup_app(native::App& app, const app_info::AppInfo& ctx,
                                          Resources& shell) {
  const fs::path config_dir = paths::config_dir();
  if (config_dir.empty()) return tl::unexpected(std::string("no configuration directory"));
  if (auto made = fileio::create_private_dirs(config_dir); !made) {
    return tl::unexpected(made.error().message);
  }
  secure_data_folder(config_dir);

  shell.services = build_services(app, config_dir / kSettingsFile);
  check_permissions(app, config_dir, shell.services.ax_prompt);
  // GNOME asks with a dialog for each new typing session, which is then held for the process's
  // life: asked here once, not in the middle of the first dictation.
  if (shell.services.settings->read_or_default().type_into_focused_app) {
    (void)shell.services.typer->allow();
  }
  install_ping::note_install(config_dir);
  const bool marker_existed = register_login_item(config_dir);

  if (auto dictation = start_dictation(app, shell.services); !dictation) return dictation;
  shell.push_to_talk_shortcut = PushToTalkShortcut::start(app, shell.services);
  guard_the_focus(app, shell.services);
  const auto triggers = meeting_triggers(app, shell.services);
  shell.detector = meetings::detector::spawn(triggers, shell.services.backends.titles);
  shell.bridge = meetings::extension_link::spawn(triggers);
  shell.daily = std::make_unique<DailyJobs>(shell.services);
  shell.pending_saves =
      std::make_unique<PendingSaves>(app, shell.services.history, shell.services.session);

  auto tray = build_tray(app, ctx);
  if (!tray) return tl::unexpected(tray.error());
  shell.tray = std::move(*tray);
  // The window's page starts loading now, beside the rest of the setup; the window itself still
  // opens last.
  const bool opens = should_open_first_window(app.args(), restarted_by_us(), marker_existed);
  if (opens) app.windows().prepare(main_window_spec());

  // Every subsystem's page commands, on the state built above, before any page can call one.
  auto dispatcher = build_dispatcher(&app, shell.services);
  if (!dispatcher) return tl::unexpected(dispatcher.error());
  shell.dispatcher = std::move(*dispatcher);
  app.set_command_handler([&app, d = shell.dispatcher](const std::string& name,
                                                       const std::string& args,
                                                       native::Responder& responder) {
    return d->dispatch(app, name, args, responder);
  });

  if (opens) (void)open_at_start(app, started_at_login(app.args()));
  return {};
}

}  // namespace shell
