// The application, its windows and web views, the dictora:// scheme, the page bridge and events.
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "build_config.h"
#include "core/jsonio.h"
#include "core/logging.h"
#include "core/paths.h"
#include "native/dialogs.h"
#include "native/framework.h"
#include "native/linux/framework_impl.h"
#include "native/window_list.h"

namespace native {
namespace {

constexpr const char* kTarget = "quorbin::framework";
constexpr const char* kHandlerName = "dictora";

// Defines window.__dictora in every page of our origin before any page script runs: invoke()
// sends one command over the script-message channel and resolves with its answer; dispatch() is
// the one entry point for events, and takes the payload as JSON text that it parses as data.
constexpr const char* kBridgeScript = R"JS((() => {
  'use strict';
  if (window.__dictora) return;
  const channel = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.dictora;
  const listeners = new Map();
  let nextId = 1;
  const invoke = (name, args) => {
    if (!channel) return Promise.reject('the native bridge is not available');
    let message;
    try {
      message = JSON.stringify({ cmd: String(name), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject('invalid args: ' + e);
    }
    return channel.postMessage(message).then((reply) => {
      const answer = JSON.parse(reply);
      if (Object.prototype.hasOwnProperty.call(answer, 'err')) throw answer.err;
      return answer.ok === undefined ? null : answer.ok;
    });
  };
  const listen = (name, handler) => {
    const id = nextId++;
    const key = String(name);
    if (!listeners.has(key)) listeners.set(key, new Map());
    listeners.get(key).set(id, handler);
    const unlisten = async () => { const m = listeners.get(key); if (m) m.delete(id); };
    return Promise.resolve(unlisten);
  };
  const deliver = (name, payload) => {
    for (const key of [name, '*']) {
      const m = listeners.get(key);
      if (!m) continue;
      for (const [id, handler] of Array.from(m.entries())) {
        try { handler({ event: name, id, payload }); } catch (e) { console.error(e); }
      }
    }
  };
  // Events that arrive before the page's own scripts have run wait for the load event, so a
  // page hears everything sent since it started loading, in order.
  let loaded = document.readyState === 'complete';
  const early = [];
  window.addEventListener('load', () => {
    // One more task, so that listeners registered after an await at start-up are in place.
    setTimeout(() => {
      loaded = true;
      for (const [name, payload] of early.splice(0)) deliver(name, payload);
    }, 0);
  }, { once: true });
  const dispatch = (name, payloadText) => {
    let payload;
    try { payload = JSON.parse(payloadText); } catch (e) { return false; }
    if (loaded) deliver(name, payload); else early.push([name, payload]);
    return true;
  };
  Object.defineProperty(window, '__dictora', {
    value: Object.freeze({ invoke, listen, dispatch }),
    writable: false, configurable: false, enumerable: false,
  });
})();)JS";

std::string page_prefix() {
  return std::string(kOrigin) + "/";
}

bool is_our_page(const char* uri) {
  if (!uri) return false;
  return std::string_view(uri).starts_with(page_prefix());
}

// A URI for the log: its query and fragment may carry tokens, so they are left out.
std::string without_query(const char* uri) {
  std::string_view u = uri ? uri : "";
  return std::string(u.substr(0, u.find_first_of("?#")));
}

// One std::function posted to the main loop.
gboolean run_task(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  try {
    (*task)();
  } catch (const std::exception& e) {
    logging::error(kTarget, "main-thread task failed", {logging::text("e", e.what())});
  } catch (...) {
    logging::error(kTarget, "main-thread task failed");
  }
  return G_SOURCE_REMOVE;
}
void delete_task(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

// --- GLib log messages into the logging pipeline --------------------------------------------

GLogWriterOutput glib_log_writer(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
  logging::Level ours;
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) {
    ours = logging::Level::Error;
  } else if (level & G_LOG_LEVEL_WARNING) {
    ours = logging::Level::Warn;
  } else {
    return G_LOG_WRITER_HANDLED;  // below WARN: dropped
  }
  if (!logging::enabled(ours, "gtk")) return G_LOG_WRITER_HANDLED;
  std::string message, domain;
  for (gsize i = 0; i < n; ++i) {
    if (!fields[i].value) continue;
    std::string_view key = fields[i].key;
    auto value = fields[i].length < 0
                     ? std::string(static_cast<const char*>(fields[i].value))
                     : std::string(static_cast<const char*>(fields[i].value), fields[i].length);
    if (key == "MESSAGE") message = std::move(value);
    if (key == "GLIB_DOMAIN") domain = std::move(value);
  }
  logging::write(ours, "gtk", message, {logging::text("domain", domain)});
  return G_LOG_WRITER_HANDLED;
}

void install_glib_log_writer() {
  static std::once_flag once;
  std::call_once(once, [] { g_log_set_writer_func(glib_log_writer, nullptr, nullptr); });
}

// --- the dictora:// scheme ------------------------------------------------------------------

void serve_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  AssetResponse res;
  if (!is_our_page(uri) || !impl->assets) {
    res = AssetResponse{404, "text/plain", "not found", {}};
  } else {
    const char* path = webkit_uri_scheme_request_get_path(request);
    res = impl->assets(path ? path : "/");
  }
  if (res.status != 200) {
    logging::debug_(kTarget, "asset not found", {logging::text("uri", without_query(uri))});
  }
  GBytesPtr bytes(g_bytes_new(res.body.data(), res.body.size()));
  GRef<GInputStream> stream =
      GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  GRef<WebKitURISchemeResponse> response = GRef<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(res.body.size())));
  webkit_uri_scheme_response_set_status(response.get(), res.status,
                                        res.status == 200 ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(response.get(), res.mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : res.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  soup_message_headers_replace(headers, "Content-Type", res.mime.c_str());
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

// --- Responder ------------------------------------------------------------------------------

struct Responder::State {
  std::mutex mutex;
  std::function<void(Answer)> deliver;
  bool done = false;
};

Responder::Responder(std::function<void(Answer)> deliver) : state_(std::make_shared<State>()) {
  state_->deliver = std::move(deliver);
}
Responder::Responder(Responder&&) noexcept = default;
Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    if (state_ && !answered()) err("command ended without an answer");
    state_ = std::move(other.state_);
  }
  return *this;
}
Responder::~Responder() {
  if (state_ && !answered()) err("command ended without an answer");
}
void Responder::ok(Json value) {
  finish(std::move(value));
}
void Responder::err(std::string text) {
  finish(tl::unexpected(std::move(text)));
}
void Responder::finish(Answer answer) {
  if (!state_) return;
  std::function<void(Answer)> deliver;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->done) return;
    state_->done = true;
    deliver = std::move(state_->deliver);
  }
  if (deliver) deliver(std::move(answer));
}
bool Responder::answered() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->done;
}

