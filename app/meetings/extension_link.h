// The loopback bridge for the browser extension: a small HTTP/1.1 server on 127.0.0.1:43917
// through which the extension reads the recording state, the stored meetings and two settings,
// posts the live captions of a call and reports joining and leaving it. One request per
// connection, read whole by the loopback server before a worker takes it, so clients that send
// slowly or not at all delay nobody; the requests themselves act one at a time.
//
// Only the extension of the user who runs us may use it: a connection of another local user is
// closed unread; a request with an Origin other than a browser extension's, or naming a host
// other than the bridge's own (a web page reaching 127.0.0.1 through a name of its own), is
// refused without reading its body.
#pragma once

#include <cstdint>
#include <memory>

#include "core/fileio.h"
#include "core/loopback_http.h"
#include "meetings/triggers.h"

namespace meetings::extension_link {

inline constexpr std::uint16_t kPort = 43917;
inline constexpr std::size_t kMaxBody = 1'048'576;

// The port served: kPort (a test build takes DICTORA_TEST_BRIDGE_PORT when it names a port, so
// that suites running side by side each have a bridge of their own: meetings/test_hooks.cpp).
std::uint16_t port();

// Serves the connections of `listener` until the returned server is dropped.
std::unique_ptr<loopback_http::Server> serve(fileio::Fd listener, meetings::Triggers triggers);

// Starts the bridge on port(); dropping the result stops it. When the port cannot be bound it
// logs a warning and gives none; the application runs on without it.
std::unique_ptr<loopback_http::Server> spawn(meetings::Triggers triggers);

}  // namespace meetings::extension_link
