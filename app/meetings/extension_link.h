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
//
// When another program holds the port, the extension's requests (captions with the meeting's
// words) reach that program instead. The bridge then names the port's holder to the user and
// keeps trying to bind until the port is free.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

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

// What the user is told while another program holds the bridge's port; `holder` names its user
// ("user nobody"), or is empty when the kernel does not tell.
std::string port_taken_message(std::uint16_t port, const std::string& holder);

// How long a taken port waits before the next try.
inline constexpr std::chrono::seconds kRetryEvery{2};

// The bridge on port(), serving from the start when the port is free. Otherwise it tells the
// user, through `Triggers::bridge_port` and a "meeting-bridge" event, who holds the port (again
// only when the holder changes), and tries again every kRetryEvery on a thread of its own; once it
// binds it says so, once, and serves. Dropping it stops the retries and the server.
class Bridge {
 public:
  explicit Bridge(meetings::Triggers triggers);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

 private:
  bool try_bind();
  void retry(std::stop_token stop);

  std::shared_ptr<const meetings::Triggers> triggers_;
  std::optional<std::string> told_;  // what the user was told; the retry thread's once it runs
  std::mutex mutex_;                 // for wake_ alone
  std::condition_variable_any wake_;
  std::unique_ptr<loopback_http::Server> server_;
  std::jthread retries_;  // last: stopped before the rest goes
};

// Starts the bridge; the application runs on whether or not its port is free.
std::unique_ptr<Bridge> spawn(meetings::Triggers triggers);

}  // namespace meetings::extension_link
