// Private to the framework layer: the GTK side of App, shared by the framework's files
// (framework_linux.cpp and its neighbours), tray_linux.cpp, dialogs_linux.cpp and the web module.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "native/framework.h"
#include "native/linux/gobject.h"
#include "native/window_list.h"

namespace native {

// The log target of the framework layer.
inline constexpr const char* kFrameworkTarget = "quorbin::framework";

struct WindowRec;
class PageWindows;

struct App::Impl {
  App* owner = nullptr;
  std::thread::id main_thread;
  std::vector<std::string> args;
  GMainLoop* loop = nullptr;
  std::atomic<bool> loop_gone{false};
  int exit_code = 0;

  std::unique_ptr<PageWindows> windows;
  std::string icon_png;

  std::mutex hooks_mutex;  // guards the hooks that other threads may read
  ExitRequestedHook exit_hook;
  EventObserver event_observer;
  std::vector<std::function<void()>> before_restart;

  std::optional<App::Automation> automation;  // set only by test builds' --automation

  AssetResolver assets;
  CommandHandler commands;
  PermissionCheck permissions;
  std::map<std::string, OperationHandler, std::less<>> operations;  // guarded by hooks_mutex
  // The message dialog open over each window label ("" for none); main thread only.
  std::map<std::string, GtkWidget*, std::less<>> open_messages;

  // Window by label, or null (main thread only).
  WindowRec* find(const std::string& label);
  GtkWindow* gtk_window(const std::string& label);
  void exit_requested(std::optional<int> code);
};

// Forwards GLib log messages of WARN and above into the logging pipeline (target "gtk"); once per
// process.
void install_glib_log_writer();

// Runs one of the framework's own operations ("plugin:<service>|<operation>") from the window
// labelled `label`; false, with `responder` untouched, when `op` is none of them.
bool run_framework_operation(App::Impl& app, const std::string& label, const std::string& op,
                             const std::string& args_text, Responder& responder);

// A framework operation for the window `label`: refused without its grant; then the operation
// set from above, else the framework's own. False when nobody serves it.
bool serve_operation(App::Impl& app, const std::string& label, const std::string& op,
                     const std::string& args_text, Responder& responder);

}  // namespace native
