// Private to the web module: the windows of the application, each with its web view.
#pragma once

#include <webkit2/webkit2.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/logging.h"
#include "native/linux/framework_impl.h"
#include "native/linux/web_module.h"

namespace native {

// The web windows' seams that a test build fills differently: native/linux/test_hooks.cpp there,
// native/linux/release_hooks.cpp in a release.
namespace web_hooks {
inline constexpr guint kWindowGraceMs = 3 * 60 * 1000;
inline constexpr guint kLongestGraceMs = 24 * 60 * 60 * 1000;
// How long a closed window keeps its page: a reopen within it shows the page as it was, at once.
// kWindowGraceMs; test builds read it from DICTORA_TEST_WINDOW_GRACE_MS (0 closes for good at
// once).
guint window_grace_ms();
// Whether the pages offer the web inspector: only a test build's do.
bool developer_extras();
}  // namespace web_hooks

// A source id of the default main context, removed when its owner goes.
class TimeoutSource {
 public:
  TimeoutSource() = default;
  TimeoutSource(const TimeoutSource&) = delete;
  TimeoutSource& operator=(const TimeoutSource&) = delete;
  ~TimeoutSource() { reset(); }
  void reset(guint id = 0) {
    if (id_) g_source_remove(id_);
    id_ = id;
  }
  // The source ran to its end (its callback returned G_SOURCE_REMOVE): nothing left to remove.
  void fired() { id_ = 0; }

 private:
  guint id_ = 0;
};

// One window and its web view. A closed window may stay parked for a grace period: hidden, its
// page kept, so that reopening it within the grace shows the page at once. A parked window counts
// as closed for every lookup by label; events still reach its page.
struct WindowRec {
  std::string label;
  std::string page;               // the path it was created with
  GtkWidget* window = nullptr;    // owned by GTK until destroyed
  WebKitWebView* view = nullptr;  // child of window
  WebKitUserContentManager* ucm = nullptr;
  bool ready = false;                                       // the page has finished loading
  std::deque<std::pair<std::string, std::string>> pending;  // (name, payload JSON) while loading
  std::uint64_t generation = 0;                             // changes on every page load start
  bool parked = false;      // closed, kept hidden until `grace` ends or it is reopened
  bool never_park = false;  // its close destroys it at once (a driver ending its session)
  TimeoutSource grace;      // ends the parked window
};

class GtkWindowList final : public WebWindows {
 public:
  explicit GtkWindowList(App::Impl& app) : app_(app) {}
  ~GtkWindowList() override {
    closing_all_ = true;
    drop_prepared(std::move(prepared_));
    // Taken out first: each destroy signal looks the window up in recs_.
    auto recs = std::move(recs_);
    recs_.clear();
    for (auto& rec : recs) {
      rec->grace.reset();
      if (rec->window) gtk_widget_destroy(rec->window);
    }
  }

  tl::expected<void, std::string> create(const WindowSpec& spec) override;
  void prepare(const WindowSpec& spec) override;
  bool exists(const std::string& label) const override { return find(label) != nullptr; }
  bool present(const std::string& label) override {
    app_.owner->assert_main_thread();
    auto* rec = find(label);
    if (!rec) return false;
    GdkWindow* gdk = gtk_widget_get_window(rec->window);
    bool minimised = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
    if (gtk_widget_get_visible(rec->window) && !minimised) {
      gtk_window_present(GTK_WINDOW(rec->window));
    }
    return true;
  }
  bool unminimize(const std::string& label) override {
    return with_window(label, [](GtkWidget* w) { gtk_window_deiconify(GTK_WINDOW(w)); });
  }
  bool show(const std::string& label) override {
    return with_window(label, [](GtkWidget* w) { gtk_widget_show(w); });
  }
  bool hide(const std::string& label) override {
    return with_window(label, [](GtkWidget* w) { gtk_widget_hide(w); });
  }
  bool focus(const std::string& label) override {
    return with_window(label, [](GtkWidget* w) { gtk_window_present(GTK_WINDOW(w)); });
  }
  bool close(const std::string& label) override {
    app_.owner->assert_main_thread();
    auto* rec = find(label);
    if (!rec) return false;
    // As the user would: the delete-event handlers run first, then the window goes away.
    gtk_window_close(GTK_WINDOW(rec->window));
    return true;
  }
  std::vector<std::string> labels() const override {
    app_.owner->assert_main_thread();
    std::vector<std::string> out;
    for (const auto& rec : recs_) {
      if (!rec->parked) out.push_back(rec->label);
    }
    return out;
  }
  tl::expected<std::pair<int, int>, std::string> outer_position(
      const std::string& label) const override {
    auto* rec = find(label);
    if (!rec) return tl::unexpected("window not found: " + label);
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(rec->window), &x, &y);
    int scale = gtk_widget_get_scale_factor(rec->window);
    return std::pair{x * scale, y * scale};
  }
  tl::expected<void, std::string> set_position(const std::string& label, int x, int y) override {
    auto* rec = find(label);
    if (!rec) return tl::unexpected("window not found: " + label);
    int scale = std::max(1, gtk_widget_get_scale_factor(rec->window));
    gtk_window_move(GTK_WINDOW(rec->window), x / scale, y / scale);
    return {};
  }
  std::string uri(const std::string& label) const override {
    auto* rec = find(label);
    if (!rec) return {};
    const char* u = webkit_web_view_get_uri(rec->view);
    return u ? u : "";
  }
  bool page_ready(const std::string& label) const override {
    auto* rec = find(label);
    return rec && rec->ready;
  }
  void set_closed_hook(std::function<void(const std::string&)> hook) override {
    closed_hook_ = std::move(hook);
  }

