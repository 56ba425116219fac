// The web context of every page: the dictora:// scheme answered from the application's assets,
// and, in test builds started with --automation, the WebKit automation session.
#include <gio/gio.h>
#include <libsoup/soup.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/logging.h"
#include "core/paths.h"
#include "native/linux/gtk_window_list.h"
#include "native/linux/page_script.h"

namespace native {
namespace {

void serve_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const auto start = std::chrono::steady_clock::now();
  AssetResponse res;
  if (!is_our_page(uri) || !impl->assets) {
    res = AssetResponse{404, "text/plain", "not found", {}};
  } else {
    const char* path = webkit_uri_scheme_request_get_path(request);
    res = impl->assets(path ? path : "/");
  }
  if (res.status != 200) {
    logging::debug_(kFrameworkTarget, "asset not found",
                    {logging::text("uri", without_query(uri))});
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
  const auto took = std::chrono::steady_clock::now() - start;
  logging::trace(
      kFrameworkTarget, "asset served",
      {logging::text("uri", without_query(uri)),
       logging::display("bytes", static_cast<long long>(res.body.size())),
       logging::display("us",
                        static_cast<long long>(
                            std::chrono::duration_cast<std::chrono::microseconds>(took).count()))});
}

}  // namespace

namespace {

// The driver asks for a browsing context: the window the application names, opened if need be.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto* windows = static_cast<GtkWindowList*>(data);
  auto label = windows->automation().window_for_session();
  WindowRec* rec = label ? windows->find(*label) : nullptr;
  if (!rec) {
    logging::warn(kFrameworkTarget, "no window for the automation session");
    return nullptr;
  }
  return rec->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* windows = static_cast<GtkWindowList*>(data);
  const App::Automation& automation = windows->automation();
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(automation.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, automation.name.c_str());
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), windows);
  logging::info(kFrameworkTarget, "automation session started");
}

}  // namespace

WebKitWebContext* GtkWindowList::pages_context() {
  if (web_context_) return web_context_.get();
  // Made with the first window, so a start that opens none never loads the web engine.
  // Page storage lives with the application's data, its caches under the user's cache folder.
  // The shell made the cache folder private at start, before WebKit makes anything in it.
  const std::string cache = (paths::cache_dir() / "webkit").string();
  const std::string data = (paths::data_dir() / "webkit").string();
  GRef<WebKitWebsiteDataManager> manager =
      GRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
          "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  web_context_ = GRef<WebKitWebContext>::adopt(
      webkit_web_context_new_with_website_data_manager(manager.get()));
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(kScheme).c_str());
  webkit_web_context_register_uri_scheme(web_context_.get(), std::string(kScheme).c_str(),
                                         serve_scheme_request, &app_, nullptr);
  // The pages are local and served with no-store: no memory cache for pages visited before.
  webkit_web_context_set_cache_model(web_context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  if (app_.automation) {
    webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
    g_signal_connect(web_context_.get(), "automation-started", G_CALLBACK(on_automation_started),
                     this);
  }
  return web_context_.get();
}

void GtkWindowList::release_pages_context() {
  if (!app_.automation) web_context_ = {};
}

}  // namespace native
