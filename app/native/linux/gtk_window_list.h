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

class GtkWindowList final : public WebWindows {
 public:
  explicit GtkWindowList(App::Impl& app) : app_(app) {}
  ~GtkWindowList() override {
    closing_all_ = true;
    for (auto& rec : recs_) {
      if (rec->window) gtk_widget_destroy(rec->window);
    }
  }

  tl::expected<void, std::string> create(const WindowSpec& spec) override;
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
    for (const auto& rec : recs_) out.push_back(rec->label);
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

  // Every lookup, and so every window operation, belongs to the main thread.
  WindowRec* find(const std::string& label) const {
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
  WindowRec* find_view(WebKitWebView* view) const {
    for (const auto& rec : recs_) {
      if (rec->view == view) return rec.get();
    }
    return nullptr;
  }
  WindowRec* find_ucm(WebKitUserContentManager* ucm) const {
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
    if (WindowRec* rec = self->find_view(view)) gtk_window_close(GTK_WINDOW(rec->window));
  }
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    logging::warn(kFrameworkTarget, "refused a new window from a page");
    return nullptr;
  }
  static gboolean on_script_message(WebKitUserContentManager* ucm, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data);
  static void on_destroy(GtkWidget* widget, gpointer data);

  App::Impl& app_;
  GRef<WebKitWebContext> web_context_;  // made by pages_context() with the first window
  std::vector<std::unique_ptr<WindowRec>> recs_;
  std::function<void(const std::string&)> closed_hook_;
  bool closing_all_ = false;
};

}  // namespace native