// --- windows --------------------------------------------------------------------------------

class GtkWindowList final : public WindowList {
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
  const std::vector<std::unique_ptr<WindowRec>>& all() const { return recs_; }

  // Delivers one event to one window now, or queues it until the page has loaded.
  void deliver(WindowRec& rec, const std::string& name, const std::string& payload) {
    if (!rec.ready) {
      rec.pending.emplace_back(name, payload);
      return;
    }
    call_dispatch(rec.view, name, payload);
  }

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
      logging::debug_(kTarget, "event delivery failed", {logging::text("e", error->message)});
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
    logging::warn(kTarget, "refused a new window from a page");
    return nullptr;
  }
  static gboolean on_script_message(WebKitUserContentManager* ucm, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data);
  static void on_destroy(GtkWidget* widget, gpointer data);

  App::Impl& app_;
  std::vector<std::unique_ptr<WindowRec>> recs_;
  std::function<void(const std::string&)> closed_hook_;
  bool closing_all_ = false;
};

tl::expected<void, std::string> GtkWindowList::create(const WindowSpec& spec) {
  app_.owner->assert_main_thread();
  if (spec.label.empty()) return tl::unexpected(std::string("a window needs a label"));
  if (find(spec.label))
    return tl::unexpected("a window labelled " + spec.label + " already exists");
  if (!spec.page.starts_with("/"))
    return tl::unexpected("not a page of the application: " + spec.page);

  auto rec = std::make_unique<WindowRec>();
  rec->label = spec.label;
  rec->ucm = webkit_user_content_manager_new();
  const std::string allow = page_prefix() + "*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(rec->ucm, script);
  webkit_user_script_unref(script);
  g_signal_connect(rec->ucm, "script-message-with-reply-received::dictora",
                   G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(rec->ucm, kHandlerName,
                                                                         nullptr);

  const gboolean automated = app_.automation.has_value();
  rec->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                           app_.pages_context(), "user-content-manager", rec->ucm,
                                           "is-controlled-by-automation", automated, nullptr));
  g_object_unref(rec->ucm);  // the view holds it now
  WebKitSettings* settings = webkit_web_view_get_settings(rec->view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, build_config::kTestHooks);
  g_signal_connect(rec->view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(rec->view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(rec->view, "permission-request", G_CALLBACK(on_permission_request), this);
  g_signal_connect(rec->view, "create", G_CALLBACK(on_create), this);
  // A driver ends its session by closing the view: the window closes as the user would close it.
  if (automated) g_signal_connect(rec->view, "close", G_CALLBACK(on_view_close), this);

  rec->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(rec->window), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(rec->window), spec.width, spec.height);
  gtk_widget_set_name(rec->window, spec.label.c_str());
  if (!app_.icon_png.empty()) {
    GBytesPtr bytes(g_bytes_new(app_.icon_png.data(), app_.icon_png.size()));
    GRef<GInputStream> in =
        GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    GdkPixbuf* icon = gdk_pixbuf_new_from_stream(in.get(), nullptr, nullptr);
    if (icon) {
      gtk_window_set_icon(GTK_WINDOW(rec->window), icon);
      g_object_unref(icon);
    }
  }
  gtk_container_add(GTK_CONTAINER(rec->window), GTK_WIDGET(rec->view));
  g_signal_connect(rec->window, "destroy", G_CALLBACK(on_destroy), this);

  WindowRec* raw = rec.get();
  recs_.push_back(std::move(rec));
  webkit_web_view_load_uri(raw->view, (std::string(kOrigin) + spec.page).c_str());
  gtk_widget_show_all(raw->window);
  gtk_window_present(GTK_WINDOW(raw->window));
  return {};
}

