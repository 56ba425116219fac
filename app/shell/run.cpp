// The process from its first instruction to its last: logging, the framework and its services,
// the compiled-in context, the setup step and the event loop.
#include "shell/run.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "build_config.h"
#include "commands/window_labels.h"
#include "core/fileio.h"
#include "core/logging.h"
#include "core/paths.h"
#include "dictation/hotkey.h"
#include "native/framework.h"
#include "native/single_instance.h"
#include "shell/app_info.h"
#include "shell/hooks.h"
#include "shell/setup.h"
#include "shell/windows.h"

namespace shell {
namespace {

constexpr std::size_t kContextStackBytes = 8u * 1024u * 1024u;
constexpr int kContextFailureExit = 101;

void start_logging() {
  // The log and cache folders are this user's alone, also those that older versions left open;
  // WebKit's cache folder is made here, before WebKit makes its files in it.
  (void)fileio::create_private_dirs(paths::log_dir());
  (void)fileio::create_private_dirs(paths::cache_dir() / "webkit");
  const auto state = fileio::secure_private_tree(paths::log_dir().parent_path());
  const auto cache = fileio::secure_private_tree(paths::cache_dir());
  logging::init(paths::log_dir());
  logging::info(kTarget, "Dictora starting", {logging::text("version", build_config::kVersion)});
  for (const auto* care : {&state, &cache}) {
    if (care->first_error) {
      logging::warn(kTarget, "a private folder could not be narrowed",
                    {logging::text("error", care->first_error->message)});
    }
  }
}

[[noreturn]] void fail(int code, const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  logging::flush();
  std::_Exit(code);
}

// Builds the compiled-in context on a thread of its own with an 8 MiB stack and waits for it.
std::shared_ptr<const app_info::AppInfo> build_context() {
  struct Job {
    tl::expected<app_info::AppInfo, std::string> result = tl::unexpected(std::string());
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto& j = *static_cast<Job*>(p);
        try {
          j.result = app_info::build_app_info();
        } catch (const std::exception& e) {
          j.result = tl::unexpected(std::string(e.what()));
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    fail(kContextFailureExit,
         std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  }
  pthread_join(thread, nullptr);
  if (!job.result) {
    fail(kContextFailureExit,
         "the generated application context failed during its creation: " + job.result.error());
  }
  return std::make_shared<const app_info::AppInfo>(std::move(*job.result));
}

// Page serving, page permissions and the run events (the setup step installs the commands).
void wire_framework(native::App& app, std::shared_ptr<const app_info::AppInfo> ctx) {
  app.set_asset_resolver([ctx](const std::string& path) { return ctx->assets.serve(path); });
  app.set_permission_check([ctx](const std::string& label, bool local, const std::string& op) {
    return ctx->permissions.allows(label, local, op);
  });
  app.set_window_icon_png(ctx->default_icon.png);
  app.set_exit_requested_hook(on_app_event_exit_requested);
  serve_updater(app, *ctx);
}

// Chords sent by `dictora --chord` go into the hotkeys' tracker, as the key tap's do.
void take_desktop_chords(native::SingleInstance& guard,
                         std::shared_ptr<dictation::hotkey::Hotkeys> hotkeys) {
  guard.set_chord_handler([hotkeys = std::move(hotkeys)](const std::string& text) {
    const auto chord = dictation::hotkey::parse_desktop_chord(text);
    return chord && hotkeys && hotkeys->on_desktop_chord(*chord);
  });
}

}  // namespace

int send_chord(std::string_view chord) {
  switch (native::SingleInstance::send_chord(paths::data_dir(), std::string(paths::kIdentifier),
                                             std::string(chord))) {
    case native::ChordDelivery::Taken:
      return 0;
    case native::ChordDelivery::NotRunning:
      std::fputs("dictora: Dictora is not running; start it first\n", stderr);
      return 1;
    case native::ChordDelivery::Refused:
      break;
  }
  std::fputs("dictora: the running Dictora did not take the chord\n", stderr);
  return 1;
}

int run(int argc, char** argv) {
  start_logging();

  // The framework and, in their order, its services: single instance, shell open (the opener is
  // stateless), process (restart and exit belong to the application object), login item (built
  // where it is used) and dialogs (stateless).
  auto created = native::App::create(argc, argv);
  if (!created)
    fail(kContextFailureExit, "error while building the application: " + created.error());
  native::App& app = **created;

  std::vector<std::string> args(argv, argv + argc);
  auto instance = native::SingleInstance::acquire(
      paths::data_dir(), std::string(paths::kIdentifier), args,
      [&app](std::vector<std::string> a, std::string cwd) { on_second_launch(app, a, cwd); });
  if (!instance) fail(1, "error while building the application: " + instance.error());
  if ((*instance)->role() == native::SingleInstance::Role::Secondary) {
    logging::flush();
    return 0;
  }
  native::SingleInstance& guard = **instance;
  app.add_before_restart([&guard] {
    guard.release();
    logging::flush();
  });

  const auto ctx = build_context();
  wire_framework(app, ctx);

  hooks::allow_automation(app, args, *ctx);

  Resources shell;
  if (auto ok = setup_app(app, *ctx, shell); !ok) fail(1, "Failed to setup app: " + ok.error());
  take_desktop_chords(guard, shell.services.hotkeys);

  auto test_socket = hooks::start_test_socket(app, shell);

  const int code = app.run();
  test_socket.reset();
  stop_threads(shell);
  // Every thread of ours has ended; the libraries' own (GLib's, the web engine's, PulseAudio's)
  // have not, so the process ends without running static destructors under their feet.
  logging::flush();
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace shell
