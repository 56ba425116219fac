// The one HTTP client (libcurl): per-request time limits, no automatic retries, redirects only
// when a request asks for them, sensitive headers kept out of every log line and error text.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace http {

struct Header {
  std::string name;
  std::string value;
  bool sensitive = false;  // never logged, never part of an error text
};

// One part of a multipart/form-data body: a file part when `filename` is set.
struct FormPart {
  std::string name;
  std::string data;
  std::string filename;
  std::string content_type;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::string body;            // sent as is (set a Content-Type header yourself)
  std::vector<FormPart> form;  // when not empty: a multipart body instead of `body`
  // When set (a POST): a body of `source_size` bytes read piece by piece instead of `body`, so
  // that a large file never sits in memory. Each call fills up to `size` bytes of `buffer` and
  // gives how many it wrote (0 at the end); none aborts the request.
  std::function<std::optional<std::size_t>(char* buffer, std::size_t size)> source;
  std::uint64_t source_size = 0;
  std::chrono::milliseconds timeout{30000};
  // Downloads of what we install: every address, the first and each redirect target, must be
  // https; at most `max_redirects` redirects are followed (none by default).
  bool https_only = false;
  int max_redirects = 0;
  // The body is refused once it grows past this many bytes (an announced length too).
  std::optional<std::size_t> max_body;
  // When set: the body is handed here piece by piece as it arrives (Response::body stays empty),
  // so that a large download never sits in memory. False ends the transfer as a failure.
  std::function<bool(std::string_view piece)> sink;
};

struct Response {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, in order
  std::string body;

  // First header of that name (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
};

// A request that got no HTTP answer: connection refused, DNS, TLS, time-out.
struct TransportError {
  enum class Kind {
    Other,
    TimedOut,
    TooLarge,          // the body passed Request::max_body
    SchemeRefused,     // an address (or a redirect target) that is not allowed, e.g. http
    TooManyRedirects,  // more than Request::max_redirects
    Truncated,         // the connection ended before the announced length
  };
  std::string message;  // curl's text, as the Parts that pass it through show it
  bool timed_out = false;
  Kind kind = Kind::Other;
  long status = 0;  // the answer's status when its head arrived before the failure, else 0
};

struct Result {
  std::optional<Response> response;
  std::optional<TransportError> error;
  bool ok() const { return response.has_value(); }
};

// Sends one request and waits for its whole answer (or the time limit).
Result send(const Request& request);

// A CA file trusted besides the system store, asked at every request: none in a release
// (core/release_hooks.cpp); a test build's is its fakes' CA (core/test_hooks.cpp).
std::optional<std::string> extra_ca_file();

// "404 Not Found"; "599 <unknown status code>" for a code without a standard phrase.
std::string status_text(long status);

// The standard reason phrase of a status code ("Not Found"); empty for a code without one.
std::string_view reason_phrase(long status);

// Percent-encodes one query or form component.
std::string url_encode(std::string_view text);

}  // namespace http