void GtkWindowList::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkWindowList*>(data);
  WindowRec* rec = self->find_view(view);
  if (!rec) return;
  if (event == WEBKIT_LOAD_STARTED) {
    rec->ready = false;
    ++rec->generation;
  } else if (event == WEBKIT_LOAD_FINISHED) {
    if (!is_our_page(webkit_web_view_get_uri(view))) return;
    rec->ready = true;
    auto pending = std::move(rec->pending);
    rec->pending.clear();
    for (const auto& [name, payload] : pending) call_dispatch(view, name, payload);
  }
}

gboolean GtkWindowList::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    logging::warn(kTarget, "refused a new window from a page");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    if (!is_our_page(uri)) {
      logging::warn(kTarget, "refused navigation away from the application's pages",
                    {logging::text("uri", without_query(uri))});
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;  // the default handling
}

void GtkWindowList::on_destroy(GtkWidget* widget, gpointer data) {
  auto* self = static_cast<GtkWindowList*>(data);
  std::string label;
  for (auto it = self->recs_.begin(); it != self->recs_.end(); ++it) {
    if ((*it)->window == widget) {
      label = (*it)->label;
      self->recs_.erase(it);
      break;
    }
  }
  if (label.empty() || self->closing_all_) return;
  logging::debug_(kTarget, "window closed", {logging::text("label", label)});
  if (self->closed_hook_) self->closed_hook_(label);
  if (self->recs_.empty()) self->app_.exit_requested(std::nullopt);
}

