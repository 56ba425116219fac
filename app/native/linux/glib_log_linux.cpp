// GLib log messages (GTK's, WebKit's) into the logging pipeline.
#include <glib.h>

#include <mutex>
#include <string>
#include <string_view>

#include "core/logging.h"
#include "native/linux/framework_impl.h"

namespace native {
namespace {

// Every path returns G_LOG_WRITER_HANDLED, dropped messages included, so GLib never treats one as
// unhandled and falls back to its own output.
GLogWriterOutput glib_log_writer(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
  logging::Level ours;
  // The level is a bit mask that can also carry flags such as G_LOG_FLAG_FATAL, hence bit tests:
  // WARNING | FATAL still maps to Warn.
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
    // A negative length marks a NUL-terminated string; otherwise exactly that many bytes are
    // copied, since no terminator is promised.
    auto value = fields[i].length < 0
                     ? std::string(static_cast<const char*>(fields[i].value))
                     : std::string(static_cast<const char*>(fields[i].value), fields[i].length);
    if (key == "MESSAGE") message = std::move(value);
    if (key == "GLIB_DOMAIN") domain = std::move(value);
  }
  logging::write(ours, "gtk", message, {logging::text("domain", domain)});
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void install_glib_log_writer() {
  static std::once_flag once;
  // GLib accepts a writer function only once per process, so repeated installs must not reach this
  // call.
  std::call_once(once, [] { g_log_set_writer_func(glib_log_writer, nullptr, nullptr); });
}

}  // namespace native
