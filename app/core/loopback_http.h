// The small HTTP/1.1 servers that listen on 127.0.0.1 for a local peer (the browser extension's
// bridge, the sign-in callback): a listening socket, the one strict request-head reader, the
// check that a connection belongs to the user who runs us, the Host and Origin checks that keep
// web pages out, the reply bytes, and the server that accepts, reads and answers within its
// limits.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "core/fileio.h"

namespace loopback_http {

// A listening socket on 127.0.0.1:`port` (0 for any free one), SO_REUSEADDR so that a quick
// restart binds again; "<step>: <system error text>" when it cannot be had.
// The Server makes it non-blocking itself.
struct ListenOptions {
  int backlog = 128;
};
tl::expected<fileio::Fd, std::string> listen(std::uint16_t port, ListenOptions options = {});
// The port a listening socket is bound to.
tl::expected<std::uint16_t, std::string> bound_port(int fd);

// The user that owns the other end of an accepted loopback TCP connection, found by the
// connection's addresses and ports through the kernel's socket diagnostics, else /proc/net/tcp
// (and tcp6, for a client on a dual-stack socket). An error text when neither names it.
tl::expected<uid_t, std::string> peer_uid(int connection);

// The user whose socket listens on `port` of 127.0.0.1 (or of every address, IPv4 or IPv6, which
// holds it as well), found through the kernel's socket diagnostics, else /proc/net/tcp and tcp6.
// An error text when no listener on it can be told.
tl::expected<uid_t, std::string> listener_uid(std::uint16_t port);

// The login name of `uid`, else its number.
std::string user_name(uid_t uid);

// One header field: the name lower-cased, name and value without surrounding white space.
struct Field {
  std::string name;
  std::string value;
};

struct Head {
  std::string method;  // the request line's first word
  std::string target;  // its second
  std::vector<Field> fields;

  std::optional<std::string> field(std::string_view name) const;
};

struct HeadLimits {
  std::size_t max_line = 8192;       // one line with its line ending
  std::size_t max_head = 64 * 1024;  // all of the head
};

// What the bytes gathered so far make of a request head.
struct HeadRead {
  enum class State {
    Incomplete,  // more bytes are needed
    Complete,    // `head` is whole; the body starts at `size`
    Refused,     // answer `status` (431 or 400) and close
  };
  State state = State::Incomplete;
  Head head;
  std::size_t size = 0;
  int status = 0;
  std::string reason;  // why it was refused, for the log
};

// The fields that decide how a request is read or whom it comes from; a second line of any of
// them is refused, so no reader can be made to take a different one than we do.
inline constexpr std::string_view kSingleFields[] = {"host", "origin", "content-length"};

// Reads a head from the start of `bytes`. The request line is split at runs of white space
// (method, target; the rest is ignored); each field line is "name: value", a line without a colon
// is passed over; a line of nothing but white space ends the head, and so does the end of the
// input when `at_end`. A line longer than `max_line`, or a head longer than `max_head`, is refused
// with 431 and never read as fields; a second Host, Origin or Content-Length with 400, and so is
// a line that is not UTF-8.
HeadRead read_head(std::string_view bytes, bool at_end, HeadLimits limits = {});

// Decimal digits only (no sign, no blanks, no list), without overflow; anything else is none.
std::optional<std::size_t> content_length(std::string_view value);

struct Refusal {
  int status = 400;
  std::string reason;  // for the log
};

// The length of the body a whole head announces (0 without a Content-Length). Only a plain
// Content-Length frames a body here: any Transfer-Encoding is refused with 501, a Content-Length
// that `content_length` does not read with 400, so that no proxy or client can frame the same
// bytes differently from us.
tl::expected<std::size_t, Refusal> body_length(const Head& head);

// A Host value that names this machine's loopback server on `port`: "127.0.0.1:<port>" or
// "localhost:<port>", in any case. A page that reaches 127.0.0.1 through a name of its own (DNS
// rebinding) names another host.
bool is_own_host(std::string_view host, std::uint16_t port);
// An Origin of a browser extension (Chromium's or Firefox's), in any case.
bool is_extension_origin(std::string_view origin);
std::string ascii_lower(std::string_view s);

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::string body;
  bool close = true;  // a "Connection: close" line
  // For a server's reply: called once it has been written whole, or its connection has ended.
  std::function<void()> sent = {};
};

// "HTTP/1.1 <status> <reason>", the headers, "Content-Length", "Connection: close" when asked
// for, the blank line and the body.
std::string reply_bytes(const Reply& reply);

struct Request {
  Head head;
  std::string body;
};

// One request per connection, answered and closed. The server's one reader thread accepts,
// checks the peer's user, gathers heads and bodies and writes replies for every connection at
// once; a bounded set of workers runs the handler only for requests that arrived whole, so
// clients that send slowly or not at all hold no worker. Dropping the server stops and joins
// all of its threads (a handler already running is waited for).
class Server {
 public:
  struct Options {
    std::string log_target;  // the target of the server's log lines
    // The DEBUG line of a request ended without a reply (a time-out, a short body).
    std::string failure_message = "loopback request failed";
    HeadLimits limits;
    std::chrono::milliseconds head_time{5000};   // from the accept to the whole head
    std::chrono::milliseconds body_time{5000};   // from the head to the whole body
    std::chrono::milliseconds write_time{5000};  // for the whole reply
    // After the reply, what the client still sends is read and dropped for at most this long
    // (and this much), so that closing does not turn the reply into a reset.
    std::chrono::milliseconds drain_time{5000};
    std::size_t drain_bytes = 4 * 1024 * 1024;
    std::size_t max_body = 1'048'576;  // a longer one is closed unanswered unless `admit` refused
    bool read_body = true;             // false: whatever follows the head is not waited for
    std::size_t workers = 4;
    std::size_t max_connections = 256;  // past it the oldest one still sending its head goes
  };
  // Called on the reader thread for every whole head, before its body is read: a reply refuses
  // the request at once (its body is not read), none lets it on. Must be quick.
  using Admit = std::function<std::optional<Reply>(const Head&)>;
  // Called on a worker with the whole request; its reply is sent and the connection closed.
  using Handle = std::function<Reply(const Request&)>;
  // The reply to a head that `read_head` or `body_length` refused (431, 400 or 501), with the
  // reason.
  using Refuse = std::function<Reply(int status, std::string_view reason)>;

  Server(fileio::Fd listener, Options options, Admit admit, Handle handle, Refuse refuse);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace loopback_http
