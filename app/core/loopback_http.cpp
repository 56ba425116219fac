#include "core/loopback_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "core/http.h"
#include "core/jsonio.h"
#include "core/text.h"

namespace loopback_http {
namespace {

std::string os_error(std::string_view what, int code) {
  return std::string(what) + ": " + fileio::error_text(code);
}

}  // namespace

tl::expected<fileio::Fd, std::string> listen(std::uint16_t port, ListenOptions options) {
  const int type = SOCK_STREAM | SOCK_CLOEXEC | (options.non_blocking ? SOCK_NONBLOCK : 0);
  fileio::Fd fd(::socket(AF_INET, type, 0));
  if (fd.get() < 0) return tl::make_unexpected(os_error("socket", errno));
  // Only lets us rebind over our own TIME_WAIT leftovers: without SO_REUSEPORT a port that
  // another program listens on still fails to bind.
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return tl::make_unexpected(os_error("bind", errno));
  }
  if (::listen(fd.get(), options.backlog) != 0) {
    return tl::make_unexpected(os_error("listen", errno));
  }
  return fd;
}

tl::expected<std::uint16_t, std::string> bound_port(int fd) {
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
    return tl::make_unexpected(std::string(std::strerror(errno)));
  }
  return ntohs(bound.sin_port);
}

std::optional<std::string> Head::first(std::string_view name) const {
  const auto it =
      std::find_if(fields.begin(), fields.end(), [&](const Field& f) { return f.name == name; });
  if (it == fields.end()) return std::nullopt;
  return it->value;
}

std::optional<std::string> Head::last(std::string_view name) const {
  const auto it =
      std::find_if(fields.rbegin(), fields.rend(), [&](const Field& f) { return f.name == name; });
  if (it == fields.rend()) return std::nullopt;
  return it->value;
}

void parse_request_line(std::string_view line, Head& head) {
  const std::string words = text::collapse_whitespace(line);
  const auto space = words.find(' ');
  head.method = words.substr(0, space);
  head.target.clear();
  if (space != std::string::npos) {
    const auto rest = std::string_view(words).substr(space + 1);
    head.target = std::string(rest.substr(0, rest.find(' ')));
  }
}

std::optional<Field> parse_field(std::string_view line) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return Field{ascii_lower(text::trim(line.substr(0, colon))), text::trim(line.substr(colon + 1))};
}

bool ends_head(std::string_view line) {
  return text::is_blank(line);
}

Head parse_head(std::string_view bytes) {
  Head head;
  auto next_line = [&] {
    const auto lf = bytes.find('\n');
    const std::string_view line = bytes.substr(0, lf);
    bytes = lf == std::string_view::npos ? std::string_view{} : bytes.substr(lf + 1);
    return line;
  };
  parse_request_line(next_line(), head);
  while (!bytes.empty()) {
    const std::string_view line = next_line();
    if (ends_head(line)) break;
    if (auto field = parse_field(line)) head.fields.push_back(std::move(*field));
  }
  return head;
}

bool head_complete(std::string_view bytes, std::size_t max_head) {
  return bytes.size() >= max_head || bytes.find("\r\n\r\n") != std::string_view::npos ||
         bytes.find("\n\n") != std::string_view::npos;
}

Reader::Reader(int fd, std::size_t max_line) : fd_(fd), buffer_(max_line) {}

tl::expected<std::string, std::string> Reader::line() {
  const std::size_t limit = buffer_.size();
  std::string out;
  while (out.size() < limit) {
    if (pos_ == len_) {
      auto got = fill();
      if (!got) return tl::make_unexpected(got.error());
      if (*got == 0) break;
    }
    const std::size_t room = std::min(limit - out.size(), len_ - pos_);
    const char* start = buffer_.data() + pos_;
    const void* lf = std::memchr(start, '\n', room);
    const std::size_t take = lf ? static_cast<const char*>(lf) - start + 1 : room;
    out.append(start, take);
    pos_ += take;
    if (lf) break;
  }
  return out;
}

tl::expected<std::string, std::string> Reader::exactly(std::size_t n) {
  std::string out;
  out.reserve(n);
  while (out.size() < n) {
    if (pos_ == len_) {
      auto got = fill();
      if (!got) return tl::make_unexpected(got.error());
      if (*got == 0) return tl::make_unexpected(std::string("failed to fill whole buffer"));
    }
    const std::size_t take = std::min(n - out.size(), len_ - pos_);
    out.append(buffer_.data() + pos_, take);
    pos_ += take;
  }
  return out;
}

tl::expected<std::size_t, std::string> Reader::fill() {
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
    if (n >= 0) {
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
      return len_;
    }
    if (errno != EINTR) return tl::make_unexpected(os_error("read", errno));
  }
}

namespace {

tl::expected<std::string, std::string> text_line(Reader& reader) {
  auto line = reader.line();
  if (line && !jsonio::is_valid_utf8(*line)) {
    return tl::make_unexpected(std::string(jsonio::kNotUtf8));
  }
  return line;
}

}  // namespace

tl::expected<Head, std::string> read_head(Reader& reader, std::size_t max_head) {
  auto request_line = text_line(reader);
  if (!request_line) return tl::make_unexpected(request_line.error());
  std::size_t total = request_line->size();
  Head head;
  parse_request_line(*request_line, head);
  for (;;) {
    if (total > max_head) return tl::make_unexpected(std::string(kHeadTooLarge));
    auto line = text_line(reader);
    if (!line) return tl::make_unexpected(line.error());
    total += line->size();
    if (ends_head(*line)) break;
    if (auto field = parse_field(*line)) head.fields.push_back(std::move(*field));
  }
  return head;
}

std::size_t content_length(std::string_view v) {
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return 0;
  std::size_t n = 0;
  for (const char c : v) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<std::size_t>(c - '0');
    if (n > (SIZE_MAX - digit) / 10) return 0;
    n = n * 10 + digit;
  }
  return n;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_own_host(std::string_view host, std::uint16_t port) {
  const std::string h = ascii_lower(host);
  const std::string suffix = ":" + std::to_string(port);
  return h == "127.0.0.1" + suffix || h == "localhost" + suffix;
}

bool is_extension_origin(std::string_view origin) {
  const std::string o = ascii_lower(origin);
  return o.starts_with("chrome-extension://") || o.starts_with("moz-extension://");
}

std::string reply_bytes(const Reply& reply) {
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                    std::string(http::reason_phrase(reply.status)) + "\r\n";
  for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
  out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  if (reply.close) out += "Connection: close\r\n";
  out += "\r\n";
  out += reply.body;
  return out;
}

}  // namespace loopback_http
