/*
 * Opens or focuses the app's main window and passes permitted links to the browser. Each window
 * request builds a WindowSpec and hands it to the main thread, where focus_or_create picks between
 * the existing window and a new one. Callers get the result of that hand-over, while a failed
 * creation is only logged. Links are compared with a fixed list of prefixes before they go out.
 */
#include "shell/windows.h"

#include <nlohmann/json.hpp>

#include "build_config.h"
#include "commands/window_labels.h"
#include "core/logging.h"
#include "native/opener.h"

namespace shell {
namespace {

constexpr std::string_view kTarget = "quorbin::ipc";

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// Runs on the main thread.
void focus_or_create(native::App& app, const native::WindowSpec& spec) {
  app.assert_main_thread();
  auto& windows = app.windows();
  if (windows.exists(spec.label)) {
    windows.present(spec.label);  // a minimised window is left as it is
    logging::debug_(kTarget, "focused existing window: " + spec.label);
    return;
  }
  if (auto made = windows.create(spec); !made) {
    logging::error(kTarget, "failed to open window: " + spec.label,
                   {logging::debug("e", made.error())});
    return;
  }
  logging::info(kTarget, "opened window: " + spec.label);
}

}  // namespace

native::WindowSpec main_window_spec() {
  return native::WindowSpec{std::string(commands::kMainWindowLabel), "Dictora", "/history.html",
                            1240, 760};
}

tl::expected<void, std::string> open_or_focus(native::App& app) {
  // The spec travels inside the closure, but app is held by reference and must still exist when
  // the main thread runs it.
  return app.run_on_main([&app, spec = main_window_spec()] { focus_or_create(app, spec); });
}

tl::expected<void, std::string> open_at_start(native::App& app, bool at_login) {
  auto spec = main_window_spec();
  // Matters only for a window created now; an existing one is presented regardless.
  if (at_login) spec.mapping = native::WindowSpec::Mapping::Minimized;
  return app.run_on_main([&app, spec = std::move(spec)] { focus_or_create(app, spec); });
}

tl::expected<void, std::string> cmd_open_settings_window(native::App& app) {
  if (auto r = open_or_focus(app); !r) return r;
  // Sent only after the open request succeeded, since settings are a view within the main window.
  app.emit("nav-to", "settings");
  return {};
}

tl::expected<void, std::string> cmd_open_history_window(native::App& app) {
  return open_or_focus(app);
}

tl::expected<void, std::string> open_in_browser(native::App&, std::string_view url) {
  return native::open_https_link(url);
}

// Built on first use and kept for the process, so the pointer stays valid. The repository prefix
// ends in a slash, so "repo-old" does not pass for "repo".
const std::string* allowed_url_prefixes() {
  static const std::string prefixes[kAllowedUrlPrefixCount] = {
      build_config::kSiteUrl,
      build_config::kExtensionStoreUrl,
      std::string(build_config::github_url()) + "/" + build_config::kReleaseRepo + "/",
  };
  return prefixes;
}

tl::expected<void, std::string> cmd_open_url(native::App& app, std::string_view url) {
  const std::string* prefixes = allowed_url_prefixes();
  for (int i = 0; i < kAllowedUrlPrefixCount; ++i) {
    if (starts_with(url, prefixes[i])) return open_in_browser(app, url);
  }
  return tl::unexpected(std::string("url not allowed"));
}

}  // namespace shell