namespace {

struct PendingReply {
  WebKitScriptMessageReply* reply;
  GRef<JSCContext> context;  // the context the message came from, to build the answer in
  std::string label;
  std::uint64_t generation;
};

std::string reply_text(const Answer& answer) {
  Json out = Json::object();
  if (answer) {
    out["ok"] = *answer;
  } else {
    out["err"] = answer.error();
  }
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The framework's own operations that the pages call directly; false when `op` is none of them.
bool run_framework_operation(App::Impl& app, const std::string& label, const std::string& op,
                             const std::string& args_text, Responder& responder) {
  auto parsed = jsonio::parse_value(args_text);
  auto args = parsed && parsed->is_object() ? std::move(*parsed) : nlohmann::json::object();
  auto text = [&](const char* key, std::string fallback = {}) {
    return args.contains(key) && args[key].is_string() ? args[key].get<std::string>() : fallback;
  };
  if (op == "plugin:dialog|message") {
    MessageDialogSpec spec;
    spec.title = text("title");
    spec.message = text("message");
    auto kind = text("kind", "info");
    spec.kind = kind == "error"     ? MessageKind::Error
                : kind == "warning" ? MessageKind::Warning
                                    : MessageKind::Info;
    spec.ok_label = text("okLabel", "OK");
    if (args.contains("cancelLabel") && args["cancelLabel"].is_string()) {
      spec.cancel_label = args["cancelLabel"].get<std::string>();
    }
    spec.parent_label = label;
    auto shared = std::make_shared<Responder>(std::move(responder));
    show_message(*app.owner, std::move(spec),
                 [shared](std::string label) { shared->ok(std::move(label)); });
    return true;
  }
  if (op == "plugin:dialog|open") {
    FileOpenSpec spec;
    spec.title = text("title");
    spec.parent_label = label;
    if (args.contains("filters") && args["filters"].is_array()) {
      for (const auto& f : args["filters"]) {
        if (!f.is_object()) continue;
        FileFilter filter;
        if (f.contains("name") && f["name"].is_string()) filter.name = f["name"].get<std::string>();
        if (f.contains("extensions") && f["extensions"].is_array()) {
          for (const auto& e : f["extensions"]) {
            if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
          }
        }
        spec.filters.push_back(std::move(filter));
      }
    }
    auto flag = [&](const char* key) {
      return args.contains(key) && args[key].is_boolean() && args[key].get<bool>();
    };
    spec.multiple = flag("multiple");
    spec.directory = flag("directory");
    const bool multiple = spec.multiple;
    auto shared = std::make_shared<Responder>(std::move(responder));
    // One path (or null) for a single choice; a list of paths (or null) for several.
    open_file(*app.owner, std::move(spec), [shared, multiple](std::vector<std::string> paths) {
      if (paths.empty()) {
        shared->ok(nullptr);
      } else if (multiple) {
        shared->ok(Json(paths));
      } else {
        shared->ok(paths.front());
      }
    });
    return true;
  }
  // The self-updater's operations are not built yet.
  if (op == "plugin:updater|check" || op == "plugin:updater|download" ||
      op == "plugin:updater|install" || op == "plugin:updater|download_and_install") {
    responder.err("not available yet");
    return true;
  }
  if (op == "plugin:process|restart") {
    responder.err(app.owner->restart());
    return true;
  }
  if (op == "plugin:process|exit") {
    int code =
        args.contains("code") && args["code"].is_number_integer() ? args["code"].get<int>() : 0;
    responder.ok(nullptr);
    app.owner->request_exit(code);
    return true;
  }
  if (op == "plugin:window|outer_position") {
    auto pos = app.windows->outer_position(label);
    if (!pos) {
      responder.err(pos.error());
    } else {
      responder.ok({{"x", pos->first}, {"y", pos->second}});
    }
    return true;
  }
  if (op == "plugin:window|set_position") {
    if (!args.contains("x") || !args["x"].is_number() || !args.contains("y") ||
        !args["y"].is_number()) {
      responder.err("invalid args: expected numbers x and y");
      return true;
    }
    auto moved = app.windows->set_position(label, args["x"].get<int>(), args["y"].get<int>());
    if (moved) {
      responder.ok(nullptr);
    } else {
      responder.err(moved.error());
    }
    return true;
  }
  return false;
}

// A framework operation for the window `label`: refused without its grant; then the operation
// set from above, else the framework's own. False when nobody serves it.
bool serve_operation(App::Impl& app, const std::string& label, const std::string& op,
                     const std::string& args_text, Responder& responder) {
  if (!app.permissions || !app.permissions(label, true, op)) {
    logging::warn(kTarget, "refused a framework operation",
                  {logging::text("op", op), logging::text("window", label)});
    responder.err(op + " not allowed on window " + label);
    return true;
  }
  OperationHandler handler;
  {
    std::lock_guard lock(app.hooks_mutex);
    if (auto it = app.operations.find(op); it != app.operations.end()) handler = it->second;
  }
  if (handler) {
    handler(label, args_text, responder);
    return true;
  }
  return run_framework_operation(app, label, op, args_text, responder);
}

}  // namespace

gboolean GtkWindowList::on_script_message(WebKitUserContentManager* ucm, JSCValue* value,
                                          WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<GtkWindowList*>(data);
  App::Impl& app = self->app_;
  WindowRec* rec = self->find_ucm(ucm);
  if (!rec || !is_our_page(webkit_web_view_get_uri(rec->view))) {
    logging::warn(kTarget, "refused a command from a page outside the application");
    webkit_script_message_reply_return_error_message(reply, "not allowed");
    return TRUE;
  }
  std::string name, args_text = "{}";
  {
    GChars text(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
    const std::string_view raw = text ? std::string_view(text.get()) : std::string_view();
    const auto doc = jsonio::parse_document(raw);
    const auto& message = doc.value;
    if (doc.syntax || !message.is_object() || !message.contains("cmd") ||
        !message["cmd"].is_string()) {
      webkit_script_message_reply_return_error_message(reply, "malformed command message");
      return TRUE;
    }
    name = message["cmd"].get<std::string>();
    // The arguments go on exactly as the page wrote them: their decoders apply their own rules.
    if (auto args = jsonio::container_text(doc, raw, "args")) {
      args_text = std::string(*args);
    } else if (message.contains("args")) {
      args_text = message["args"].dump();
    }
  }

  // The reply is answered on the main thread, and only while the same page is still there.
  auto pending = std::make_shared<PendingReply>(PendingReply{
      webkit_script_message_reply_ref(reply),
      GRef<JSCContext>::retain(jsc_value_get_context(value)), rec->label, rec->generation});
  App* owner = app.owner;
  Responder responder([self, owner, pending](Answer answer) {
    auto text = std::make_shared<std::string>(reply_text(answer));
    auto complete = [self, owner, pending, text] {
      WindowRec* now = self->find(pending->label);
      if (now && now->generation == pending->generation) {
        // Answered as a string: the page parses it as JSON data.
        JSCValue* result = jsc_value_new_string(pending->context.get(), text->c_str());
        webkit_script_message_reply_return_value(pending->reply, result);
        g_object_unref(result);
      }
      webkit_script_message_reply_unref(pending->reply);
      pending->reply = nullptr;
    };
    if (owner->is_main_thread()) {
      complete();
    } else if (!owner->post_to_main(complete)) {
      // The loop is gone: nobody is left to answer.
    }
  });

  try {
    if (name.starts_with("plugin:") &&
        serve_operation(app, rec->label, name, args_text, responder)) {
      return TRUE;
    }
    bool recognised = app.commands && app.commands(name, args_text, responder);
    if (!recognised && !responder.answered()) responder.err("Command " + name + " not found");
  } catch (const std::exception& e) {
    if (!responder.answered()) responder.err(e.what());
  }
  return TRUE;
}

// --- App --------------------------------------------------------------------------------------

WindowRec* App::Impl::find(const std::string& label) {
  return windows ? windows->find(label) : nullptr;
}

GtkWindow* App::Impl::gtk_window(const std::string& label) {
  WindowRec* rec = find(label);
  return rec ? GTK_WINDOW(rec->window) : nullptr;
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

namespace {

// The driver asks for a browsing context: the window the application names, opened if need be.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  auto label = impl->automation->window_for_session();
  WindowRec* rec = label ? impl->find(*label) : nullptr;
  if (!rec) {
    logging::warn(kTarget, "no window for the automation session");
    return nullptr;
  }
  return rec->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(impl->automation->version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, impl->automation->name.c_str());
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), impl);
  logging::info(kTarget, "automation session started");
}

}  // namespace

