// The main window and the other window operations. Every window operation runs on the GTK main
// thread: called there it runs at once, called elsewhere it is posted and the call returns.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "native/framework.h"
#include "native/window_list.h"

namespace shell {

// The main window's fixed description.
native::WindowSpec main_window_spec();

// Focuses the main window, or creates it when there is none. The error is the framework's text
// when the work cannot be handed to the event loop; a failed creation is only logged.
tl::expected<void, std::string> open_or_focus(native::App& app);

// The main window of a start. One at login (`at_login`: --autostart) maps it minimised and
// without the focus: it covers nothing and takes nothing from what the user is doing, and waits
// in the task bar (a desktop without a tray host has no other way to reach Dictora). Any other
// start opens it as open_or_focus does.
tl::expected<void, std::string> open_at_start(native::App& app, bool at_login);

// open_or_focus, then the event "nav-to" with "settings" to every page.
tl::expected<void, std::string> cmd_open_settings_window(native::App& app);
// Exactly open_or_focus.
tl::expected<void, std::string> cmd_open_history_window(native::App& app);

// Opens an https link in the system browser; anything else is refused (native::open_https_link).
tl::expected<void, std::string> open_in_browser(native::App& app, std::string_view url);

// The page command behind the pages' external links: only the site, the extension store and the
// release repository page are opened.
tl::expected<void, std::string> cmd_open_url(native::App& app, std::string_view url);

// The three link prefixes cmd_open_url accepts, in the order they are tried.
const std::string* allowed_url_prefixes();
inline constexpr int kAllowedUrlPrefixCount = 3;

}  // namespace shell
