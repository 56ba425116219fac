// Private to the framework layer: the GTK side of App, shared by the framework's files
// (framework_linux.cpp and its neighbours), tray_linux.cpp and dialogs_linux.cpp.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "native/framework.h"
#include "native/linux/gobject.h"
#include "native/window_list.h"

namespace native {

// The log target of the framework layer.
inline constexpr const char* kFrameworkTarget = "quorbin::framework";

// One open window and its web view.
struct WindowRec {
  std::string label;
  GtkWidget* window = nullptr;    // owned by GTK until destroyed
  WebKitWebView* view = nullptr;  // child of window
  WebKitUserContentManager* ucm = nullptr;
  bool ready = false;                                       // the page has finished loading
  std::deque<std::pair<std::string, std::string>> pending;  // (name, payload JSON) while loading
  std::uint64_t generation = 0;                             // changes on every page load start
};

class GtkWindowList;

struct App::Impl {
  App* owner = nullptr;
  std::thread::id main_thread;
  std::vector<std::string> args;
  GMainLoop* loop = nullptr;
  std::atomic<bool> loop_gone{false};
  int exit_code = 0;

  GRef<WebKitWebContext> web_context;  // made by pages_context() with the first window
  std::unique_ptr<GtkWindowList> windows;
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

  // Window by label, or null (main thread only).
  WindowRec* find(const std::string& label);
  GtkWindow* gtk_window(const std::string& label);
  void exit_requested(std::optional<int> code);
  // The web context of every page, with the dictora:// scheme registered.
  WebKitWebContext* pages_context();
  // Drops the web context once no window is left, which ends the web and network processes
  // (kept while automation is allowed: the driver's connection lives on it).
  void release_pages_context();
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
