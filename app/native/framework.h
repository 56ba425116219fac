// The desktop application framework on Linux: GTK 3 main loop, WebKitGTK web views serving the
// embedded pages under the dictora:// scheme, the page-command bridge and events to every page.
// Platform-neutral API; every GTK object lives behind the pimpl in framework_linux.cpp.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace native {

class WindowList;

// The custom scheme and origin of every page of the application.
inline constexpr std::string_view kScheme = "dictora";
inline constexpr std::string_view kOrigin = "dictora://localhost";

// Outcome of a page command: the JSON answer or an error text.
// Answers and event payloads keep their keys in the order they were built, as the pages read them.
using Json = nlohmann::ordered_json;
using Answer = tl::expected<Json, std::string>;

// The one answer to one page command. Move-only; the first ok()/err() wins, later calls do
// nothing. May be completed from any thread (a page answer is posted to the main thread); when the
// page is gone by then, the answer is dropped. Destroyed without an answer, it answers the error
// text "command ended without an answer".
class Responder {
 public:
  // `deliver` is called exactly once, on the completing thread, with the answer.
  explicit Responder(std::function<void(Answer)> deliver);
  Responder(Responder&&) noexcept;
  Responder& operator=(Responder&&) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void ok(Json value);
  void err(std::string text);
  void finish(Answer answer);
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Handles one page command: `args_json` is the JSON text of the arguments object the page passed
// (at least "{}"). Return true when the name is recognised and answer through `responder` (move it
// out to answer later, from any thread). Return false, leaving `responder` untouched, when the
// name is not recognised: the framework then answers "Command {name} not found".
// Called on the main thread.
using CommandHandler = std::function<bool(const std::string& name, const std::string& args_json,
                                          Responder& responder)>;

// One embedded asset as served to a web view.
struct AssetResponse {
  int status = 200;  // 200, or 404 when there is no such asset
  std::string mime;  // e.g. "text/html"
  std::string body;  // served (decompressed) bytes
  std::vector<std::pair<std::string, std::string>> headers;  // extra headers (e.g. the policy)
};
// Resolves a request path ("/history.html", already stripped of scheme and host and of any query).
// Called on the main thread for each request.
using AssetResolver = std::function<AssetResponse(const std::string& path)>;

// Decides a page's call of a framework-service operation ("plugin:<service>|<operation>") from the
// window labelled `label`; `local_page` is true for pages of our own scheme. Page commands
// (names not starting with "plugin:") never pass through it.
using PermissionCheck =
    std::function<bool(const std::string& label, bool local_page, const std::string& operation)>;

// The framework-service operations the framework serves ("plugin:dialog|message", ...), in the
// order of its table: the only ones worth allowing, since any other has no answer.
std::vector<std::string> framework_operations();

// A framework-service operation served from a layer above the framework (the self-updater's):
// called on the main thread with the calling window's label and the JSON text of the arguments
// object; answers through `responder` (move it out to answer later, from any thread).
using OperationHandler = std::function<void(const std::string& label, const std::string& args_json,
                                            Responder& responder)>;

// A request to end the event loop: `code` is set for an explicit request_exit(code) and empty
// when the last window closed. Return true to cancel the request (the loop keeps running).
using ExitRequestedHook = std::function<bool(std::optional<int> code)>;

// Observes every event handed to emit(), on the emitting thread, before delivery.
using EventObserver = std::function<void(const std::string& name, const Json& payload)>;

// The desktop application: one per process. Create it on the thread that will run the loop; that
// thread becomes the GTK main thread. Every method may be called from any thread unless it says
// "main thread only"; work that needs GTK is posted to the main thread.
class App {
 public:
  // Initialises GTK (gtk_init_check), records the main thread, forwards GLib log messages of
  // WARN and above into the logging pipeline (target "gtk"). The web engine starts with the first
  // window, with the dictora:// scheme registered as secure and CORS-enabled. Fails when no
  // display can be opened.
  static tl::expected<std::unique_ptr<App>, std::string> create(int argc, char** argv);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // --- threads and the loop ---------------------------------------------------------------
  bool is_main_thread() const;
  // Aborts with a log line when called off the main thread (guards every GTK call).
  void assert_main_thread() const;
  // Runs `task` on the main thread on a later turn of the loop (g_idle_add_full; safe from any
  // thread). Fails with "event loop is gone" once the loop has ended.
  tl::expected<void, std::string> post_to_main(std::function<void()> task);
  // Runs `task` at once when called on the main thread, else posts it.
  tl::expected<void, std::string> run_on_main(std::function<void()> task);
  // Runs the GTK main loop until an exit request is not cancelled; returns the exit code
  // (0 when the last window closed). Main thread only.
  int run();
  // Asks the loop to end with `code`; the exit-requested hook may cancel. From any thread.
  void request_exit(int code);
  void set_exit_requested_hook(ExitRequestedHook hook);

