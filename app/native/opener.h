// Hands a link (web page or mailto:) to the desktop's opener: `xdg-open`, looked up on PATH and
// started without a shell, with the link as its only argument.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace native {

// Starts the opener and returns without waiting for it; its exit status is not looked at. The
// error is the system's text when the opener cannot be started.
tl::expected<void, std::string> open_link(const std::string& link);

// Opens an https link in the system browser; anything else is refused ("refusing to open a link
// that is not https").
tl::expected<void, std::string> open_https_link(std::string_view url);

}  // namespace native