WebKitWebContext* App::Impl::pages_context() {
  if (web_context) return web_context.get();
  // Made with the first window, so a start that opens none never loads the web engine.
  // Page storage lives with the application's data, its caches under the user's cache folder.
  const char* cache_home = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  std::string cache =
      cache_home && *cache_home ? cache_home : std::string(home ? home : ".") + "/.cache";
  cache += "/" + std::string(paths::kIdentifier) + "/webkit";
  const std::string data = (paths::data_dir() / "webkit").string();
  GRef<WebKitWebsiteDataManager> manager =
      GRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
          "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  web_context = GRef<WebKitWebContext>::adopt(
      webkit_web_context_new_with_website_data_manager(manager.get()));
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(kScheme).c_str());
  webkit_web_context_register_uri_scheme(web_context.get(), std::string(kScheme).c_str(),
                                         serve_scheme_request, this, nullptr);
  if (automation) {
    webkit_web_context_set_automation_allowed(web_context.get(), TRUE);
    g_signal_connect(web_context.get(), "automation-started", G_CALLBACK(on_automation_started),
                     this);
  }
  return web_context.get();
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
  app->impl_->windows = std::make_unique<GtkWindowList>(*app->impl_);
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
    for (const auto& rec : impl->windows->all()) impl->windows->deliver(*rec, name, text);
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

void App::set_operation(std::string name, OperationHandler handler) {
  std::lock_guard lock(impl_->hooks_mutex);
  impl_->operations[std::move(name)] = std::move(handler);
}

void App::call_operation(const std::string& label, const std::string& name,
                         const std::string& args_json, Responder& responder) {
  assert_main_thread();
  try {
    if (!serve_operation(*impl_, label, name, args_json, responder)) {
      responder.err("Command " + name + " not found");
    }
  } catch (const std::exception& e) {
    if (!responder.answered()) responder.err(e.what());
  }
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
  impl_->pages_context();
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
