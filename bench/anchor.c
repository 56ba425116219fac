/* The footprint anchor: the smallest GTK 3 + WebKitGTK 4.1 program that shows a page, measured
 * beside the application by bench/shell_bench.py. One window shows a one-line page served from a
 * custom scheme; the page's script posts one message once it runs. Driven by lines on stdin:
 * "open" makes the window again, "close" destroys it, "quit" ends. It answers on stdout with
 * "loaded <CLOCK_REALTIME ns>" when the page's message arrives and "closed" when the window is
 * gone. Built a second time without WebKit (ANCHOR_GTK_ONLY) as the plain GTK program that a
 * tray-only process is weighed against: it opens the display, prints "ready <ns>" and idles. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#ifndef ANCHOR_GTK_ONLY
#include <webkit2/webkit2.h>
#endif

static long long now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static void say(const char* what) {
  printf("%s %lld\n", what, now_ns());
  fflush(stdout);
}

#ifndef ANCHOR_GTK_ONLY
static const char kPage[] =
    "<!doctype html><p>anchor</p><script>webkit.messageHandlers.anchor.postMessage('up')</script>";
static GtkWidget* window;

static void on_scheme(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  GInputStream* in = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, NULL);
  webkit_uri_scheme_request_finish(request, in, sizeof kPage - 1, "text/html");
  g_object_unref(in);
}

static void on_message(WebKitUserContentManager* ucm, WebKitJavascriptResult* r, gpointer data) {
  (void)ucm, (void)r, (void)data;
  say("loaded");
}

static void on_destroy(GtkWidget* w, gpointer data) {
  (void)w, (void)data;
  window = NULL;
  say("closed");
}

static void open_window(void) {
  if (window) return;
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-received::anchor", G_CALLBACK(on_message), NULL);
  webkit_user_content_manager_register_script_message_handler(ucm, "anchor");
  GtkWidget* view = g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, NULL);
  g_object_unref(ucm);
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "anchor://page/");
  gtk_widget_show_all(window);
}
#endif

static gboolean on_stdin(GIOChannel* in, GIOCondition cond, gpointer data) {
  (void)cond, (void)data;
  gchar* line = NULL;
  if (g_io_channel_read_line(in, &line, NULL, NULL, NULL) != G_IO_STATUS_NORMAL) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  g_strstrip(line);
#ifndef ANCHOR_GTK_ONLY
  if (strcmp(line, "open") == 0) open_window();
  if (strcmp(line, "close") == 0 && window) gtk_widget_destroy(window);
#endif
  if (strcmp(line, "quit") == 0) gtk_main_quit();
  g_free(line);
  return G_SOURCE_CONTINUE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
#ifndef ANCHOR_GTK_ONLY
  webkit_web_context_register_uri_scheme(webkit_web_context_get_default(), "anchor", on_scheme,
                                         NULL, NULL);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(webkit_web_context_get_default()), "anchor");
  open_window();
#else
  say("ready");
#endif
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, G_IO_IN | G_IO_HUP, on_stdin, NULL);
  gtk_main();
  g_io_channel_unref(in);
  return 0;
}
