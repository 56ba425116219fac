/*
 * Performs one blocking HTTP exchange per call of send through a fresh curl handle, and offers
 * small helpers for status texts and percent-encoding. send turns the Request into curl options,
 * then curl_easy_perform calls back into on_header, on_body, on_upload and on_progress on the same
 * thread. The callbacks share state with send through pointers to its locals and to the request,
 * so these must stay alive until the transfer ends. A callback stops a transfer through its return
 * value; send then combines the curl code with the flags in BodySink to build a TransportError. An
 * HTTP error status such as 404 is not a failure here: it comes back as an ordinary Response.
 */
#include "core/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "core/logging.h"
#include "core/quitting.h"

namespace http {
namespace {

constexpr std::string_view kTarget = "quorbin::http";

std::string lower(std::string_view s) {
  std::string out(s);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold for bytes above 127.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Runs before the first handle is created. call_once also makes concurrent first callers wait
// until curl's process-wide setup has finished.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;
using Mime = std::unique_ptr<curl_mime, MimeDeleter>;

// State of one transfer's body, owned by send and handed to on_body as its user pointer. The two
// flags exist because curl reports both kinds of stop as the same write error, and only they tell
// send which one happened.
struct BodySink {
  std::string* body;
  // The pointer itself is never null; an empty function behind it means the bytes are collected in
  // body.
  const std::function<bool(std::string_view)>* pieces;  // the request's sink, when set
  std::optional<std::size_t> limit;
  std::size_t received = 0;
  bool overflowed = false;
  bool refused = false;  // the request's sink answered false
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t n = size * count;
  // Checked before the piece is stored or passed on, so nothing beyond the limit gets out. With a
  // limit of 10 and 8 bytes received, a piece of 4 would make 12 and is refused whole, while a
  // piece of 2 reaches exactly 10 and is accepted.
  if (sink->limit && sink->received + n > *sink->limit) {
    sink->overflowed = true;
    return 0;  // curl ends the transfer with a write error
  }
  sink->received += n;
  if (*sink->pieces) {
    if ((*sink->pieces)(std::string_view(data, n))) return n;
    sink->refused = true;
    return 0;
  }
  sink->body->append(data, n);
  return n;
}

// The size limit can trip in two ways: curl refuses an announced length itself, or on_body stops a
// body that grows too long. The flag is tested first because the second case arrives as a plain
// write error, which the switch would turn into Other.
TransportError::Kind kind_of(CURLcode code, bool overflowed) {
  if (overflowed || code == CURLE_FILESIZE_EXCEEDED) return TransportError::Kind::TooLarge;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return TransportError::Kind::TimedOut;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return TransportError::Kind::SchemeRefused;
    case CURLE_TOO_MANY_REDIRECTS:
      return TransportError::Kind::TooManyRedirects;
    case CURLE_PARTIAL_FILE:
      return TransportError::Kind::Truncated;
    default:
      return TransportError::Kind::Other;
  }
}

// Called once per header line, which is not null-terminated and still carries its line ending.
// "Content-Type: text/html\r\n" is stored as the pair "content-type" and "text/html". With
// followed redirects, the clearing below leaves only the last answer's headers.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
  std::string_view line(data, size * count);
  // A new status line (after an interim 1xx answer) starts a fresh header block.
  if (line.starts_with("HTTP/")) {
    headers->clear();
    return size * count;
  }
  const auto colon = line.find(':');
  // The blank line that closes a header block lands here. The full size must be returned even for
  // skipped lines, since any other count makes curl fail the transfer.
  if (colon == std::string_view::npos) return size * count;
  auto value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
    value.remove_suffix(1);
  }
  headers->emplace_back(lower(line.substr(0, colon)), std::string(value));
  return size * count;
}

// Adapts Request::source to curl's read callback. An empty optional becomes curl's abort code,
// which ends the request as an error, whereas 0 means the body is finished.
std::size_t on_upload(char* buffer, std::size_t size, std::size_t count, void* userdata) {
  const auto& source = *static_cast<const decltype(Request::source)*>(userdata);
  const std::optional<std::size_t> written = source(buffer, size * count);
  return written ? *written : CURL_READFUNC_ABORT;
}

// A request in flight when the application quits ends at once (curl asks at least once a second,
// also while it waits for an answer).
int on_progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // Any non-zero answer makes curl abort, and send then reports a failure of kind Other.
  return quitting::begun() ? 1 : 0;
}

// Removes every sensitive header value from a text that is about to leave this module.
std::string scrub(std::string text, const std::vector<Header>& headers) {
  for (const auto& h : headers) {
    // An empty value has to be skipped: find would match it at every position and the loop would
    // not end.
    if (!h.sensitive || h.value.empty()) continue;
    for (auto pos = text.find(h.value); pos != std::string::npos; pos = text.find(h.value, pos)) {
      text.replace(pos, h.value.size(), "[redacted]");
    }
  }
  return text;
}

// A CA file trusted besides the system store. The store is given as its hashed folder, whose
// certificates OpenSSL reads only when a chain names one: handing it the whole system bundle made
// every request parse some 140 certificates first, seconds of work under the sanitizers, so that
// fake servers gave up on the handshake.
void trust_also(CURL* c, const std::string& ca_file) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  const char* system_folder = info->capath != nullptr ? info->capath : "/etc/ssl/certs";
  // Setting this replaces curl's built-in bundle, so without the folder set next to it only the
  // extra file's certificates would be trusted.
  curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_CAPATH, system_folder);
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
  // Only the wanted name needs lowering, because on_header already stored the others in lower
  // case.
  const auto wanted = lower(name);
  for (const auto& [n, v] : headers) {
    if (n == wanted) return v;
  }
  return std::nullopt;
}

