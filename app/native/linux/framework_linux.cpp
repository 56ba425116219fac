// The application: GTK start-up, the main loop and its threads, events to every page, the
// clipboard and the restart.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/logging.h"
#include "native/framework.h"
#include "native/linux/framework_impl.h"
#include "native/linux/page_windows.h"

namespace native {
namespace {

// One std::function posted to the main loop.
gboolean run_task(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  try {
    (*task)();
  } catch (const std::exception& e) {
    logging::error(kFrameworkTarget, "main-thread task failed", {logging::text("e", e.what())});
  } catch (...) {
    logging::error(kFrameworkTarget, "main-thread task failed");
  }
  return G_SOURCE_REMOVE;
}
void delete_task(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

WindowRec* App::Impl::find(const std::string& label) {
  return windows ? windows->find(label) : nullptr;
}

GtkWindow* App::Impl::gtk_window(const std::string& label) {
  return windows ? windows->gtk_window(label) : nullptr;
}

void App::Impl::exit_requested(std::optional<int> code) {
  ExitRequestedHook hook;
  {
    std::lock_guard lock(hooks_mutex);
    hook = exit_hook;
  }
  if (hook && hook(code)) return;  // cancelled
  exit_code = code.value_or(0);
  if (loop) g_main_loop_quit(loop);
}

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  impl_->owner = this;
}

App::~App() {
  impl_->windows.reset();
  if (impl_->loop) g_main_loop_unref(impl_->loop);
  impl_->loop_gone = true;
}

tl::expected<std::unique_ptr<App>, std::string> App::create(int argc, char** argv) {
  // WebKit's memory-pressure monitor, started with the first web context, polls the system's
  // memory every few seconds for as long as the process lives, also with no window open. Our pages
  // are small and their web process ends with the last window, so it stays off. The variable is
  // set here, before GTK or any of our workers start a thread that could read the environment.
  ::setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", 0);
  install_glib_log_writer();
  int gtk_argc = argc;
  char** gtk_argv = argv;
  if (!gtk_init_check(&gtk_argc, &gtk_argv)) {
    return tl::unexpected(std::string("failed to initialise GTK: cannot open the display"));
  }
  auto impl = std::make_unique<Impl>();
  impl->main_thread = std::this_thread::get_id();
  for (int i = 0; i < argc; ++i) impl->args.emplace_back(argv[i] ? argv[i] : "");
  impl->loop = g_main_loop_new(nullptr, FALSE);

  auto app = std::unique_ptr<App>(new App(std::move(impl)));
  app->impl_->windows = std::make_unique<PageWindows>(*app->impl_);
  return app;
}

bool App::is_main_thread() const {
  return std::this_thread::get_id() == impl_->main_thread;
}

void App::assert_main_thread() const {
  if (!is_main_thread()) {
    std::fprintf(stderr, "GTK called off the main thread\n");
    std::abort();
  }
}

tl::expected<void, std::string> App::post_to_main(std::function<void()> task) {
  if (impl_->loop_gone) return tl::unexpected(std::string("event loop is gone"));
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)),
                  delete_task);
  return {};
}

tl::expected<void, std::string> App::run_on_main(std::function<void()> task) {
  if (is_main_thread()) {
    task();
    return {};
  }
  return post_to_main(std::move(task));
}

int App::run() {
  assert_main_thread();
  g_main_loop_run(impl_->loop);
  impl_->loop_gone = true;
  return impl_->exit_code;
}

void App::request_exit(int code) {
  run_on_main([impl = impl_.get(), code] { impl->exit_requested(code); });
}

void App::set_exit_requested_hook(ExitRequestedHook hook) {
  std::lock_guard lock(impl_->hooks_mutex);
  impl_->exit_hook = std::move(hook);
}

void App::set_asset_resolver(AssetResolver resolver) {
  impl_->assets = std::move(resolver);
}
void App::set_command_handler(CommandHandler handler) {
  impl_->commands = std::move(handler);
}
void App::set_permission_check(PermissionCheck check) {
  impl_->permissions = std::move(check);
}
void App::set_window_icon_png(std::string png) {
  impl_->icon_png = std::move(png);
}
WindowList& App::windows() {
  return *impl_->windows;
}

void App::emit(std::string name, Json payload) {
  EventObserver observer;
  {
    std::lock_guard lock(impl_->hooks_mutex);
    observer = impl_->event_observer;
  }
  if (observer) observer(name, payload);
  auto text = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
  run_on_main([impl = impl_.get(), name = std::move(name), text = std::move(text)] {
    impl->windows->deliver_all(name, text);
  });
}

void App::set_event_observer(EventObserver observer) {
  std::lock_guard lock(impl_->hooks_mutex);
  impl_->event_observer = std::move(observer);
}

tl::expected<void, std::string> App::set_clipboard_text(std::string text) {
  return run_on_main([text = std::move(text)] {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  });
}

void App::add_before_restart(std::function<void()> hook) {
  std::lock_guard lock(impl_->hooks_mutex);
  impl_->before_restart.push_back(std::move(hook));
}

std::string App::restart() {
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(impl_->hooks_mutex);
    hooks = impl_->before_restart;
  }
  for (auto& hook : hooks) hook();
  std::vector<char*> argv;
  for (auto& arg : impl_->args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // /proc/self/exe itself still names the file this process was loaded from, which an update has
  // replaced; its link text is the path, with " (deleted)" once the file was renamed over.
  std::string path(PATH_MAX, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n > 0) {
    path.resize(static_cast<std::size_t>(n));
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted) && ::access(path.c_str(), X_OK) != 0) {
      path.resize(path.size() - kDeleted.size());
    }
    execv(path.c_str(), argv.data());
  }
  execv("/proc/self/exe", argv.data());
  return std::string("failed to restart: ") + std::strerror(errno);
}

void App::allow_automation(Automation automation) {
  assert_main_thread();
  impl_->automation = std::move(automation);
  // The driver connects as soon as the process runs: the context listens from the start.
  (void)impl_->windows->start_context();  // a failure is logged; the driver then gets no window
}

const std::vector<std::string>& App::args() const {
  return impl_->args;
}
App::Impl& App::impl() {
  return *impl_;
}

bool pump_until(const std::function<bool()>& done, int max_iterations) {
  for (int i = 0; i < max_iterations && !done(); ++i) g_main_context_iteration(nullptr, TRUE);
  return done();
}

}  // namespace native
