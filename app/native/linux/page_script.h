// Private to the framework layer: the script every page of ours gets before its own scripts, and
// how a URI is told to be one of our pages.
#pragma once

#include <string>

namespace native {

// The script-message handler the page script posts to (window.webkit.messageHandlers.dictora).
inline constexpr const char* kHandlerName = "dictora";

// Defines window.__dictora: invoke(), listen() and dispatch().
extern const char* const kBridgeScript;

// "dictora://localhost/": the prefix of every page of ours.
std::string page_prefix();
bool is_our_page(const char* uri);
// A URI for the log: its query and fragment may carry tokens, so they are left out.
std::string without_query(const char* uri);

}  // namespace native
