// Runs script in a real page of the framework, for the suites that test the web views.
#pragma once

#include <string>

#include "native/framework.h"
#include "native/linux/gtk_window_list.h"

namespace support {

// Evaluates a function body in the window's page (it may `return await ...`); the result is the
// JSON text of the returned value, or "error: ..." when the script failed.
inline std::string eval_in_page(native::App& app, const std::string& label,
                                const std::string& body) {
  native::WindowRec* rec = app.impl().find(label);
  if (!rec) return "error: no window";
  struct Out {
    bool done = false;
    std::string text;
  } out;
  std::string wrapped = "const __r = await (async () => {" + body +
                        "})(); return JSON.stringify(__r === undefined ? null : __r);";
  webkit_web_view_call_async_javascript_function(
      rec->view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* o = static_cast<Out*>(data);
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &error);
        if (error) {
          o->text = std::string("error: ") + error->message;
          g_error_free(error);
        } else {
          char* s = jsc_value_to_string(v);
          o->text = s ? s : "";
          g_free(s);
        }
        if (v) g_object_unref(v);
        o->done = true;
      },
      &out);
  native::pump_until([&] { return out.done; });
  return out.text;
}

}  // namespace support