Result send(const Request& request) {
  global_init();
  Easy easy(curl_easy_init());
  if (!easy) return Result{std::nullopt, TransportError{"could not create an HTTP client", false}};
  CURL* c = easy.get();

  char errbuf[CURL_ERROR_SIZE] = {0};
  Response response;
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  // Keeps curl from using signals for its time-outs, which is unfit for a process with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // curl calls on_progress only while progress reporting is switched on, so quitting could not
  // interrupt a request without this line.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  const char* protocols = request.https_only ? "https" : "http,https";
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  // Redirect targets get the same list as the first address, so an https_only request redirected
  // to http fails as SchemeRefused.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.max_redirects > 0 ? 1L : 0L);
  // curl reads -1 as unlimited, so negative values are raised to 0. With 0, following is off
  // altogether and a 302 is returned as the answer instead of failing as TooManyRedirects.
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(std::max(request.max_redirects, 0)));
  // Covers the whole transfer, from name lookup to the last body byte; curl takes 0 as no limit.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  BodySink sink{&response.body, &request.sink, request.max_body};
  if (request.max_body) {
    // Lets curl refuse an announced length before any body arrives. Answers without a length are
    // left to on_body, as is a limit of 0, which curl reads as no limit.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*request.max_body));
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &response.headers);
  const auto extra_ca = extra_ca_file();
  if (extra_ca) trust_also(c, *extra_ca);

  curl_slist* raw = nullptr;
  for (const auto& h : request.headers) {
    // curl copies the string, so the temporary may go at once. The list itself is not copied by
    // curl and must outlive the transfer.
    raw = curl_slist_append(raw, (h.name + ": " + h.value).c_str());
  }
  // No "Expect: 100-continue" round trip for larger bodies.
  raw = curl_slist_append(raw, "Expect:");
  Slist headers(raw);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  Mime mime;
  const std::string method = request.method.empty() ? "GET" : request.method;
  // The body sources have a fixed precedence: form first, then source, then body.
  if (!request.form.empty()) {
    mime.reset(curl_mime_init(c));
    for (const auto& part : request.form) {
      curl_mimepart* p = curl_mime_addpart(mime.get());
      curl_mime_name(p, part.name.c_str());
      // The explicit size lets a part contain zero bytes.
      curl_mime_data(p, part.data.data(), part.data.size());
      if (!part.filename.empty()) curl_mime_filename(p, part.filename.c_str());
      if (!part.content_type.empty()) curl_mime_type(p, part.content_type.c_str());
    }
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
    // The multipart option selects POST by itself, so just the method name needs replacing for
    // others such as PUT.
    if (method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (request.source) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, on_upload);
    curl_easy_setopt(c, CURLOPT_READDATA, &request.source);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.source_size));
    if (method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    // Tells curl that no body follows; merely renaming the method would leave it waiting for the
    // announced bytes.
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    // A POST without content still sends an explicit empty body, while a DELETE without one sends
    // none.
    if (method == "POST" || !request.body.empty()) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
      // curl keeps this pointer without copying, so request.body must remain unchanged until the
      // transfer ends.
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    }
    if (method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  const CURLcode code = curl_easy_perform(c);
  if (code != CURLE_OK) {
    const auto kind = kind_of(code, sink.overflowed);
    // The order matters: after a stop by on_body, errbuf may hold curl's generic write error, so
    // the two specific causes are tried first. Reading max_body is valid for TooLarge because both
    // ways to that kind require a limit.
    std::string message =
        kind == TransportError::Kind::TooLarge
            ? "the answer is larger than " + std::to_string(*request.max_body) + " bytes"
        : sink.refused      ? std::string("the answer could not be stored")
        : errbuf[0] != '\0' ? std::string(errbuf)
                            : curl_easy_strerror(code);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
      message.pop_back();
    // Must come before the log line and the returned error, which both use this text.
    message = scrub(std::move(message), request.headers);
    logging::debug_(kTarget, "http request failed",
                    {logging::display("method", method), logging::text("url", request.url),
                     logging::text("error", message)});
    long status = 0;
    // Stays 0 if no status line arrived; a body cut off after a 200 head gives 200.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return Result{
        std::nullopt,
        TransportError{std::move(message), kind == TransportError::Kind::TimedOut, kind, status}};
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  logging::debug_(kTarget, "http request",
                  {logging::display("method", method), logging::text("url", request.url),
                   logging::display("status", static_cast<long long>(response.status))});
  return Result{std::move(response), std::nullopt};
}

// The views point to string literals, so they remain valid for the whole run.
std::string_view reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return {};
  }
}

std::string status_text(long status) {
  const auto phrase = reason_phrase(status);
  return std::to_string(status) + " " +
         (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

// Works byte by byte and keeps just the characters listed in the condition. "a b/é" in UTF-8
// becomes "a%20b%2F%C3%A9"; a space is never written as a plus sign.
std::string url_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // unsigned char keeps c >> 4 within 0 to 15; a negative char would index before the start of
  // kHex.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace http