  // --- pages --------------------------------------------------------------------------------
  void set_asset_resolver(AssetResolver resolver);
  void set_command_handler(CommandHandler handler);
  void set_permission_check(PermissionCheck check);
  // The window icon (PNG bytes) given to every window created afterwards.
  void set_window_icon_png(std::string png);

  // Serves the framework operation `name` (one of framework_operations(), "plugin:updater|check")
  // with `handler`, after the permission check, in place of the framework's own answer.
  void set_operation(std::string name, OperationHandler handler);
  // Runs a framework operation exactly as the page of window `label` calling it: the permission
  // check, then the operation; an operation nobody serves answers "Command {name} not found".
  // Main thread only (the test socket's way to the operations).
  void call_operation(const std::string& label, const std::string& name,
                      const std::string& args_json, Responder& responder);

  // Windows looked up by label (main thread only; see window_list.h).
  WindowList& windows();

  // --- events ---------------------------------------------------------------------------------
  // Sends one event to every page: delivered as window.__dictora.dispatch(name, payload) with the
  // payload passed as serialised JSON data, never as code. Events for a page still loading are
  // queued per window and delivered in order once it has loaded. From any thread.
  void emit(std::string name, Json payload);
  void set_event_observer(EventObserver observer);

  // --- process ------------------------------------------------------------------------------
  // Sets the plain text of the desktop clipboard (CLIPBOARD selection). Posts to the main thread
  // when called elsewhere; the store is kept until another application takes the clipboard.
  tl::expected<void, std::string> set_clipboard_text(std::string text);
  // Hook run right before a restart re-executes the process (release locks, flush logs).
  void add_before_restart(std::function<void()> hook);
  // Re-executes the program's file in place with the original argv and the current environment:
  // the file now at the path the process was started from, so a program replaced meanwhile (an
  // installed update) starts as its new version. Returns only on failure, with the error text.
  std::string restart();

  // The argv the application was created with.
  const std::vector<std::string>& args() const;

  // --- automation (test builds) -----------------------------------------------------------
  // Lets WebKitWebDriver drive the pages: every web view created afterwards is controlled by
  // automation, and a driver's session gets the window that `window_for_session` names (it may
  // open it first; nullopt refuses the session). Call before the first window. Release builds
  // never call it.
  struct Automation {
    std::string name;     // the application name the driver sees
    std::string version;  // "major.minor.micro"
    std::function<std::optional<std::string>()> window_for_session;
  };
  void allow_automation(Automation automation);

  struct Impl;
  Impl& impl();  // for the other parts of the framework layer (tray, dialogs); not for callers

 private:
  explicit App(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Pumps the default GLib main context until `done()` is true or `max_iterations` blocking
// iterations have run; returns done(). For tests and start-up code that needs delivery in order.
bool pump_until(const std::function<bool()>& done, int max_iterations = 100000);

}  // namespace native
