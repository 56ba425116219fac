// Creating a window with its web view, and the web view's load, navigation and destroy signals.
#include <glob.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core/jobs.h"
#include "core/logging.h"
#include "native/linux/gtk_window_list.h"
#include "native/linux/page_script.h"

namespace native {
namespace {

// Whether the machine offers a GPU render node to this user. Without one, accelerated compositing
// runs on the CPU through Mesa's software rasteriser: slower and heavier than WebKit's own
// non-composited painting.
bool has_render_node() {
  static const bool found = [] {
    glob_t nodes{};
    const bool any = ::glob("/dev/dri/renderD*", 0, nullptr, &nodes) == 0 && nodes.gl_pathc > 0 &&
                     ::access(nodes.gl_pathv[0], R_OK | W_OK) == 0;
    ::globfree(&nodes);
    return any;
  }();
  return found;
}

// Shows `window` and its children as `mapping` asks. Without focus on map GDK gives an X11 window
// a user time of 0, which tells the window manager not to focus it; a window iconified before it
// maps starts minimised.
void map_window(GtkWindow* window, WindowSpec::Mapping mapping) {
  const bool focused = mapping == WindowSpec::Mapping::Focused;
  gtk_window_set_focus_on_map(window, focused);
  if (mapping == WindowSpec::Mapping::Minimized) {
    gtk_window_iconify(window);
  } else {
    gtk_window_deiconify(window);
  }
  gtk_widget_show_all(GTK_WIDGET(window));
  if (focused) gtk_window_present(window);
}

}  // namespace

tl::expected<void, std::string> GtkWindowList::create(const WindowSpec& spec) {
  app_.owner->assert_main_thread();
  if (spec.label.empty()) return tl::unexpected(std::string("a window needs a label"));
  if (find(spec.label))
    return tl::unexpected("a window labelled " + spec.label + " already exists");
  if (!spec.page.starts_with("/"))
    return tl::unexpected("not a page of the application: " + spec.page);
  if (WindowRec* parked = find_any(spec.label)) {
    if (unpark(*parked, spec)) return {};
    gtk_widget_destroy(parked->window);  // kept for another page: it goes, a new one opens
  }
  std::unique_ptr<WindowRec> rec = std::move(prepared_);
  if (!rec || rec->label != spec.label || rec->page != spec.page) {
    drop_prepared(std::move(rec));
    rec = make_page(spec);
  }
  show_page(std::move(rec), spec);
  return {};
}

void GtkWindowList::prepare(const WindowSpec& spec) {
  app_.owner->assert_main_thread();
  if (prepared_ || find_any(spec.label) || !spec.page.starts_with("/")) return;
  prepared_ = make_page(spec);
}

void GtkWindowList::drop_prepared(std::unique_ptr<WindowRec> rec) {
  if (!rec) return;
  GtkWidget* view = GTK_WIDGET(rec->view);
  gtk_widget_destroy(view);
  g_object_unref(view);  // the reference prepare() kept while the view had no window
}

std::unique_ptr<WindowRec> GtkWindowList::make_page(const WindowSpec& spec) {
  auto rec = std::make_unique<WindowRec>();
  rec->label = spec.label;
  rec->page = spec.page;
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
  WebKitWebContext* context = pages_context();
  logging::debug_(kFrameworkTarget, "web context ready");
  rec->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                           "user-content-manager", rec->ucm,
                                           "is-controlled-by-automation", automated, nullptr));
  g_object_ref_sink(rec->view);  // ours until a window holds it
  g_object_unref(rec->ucm);      // the view holds it now
  WebKitSettings* settings = webkit_web_view_get_settings(rec->view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, web_hooks::developer_extras());
  // Not under an automation driver: its screenshots and other waits for "the next presented
  // frame" only return once the page repaints, and non-composited painting presents nothing while
  // the page is still, so a screenshot of a still page would wait forever. What users see is the
  // same in both modes.
  if (!has_render_node() && !automated) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  g_signal_connect(rec->view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(rec->view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(rec->view, "permission-request", G_CALLBACK(on_permission_request), this);
  g_signal_connect(rec->view, "create", G_CALLBACK(on_create), this);
  // A driver ends its session by closing the view: the window closes as the user would close it.
  if (automated) g_signal_connect(rec->view, "close", G_CALLBACK(on_view_close), this);
  webkit_web_view_load_uri(rec->view, (std::string(kOrigin) + spec.page).c_str());
  logging::debug_(kFrameworkTarget, "web view made");
  return rec;
}

void GtkWindowList::show_page(std::unique_ptr<WindowRec> rec, const WindowSpec& spec) {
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
  g_object_unref(rec->view);  // the window holds it now
  g_signal_connect(rec->window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(rec->window, "destroy", G_CALLBACK(on_destroy), this);

  WindowRec* raw = rec.get();
  recs_.push_back(std::move(rec));
  map_window(GTK_WINDOW(raw->window), spec.mapping);
  logging::debug_(kFrameworkTarget, "window shown");
}

void GtkWindowList::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkWindowList*>(data);
  WindowRec* rec = self->find_view(view);
  if (!rec) return;
  static constexpr const char* kEvents[] = {"started", "redirected", "committed", "finished"};
  logging::debug_(kFrameworkTarget, "page load",
                  {logging::text("label", rec->label),
                   logging::text("event", kEvents[std::min<int>(event, 3)])});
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
    logging::warn(kFrameworkTarget, "refused a new window from a page");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    if (!is_our_page(uri)) {
      logging::warn(kFrameworkTarget, "refused navigation away from the application's pages",
                    {logging::text("uri", without_query(uri))});
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;  // the default handling
}

void GtkWindowList::on_destroy(GtkWidget* widget, gpointer data) {
  auto* self = static_cast<GtkWindowList*>(data);
  WindowRec* rec = self->find_window(widget);
  if (!rec) return;
  const std::string label = rec->label;
  const bool was_parked = rec->parked;
  std::erase_if(self->recs_, [rec](const auto& r) { return r.get() == rec; });
  if (self->closing_all_) return;
  // Nothing holds a page now: the web processes end and what they held is given back; the next
  // window starts them again.
  if (self->recs_.empty()) self->release_pages_context();
  if (!was_parked) self->after_close(label);
  if (self->recs_.empty() && !self->prepared_) give_back_web_memory();
}

void GtkWindowList::after_close(const std::string& label) {
  logging::debug_(kFrameworkTarget, "window closed", {logging::text("label", label)});
  if (closed_hook_) closed_hook_(label);
  if (!any_shown()) {
    jobs::give_back_memory();
    app_.exit_requested(std::nullopt);
  }
}

gboolean GtkWindowList::on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkWindowList*>(data);
  WindowRec* rec = self->find_window(widget);
  return rec && self->park(*rec) ? TRUE : FALSE;  // FALSE: the default handling destroys it
}

bool GtkWindowList::park(WindowRec& rec) {
  const guint grace = web_hooks::window_grace_ms();
  if (closing_all_ || rec.never_park || rec.parked || grace == 0) return false;
  rec.parked = true;
  gtk_widget_hide(rec.window);
  rec.grace.reset(g_timeout_add(grace, on_grace_end, &rec));
  after_close(rec.label);
  return true;
}

gboolean GtkWindowList::on_grace_end(gpointer data) {
  auto* rec = static_cast<WindowRec*>(data);
  rec->grace.fired();
  logging::debug_(kFrameworkTarget, "closed window let go", {logging::text("label", rec->label)});
  gtk_widget_destroy(rec->window);  // on_destroy drops the record, and with it this source
  return G_SOURCE_REMOVE;
}

bool GtkWindowList::unpark(WindowRec& rec, const WindowSpec& spec) {
  if (rec.page != spec.page) return false;
  rec.grace.reset();
  rec.parked = false;
  // As a new window of the same description would open: its title and size, not maximised.
  GtkWindow* window = GTK_WINDOW(rec.window);
  gtk_window_set_title(window, spec.title.c_str());
  gtk_window_unmaximize(window);
  gtk_window_unfullscreen(window);
  gtk_window_resize(window, spec.width, spec.height);
  gtk_widget_realize(rec.window);
  if (GdkFrameClock* clock = gtk_widget_get_frame_clock(rec.window)) {
    g_signal_connect_object(clock, "after-paint", G_CALLBACK(on_painted_again), rec.window,
                            static_cast<GConnectFlags>(0));
  }
  map_window(window, spec.mapping);
  return true;
}

void GtkWindowList::on_painted_again(GdkFrameClock* clock, gpointer data) {
  g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(on_painted_again), data);
  logging::debug_(kFrameworkTarget, "window shown again",
                  {logging::text("label", gtk_widget_get_name(GTK_WIDGET(data)))});
}

}  // namespace native

// The module's entry point (web_module.h), the one symbol it offers.
extern "C" __attribute__((visibility("default"))) native::WebWindows* dictora_web_windows(
    native::App::Impl& app) {
  return std::make_unique<native::GtkWindowList>(app).release();
}
