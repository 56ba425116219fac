// The loopback bridge for the browser extension: a small HTTP/1.1 server on 127.0.0.1:43917
// through which the extension reads the recording state, the stored meetings and two settings,
// posts the live captions of a call and reports joining and leaving it. One request per
// connection; each connection is read, answered and drained on a thread of its own (16 at most at
// once), so a silent client delays nobody, while the requests themselves act one at a time.
//
// Only the extension and local clients may use it: a request with an Origin other than a
// browser extension's, or naming a host other than the bridge's own (a web page reaching
// 127.0.0.1 through a name of its own), is refused without reading its body.
#pragma once

#include <cstdint>
#include <string>

#include <tl/expected.hpp>

#include "core/fileio.h"
#include "meetings/triggers.h"

namespace meetings::extension_link {

inline constexpr std::uint16_t kPort = 43917;
inline constexpr std::size_t kMaxBody = 1'048'576;

// The port served: kPort (a test build takes DICTORA_TEST_BRIDGE_PORT when it names a port, so
// that suites running side by side each have a bridge of their own).
std::uint16_t port();

// A listening socket on 127.0.0.1:`port` (SO_REUSEADDR, so that a quick restart binds again);
// the system's error text when it cannot be had.
tl::expected<fileio::Fd, std::string> listen_loopback(std::uint16_t port);

// Reads one request from an accepted connection, writes its reply and closes the connection.
// An error (an I/O failure or time-out, a head that is not UTF-8, a short body) ends it without
// a reply.
tl::expected<void, std::string> handle(fileio::Fd connection, const meetings::Triggers& triggers);

// Serves the connections of `listener`, each on a thread of its own, for ever.
[[noreturn]] void serve(fileio::Fd listener, const meetings::Triggers& triggers);

// Starts the bridge on port() on a thread of its own and returns at once. When the port
// cannot be bound, the thread logs a warning and ends; the application runs on without it.
void spawn(meetings::Triggers triggers);

}  // namespace meetings::extension_link
