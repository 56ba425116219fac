// The pieces of the small HTTP/1.1 servers that listen on 127.0.0.1 for a local peer (the browser
// extension's bridge, the sign-in callback): a listening socket, the request head read within its
// limits, the Host and Origin checks that keep web pages out, and the reply bytes.
#pragma once

#include <cstddef>
#include <cstdint>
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
struct ListenOptions {
  bool non_blocking = false;
  int backlog = 128;
};
tl::expected<fileio::Fd, std::string> listen(std::uint16_t port, ListenOptions options = {});
// The port a listening socket is bound to.
tl::expected<std::uint16_t, std::string> bound_port(int fd);

// One header field: the name lower-cased, name and value without surrounding white space.
struct Field {
  std::string name;
  std::string value;
};

struct Head {
  std::string method;  // the request line's first word
  std::string target;  // its second
  std::vector<Field> fields;

  std::optional<std::string> first(std::string_view name) const;
  std::optional<std::string> last(std::string_view name) const;
};

// The method and the target, the first two words of a request line split at runs of white space.
void parse_request_line(std::string_view line, Head& head);
// "Name: value"; none for a line without a colon.
std::optional<Field> parse_field(std::string_view line);
// A line that ends the head: nothing but white space.
bool ends_head(std::string_view line);

// The head in `bytes`: the request line, then the fields up to the first blank line; what follows
// it is not looked at.
Head parse_head(std::string_view bytes);
// Whether `bytes` are all of a head that is gathered whole: its blank line has arrived, or
// `max_head` bytes have, past which nothing more is read.
bool head_complete(std::string_view bytes, std::size_t max_head);

// Reads a blocking connection through one buffer of `max_line` bytes.
class Reader {
 public:
  Reader(int fd, std::size_t max_line);

  // One line up to and including its line feed, at most `max_line` bytes; the rest of a longer
  // line comes as the next line. Empty at the end of the input.
  tl::expected<std::string, std::string> line();
  // Exactly `n` bytes, or an error when the peer sends fewer before it closes or times out.
  tl::expected<std::string, std::string> exactly(std::size_t n);

 private:
  tl::expected<std::size_t, std::string> fill();

  int fd_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0, len_ = 0;
};

// Reads a head line by line up to its blank line, each line within the reader's limit; an error
// for a line that is not UTF-8, a failed read, or a head longer than `max_head` bytes in all (so
// a client that keeps sending fields cannot grow it without end).
inline constexpr std::size_t kMaxHead = 64 * 1024;
inline constexpr std::string_view kHeadTooLarge = "request head too large";
tl::expected<Head, std::string> read_head(Reader& reader, std::size_t max_head = kMaxHead);

// An optional "+", then decimal digits only, without overflow; anything else is 0.
std::size_t content_length(std::string_view value);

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
};

// "HTTP/1.1 <status> <reason>", the headers, "Content-Length", "Connection: close" when asked
// for, the blank line and the body.
std::string reply_bytes(const Reply& reply);

}  // namespace loopback_http