  // Every lookup, and so every window operation, belongs to the main thread. A parked window is
  // not found: it is closed as far as anyone asking by label can tell.
  WindowRec* find(const std::string& label) const {
    WindowRec* rec = find_any(label);
    return rec && !rec->parked ? rec : nullptr;
  }
  WindowRec* find_any(const std::string& label) const {
    app_.owner->assert_main_thread();
    for (const auto& rec : recs_) {
      if (rec->label == label) return rec.get();
    }
    return nullptr;
  }
  // Runs `op` on the window's widget; false when there is no such window.
  template <class Op>
  bool with_window(const std::string& label, Op op) {
    auto* rec = find(label);
    if (!rec) return false;
    op(rec->window);
    return true;
  }
  // Also the prepared page, which has no window yet.
  WindowRec* find_view(WebKitWebView* view) const {
    if (prepared_ && prepared_->view == view) return prepared_.get();
    for (const auto& rec : recs_) {
      if (rec->view == view) return rec.get();
    }
    return nullptr;
  }
  WindowRec* find_ucm(WebKitUserContentManager* ucm) const {
    if (prepared_ && prepared_->ucm == ucm) return prepared_.get();
    for (const auto& rec : recs_) {
      if (rec->ucm == ucm) return rec.get();
    }
    return nullptr;
  }
  WindowRec* find_rec(const std::string& label) const override { return find(label); }
  GtkWindow* gtk_window(const std::string& label) const override {
    WindowRec* rec = find(label);
    return rec ? GTK_WINDOW(rec->window) : nullptr;
  }
  void deliver_all(const std::string& name, const std::string& payload) override {
    for (const auto& rec : recs_) deliver(*rec, name, payload);
  }
  void start_context() override { pages_context(); }
  const App::Automation& automation() const { return *app_.automation; }

  // Delivers one event to one window now, or queues it until the page has loaded.
  void deliver(WindowRec& rec, const std::string& name, const std::string& payload) {
    if (!rec.ready) {
      rec.pending.emplace_back(name, payload);
      return;
    }
    call_dispatch(rec.view, name, payload);
  }

  // The web context of every page, with the dictora:// scheme registered.
  WebKitWebContext* pages_context();
  // Drops the web context once no window is left, which ends the web and network processes
  // (kept while automation is allowed: the driver's connection lives on it).
  void release_pages_context();

 private:
  static void call_dispatch(WebKitWebView* view, const std::string& name,
                            const std::string& payload) {
    // The payload travels as a string argument and is parsed as JSON inside the page: it is
    // never part of the script's source text.
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "name", "s", name.c_str());
    g_variant_dict_insert(&dict, "payload", "s", payload.c_str());
    GVariant* args = g_variant_dict_end(&dict);
    webkit_web_view_call_async_javascript_function(
        view, "return window.__dictora ? window.__dictora.dispatch(name, payload) : false;", -1,
        args, nullptr, nullptr, nullptr, on_dispatch_done, nullptr);
  }
  static void on_dispatch_done(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &error);
    if (error) {
      logging::debug_(kFrameworkTarget, "event delivery failed",
                      {logging::text("e", error->message)});
      g_error_free(error);
    }
    if (value) g_object_unref(value);
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                        gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  static void on_view_close(WebKitWebView* view, gpointer data) {
    auto* self = static_cast<GtkWindowList*>(data);
    WindowRec* rec = self->find_view(view);
    if (!rec) return;
    rec->never_park = true;  // the driver's next session starts on a fresh page, as before
    gtk_window_close(GTK_WINDOW(rec->window));
  }
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    logging::warn(kFrameworkTarget, "refused a new window from a page");
    return nullptr;
  }
  static gboolean on_script_message(WebKitUserContentManager* ucm, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data);
  static void on_destroy(GtkWidget* widget, gpointer data);
  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data);
  static gboolean on_grace_end(gpointer data);
  static void on_painted_again(GdkFrameClock* clock, gpointer data);

  WindowRec* find_window(GtkWidget* widget) const {
    for (const auto& rec : recs_) {
      if (rec->window == widget) return rec.get();
    }
    return nullptr;
  }
  bool any_shown() const {
    return std::any_of(recs_.begin(), recs_.end(), [](const auto& r) { return !r->parked; });
  }
  // Hides a closed window and keeps its page for the grace period; false when it is not kept.
  bool park(WindowRec& rec);
  // Shows a parked window again as a new window of `spec` would open; false when its page differs.
  bool unpark(WindowRec& rec, const WindowSpec& spec);
  // What a window's close means for the process: the closed hook and, with no window left on
  // screen, the exit request (which the application may cancel).
  void after_close(const std::string& label);
  // The web view of `spec` with its page loading, not yet in a window.
  std::unique_ptr<WindowRec> make_page(const WindowSpec& spec);
  // Puts the page in a window of its own and shows it.
  void show_page(std::unique_ptr<WindowRec> rec, const WindowSpec& spec);
  static void drop_prepared(std::unique_ptr<WindowRec> rec);

  App::Impl& app_;
  GRef<WebKitWebContext> web_context_;  // made by pages_context() with the first window
  std::vector<std::unique_ptr<WindowRec>> recs_;
  std::unique_ptr<WindowRec> prepared_;  // made ahead of the create() that shows it
  std::function<void(const std::string&)> closed_hook_;
  bool closing_all_ = false;
};

}  // namespace native
