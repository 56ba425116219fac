#include "core/loopback_http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fstream>
#include <list>
#include <mutex>
#include <sstream>
#include <stop_token>
#include <thread>

#include "core/http.h"
#include "core/jsonio.h"
#include "core/logging.h"
#include "core/text.h"

namespace loopback_http {
namespace {

using Clock = std::chrono::steady_clock;

std::string os_error(std::string_view what, int code) {
  return std::string(what) + ": " + fileio::error_text(code);
}

}  // namespace

// Port 0 lets the kernel choose one, which bound_port then reports. An error names the step that
// failed, followed by the system's text.
tl::expected<fileio::Fd, std::string> listen(std::uint16_t port, ListenOptions options) {
  const int type = SOCK_STREAM | SOCK_CLOEXEC;
  fileio::Fd fd(::socket(AF_INET, type, 0));
  if (fd.get() < 0) return tl::make_unexpected(os_error("socket", errno));
  // Only lets us rebind over our own TIME_WAIT leftovers: without SO_REUSEPORT a port that
  // another program listens on still fails to bind.
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  // Bound to the loopback address alone, so other machines cannot connect.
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

// ---- whose connection ----

namespace {

// A sock_diag socket with `request` sent on it (the kernel's answer waits there, at most a second
// away); the error text names the step that failed.
tl::expected<fileio::Fd, std::string> send_diag_request(const inet_diag_req_v2& request,
                                                        std::uint16_t flags) {
  fileio::Fd nl(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (nl.get() < 0) return tl::make_unexpected(os_error("sock_diag socket", errno));
  // Without this limit a recv on the returned socket could wait forever; with it, it fails after a
  // second and the lookup can turn to /proc.
  const timeval patience{1, 0};
  ::setsockopt(nl.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = flags;
  message.request = request;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(nl.get(), &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel),
               sizeof kernel) < 0) {
    return tl::make_unexpected(os_error("sock_diag send", errno));
  }
  return nl;
}

// The client's socket is the one whose own end is the connection's far end.
tl::expected<uid_t, std::string> diag_uid(const sockaddr_in& peer, const sockaddr_in& local) {
  // Filled from the client's point of view: its source is our peer and its destination our local
  // end. For a client on port 50000 connected to port 8080, sport is 50000 and dport 8080.
  inet_diag_req_v2 request{};
  request.sdiag_family = AF_INET;
  request.sdiag_protocol = IPPROTO_TCP;
  // Any TCP state matches, because the client may already have begun to close.
  request.idiag_states = ~0u;
  request.id.idiag_sport = peer.sin_port;
  request.id.idiag_dport = local.sin_port;
  request.id.idiag_src[0] = peer.sin_addr.s_addr;
  request.id.idiag_dst[0] = local.sin_addr.s_addr;
  request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  auto nl = send_diag_request(request, NLM_F_REQUEST);
  if (!nl) return tl::make_unexpected(nl.error());
  alignas(nlmsghdr) char buffer[8192];
  const ssize_t got = ::recv(nl->get(), buffer, sizeof buffer, 0);
  if (got < 0) return tl::make_unexpected(os_error("sock_diag receive", errno));
  int left = static_cast<int>(got);
  for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
    if (h->nlmsg_type == NLMSG_ERROR) {
      const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
      // The kernel sends a negative errno, so -2 is reported with the text of 2 (ENOENT).
      return tl::make_unexpected(os_error("sock_diag", -e->error));
    }
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
    const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
    // The answer must agree in both ports and both addresses before its user is taken.
    if (m->id.idiag_sport == peer.sin_port && m->id.idiag_dport == local.sin_port &&
        m->id.idiag_src[0] == peer.sin_addr.s_addr && m->id.idiag_dst[0] == local.sin_addr.s_addr) {
      return static_cast<uid_t>(m->idiag_uid);
    }
  }
  return tl::make_unexpected(std::string("sock_diag: no such socket"));
}

// /proc/net/tcp prints each address as the hexadecimal of its bytes read as a host-order word,
// and the port in plain hexadecimal; tcp6 prints four such words.
std::optional<uid_t> proc_uid(const char* file, bool six, const sockaddr_in& peer,
                              const sockaddr_in& local) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  auto address = [&](const std::string& text, std::uint32_t want_v4, std::uint16_t want_port) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) return false;
    const std::string addr = text.substr(0, colon);
    unsigned long port = 0;
    try {
      port = std::stoul(text.substr(colon + 1), nullptr, 16);
    } catch (const std::exception&) {
      return false;
    }
    if (port != want_port) return false;
    auto word = [&](std::size_t i) -> std::optional<std::uint32_t> {
      try {
        return static_cast<std::uint32_t>(std::stoul(addr.substr(i * 8, 8), nullptr, 16));
      } catch (const std::exception&) {
        return std::nullopt;
      }
    };
    if (!six) return addr.size() == 8 && word(0) == want_v4;
    // A dual-stack client's IPv4-mapped address, ::ffff:a.b.c.d.
    std::uint32_t mapped_marker = 0;
    const unsigned char ffff[4] = {0, 0, 0xff, 0xff};
    std::memcpy(&mapped_marker, ffff, 4);
    return addr.size() == 32 && word(0) == 0u && word(1) == 0u && word(2) == mapped_marker &&
           word(3) == want_v4;
  };
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, own, far, st, queues, timer, retransmits, uid;
    if (!(fields >> slot >> own >> far >> st >> queues >> timer >> retransmits >> uid)) continue;
    if (address(own, peer.sin_addr.s_addr, ntohs(peer.sin_port)) &&
        address(far, local.sin_addr.s_addr, ntohs(local.sin_port))) {
      try {
        return static_cast<uid_t>(std::stoul(uid));
      } catch (const std::exception&) {
        return std::nullopt;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

tl::expected<uid_t, std::string> peer_uid(int connection) {
  sockaddr_in peer{}, local{};
  socklen_t peer_len = sizeof peer, local_len = sizeof local;
  if (::getpeername(connection, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) {
    return tl::make_unexpected(os_error("getpeername", errno));
  }
  if (::getsockname(connection, reinterpret_cast<sockaddr*>(&local), &local_len) != 0) {
    return tl::make_unexpected(os_error("getsockname", errno));
  }
  if (peer.sin_family != AF_INET || local.sin_family != AF_INET) {
    return tl::make_unexpected(std::string("not an IPv4 connection"));
  }
  // sock_diag is asked about this one connection; the /proc tables, which are searched line by
  // line, come second. A dual-stack client shows up in tcp6. If everything fails, the sock_diag
  // error is kept in the message.
  auto diag = diag_uid(peer, local);
  if (diag) return diag;
  if (auto uid = proc_uid("/proc/net/tcp", false, peer, local)) return *uid;
  if (auto uid = proc_uid("/proc/net/tcp6", true, peer, local)) return *uid;
  return tl::make_unexpected(diag.error() + "; not in /proc/net/tcp either");
}

// ---- whose listener ----

namespace {

// Whether a listener on an address, given as the kernel's four 32-bit words in network order,
// holds 127.0.0.1 of its port too: the loopback address itself, the any address, or their
// IPv4-mapped IPv6 forms (a dual-stack listener on :: takes the IPv4 port as well).
bool holds_loopback(int family, const std::uint32_t words[4]) {
  const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
  if (family == AF_INET) return words[0] == loopback || words[0] == 0;
  if (words[0] != 0 || words[1] != 0) return false;
  if (words[2] == 0) return words[3] == 0;
  return words[2] == htonl(0xffff) && (words[3] == loopback || words[3] == 0);
}

std::optional<uid_t> diag_listener(int family, std::uint16_t port) {
  inet_diag_req_v2 request{};
  request.sdiag_family = static_cast<std::uint8_t>(family);
  request.sdiag_protocol = IPPROTO_TCP;
  request.idiag_states = 1u << TCP_LISTEN;
  auto nl = send_diag_request(request, NLM_F_REQUEST | NLM_F_DUMP);
  if (!nl) return std::nullopt;
  // A dump comes in parts until NLMSG_DONE; every part is read, so the socket ends clean.
  std::optional<uid_t> found;
  alignas(nlmsghdr) char buffer[16384];
  for (;;) {
    const ssize_t got = ::recv(nl->get(), buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return found;
    int left = static_cast<int>(got);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left);
         h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) return found;
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || found) continue;
      const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      if (ntohs(m->id.idiag_sport) == port && holds_loopback(family, m->id.idiag_src)) {
        found = static_cast<uid_t>(m->idiag_uid);
      }
    }
  }
}

// A listening line of /proc/net/tcp or tcp6 (state 0A) on `port`: its address words are printed
// as hexadecimal host-order words of the network-order bytes, as the kernel holds them.
std::optional<uid_t> proc_listener(const char* file, int family, std::uint16_t port) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  const std::size_t words = family == AF_INET ? 1 : 4;
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, own, far, st, queues, timer, retransmits, uid;
    if (!(fields >> slot >> own >> far >> st >> queues >> timer >> retransmits >> uid)) continue;
    const auto colon = own.find(':');
    // An IPv4 address takes 8 digits and an IPv6 one 32, so the colon's place tells whether the
    // line has the expected form.
    if (st != "0A" || colon != words * 8) continue;
    try {
      if (std::stoul(own.substr(colon + 1), nullptr, 16) != port) continue;
      std::uint32_t address[4] = {};
      for (std::size_t i = 0; i < words; ++i) {
        address[i] = static_cast<std::uint32_t>(std::stoul(own.substr(i * 8, 8), nullptr, 16));
      }
      if (holds_loopback(family, address)) return static_cast<uid_t>(std::stoul(uid));
    } catch (const std::exception&) {
      continue;
    }
  }
  return std::nullopt;
}

}  // namespace

tl::expected<uid_t, std::string> listener_uid(std::uint16_t port) {
  for (const int family : {AF_INET, AF_INET6}) {
    if (auto uid = diag_listener(family, port)) return *uid;
  }
  if (auto uid = proc_listener("/proc/net/tcp", AF_INET, port)) return *uid;
  if (auto uid = proc_listener("/proc/net/tcp6", AF_INET6, port)) return *uid;
  return tl::make_unexpected("no listener on port " + std::to_string(port) + " can be told");
}

std::string user_name(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r puts the strings of `entry` into this buffer, so the name is copied to the result
  // before the buffer goes. A lookup that fails or finds nobody gives the number, such as "1000".
  std::vector<char> buffer(16384);
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return std::to_string(uid);
}

// ---- the head ----

std::optional<std::string> Head::field(std::string_view name) const {
  // The comparison is exact and read_head stores names in lower case, so `name` must be lower
  // case: "content-length" is found, "Content-Length" is not. The first of several equal fields
  // wins.
  const auto it =
      std::find_if(fields.begin(), fields.end(), [&](const Field& f) { return f.name == name; });
  if (it == fields.end()) return std::nullopt;
  return it->value;
}

namespace {

// "GET /a HTTP/1.1" gives the method "GET" and the target "/a"; the rest is ignored. A line of one
// word leaves the target empty.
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

}  // namespace

// Parses from the beginning of `bytes` at each call and keeps nothing between calls, so the caller
// passes everything received so far. An untouched `out` means Incomplete and asks for more input;
// Complete sets size to the offset where the body starts.
HeadRead read_head(std::string_view bytes, bool at_end, HeadLimits limits) {
  HeadRead out;
  auto refuse = [&out](int status, std::string reason) {
    out.state = HeadRead::State::Refused;
    out.status = status;
    out.reason = std::move(reason);
    out.head = {};
    return out;
  };
  std::size_t pos = 0;
  bool request_line = true;
  for (;;) {
    const std::string_view rest = bytes.substr(pos);
    const auto lf = rest.find('\n');
    std::string_view line;
    bool last = false;
    // With max_line 100, 100 bytes without a newline are refused while more may come, since the
    // newline would be the 101st; at the end of the input they count as a full line.
    if (lf == std::string_view::npos) {
      // A line never counts in pieces: one that cannot end within the limit is refused whole.
      if (rest.size() > limits.max_line || (!at_end && rest.size() >= limits.max_line)) {
        return refuse(431, "request head line too long");
      }
      if (pos + rest.size() > limits.max_head) return refuse(431, "request head too large");
      if (!at_end) return out;  // Incomplete
      // The input ended right after a complete line: the head is over even without a blank line.
      if (rest.empty() && !request_line) break;
      line = rest;
      last = true;
    } else {
      line = rest.substr(0, lf + 1);
      if (line.size() > limits.max_line) return refuse(431, "request head line too long");
    }
    if (pos + line.size() > limits.max_head) return refuse(431, "request head too large");
    if (!jsonio::is_valid_utf8(line)) return refuse(400, std::string(jsonio::kNotUtf8));
    pos += line.size();
    if (request_line) {
      parse_request_line(line, out.head);
      request_line = false;
    } else if (text::is_blank(line)) {
      break;
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      Field f{ascii_lower(text::trim(line.substr(0, colon))), text::trim(line.substr(colon + 1))};
      // A repeated field from kSingleFields leaves open which value counts, so the head is
      // refused; other names may repeat and keep their order.
      if (std::find(std::begin(kSingleFields), std::end(kSingleFields), f.name) !=
              std::end(kSingleFields) &&
          out.head.field(f.name)) {
        return refuse(400, "a second " + f.name + " field");
      }
      out.head.fields.push_back(std::move(f));
    }
    if (last) break;
  }
  out.state = HeadRead::State::Complete;
  out.size = pos;
  return out;
}

// Digits alone are accepted: an empty value, "+5" and "5, 5" give nullopt.
std::optional<std::size_t> content_length(std::string_view v) {
  if (v.empty()) return std::nullopt;
  std::size_t n = 0;
  for (const char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::size_t>(c - '0');
    // Tests before multiplying whether n * 10 + digit would pass SIZE_MAX. With a 64-bit size_t,
    // 1844674407370955161 may be followed by 5, which gives exactly SIZE_MAX, but not by 6.
    if (n > (SIZE_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

tl::expected<std::size_t, Refusal> body_length(const Head& head) {
  // Asked first, because with a transfer coding Content-Length would not measure the body; chunks
  // are not decoded here.
  if (head.field("transfer-encoding")) {
    return tl::make_unexpected(Refusal{501, "a Transfer-Encoding"});
  }
  const auto field = head.field("content-length");
  if (!field) return 0;
  const auto length = content_length(*field);
  if (!length) return tl::make_unexpected(Refusal{400, "a Content-Length that is not a length"});
  return *length;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The port must be present and match: for port 8080, "LocalHost:8080" passes, "localhost" and
// "localhost:80" do not.
bool is_own_host(std::string_view host, std::uint16_t port) {
  const std::string h = ascii_lower(host);
  const std::string suffix = ":" + std::to_string(port);
  return h == "127.0.0.1" + suffix || h == "localhost" + suffix;
}

bool is_extension_origin(std::string_view origin) {
  const std::string o = ascii_lower(origin);
  return o.starts_with("chrome-extension://") || o.starts_with("moz-extension://");
}

// The length is computed from the body here, so reply.headers must not bring a Content-Length of
// its own.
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

// ---- the server ----

namespace {

struct Connection {
  // A connection moves through these in order, except that a refused request goes from Head
  // straight to Writing. In Working the request is with the workers and the socket is not polled.
  enum class Phase { Head, Body, Working, Writing, Draining };

  Connection(fileio::Fd fd, std::uint64_t id, Clock::time_point deadline)
      : fd(std::move(fd)), id(id), deadline(deadline) {}
  // A connection dropped before its reply was fully written still runs the callback. That happens
  // within a destructor, so the callback must not throw.
  ~Connection() { written(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void written() {
    // Emptied before the call, so the callback runs once at most, however the connection ends.
    if (auto call = std::exchange(sent, nullptr)) call();
  }

  fileio::Fd fd;
  // Workers hand back this number instead of a pointer, so a reply can be matched to its
  // connection or found to have none.
  std::uint64_t id;
  Phase phase = Phase::Head;
  // Set when a phase begins and not moved by arriving bytes, so a slow client cannot stretch a
  // phase.
  Clock::time_point deadline;
  std::string in;
  bool at_end = false;  // the client stopped sending
  Head head;
  std::size_t head_size = 0, body_size = 0;
  std::string out;
  std::size_t put = 0, drained = 0;
  std::function<void()> sent;  // the reply's
};

}  // namespace

struct Server::State {
  State(fileio::Fd listener, Options options, Admit admit, Handle handle, Refuse refuse)
      : listener(std::move(listener)),
        options(std::move(options)),
        admit(std::move(admit)),
        handle(std::move(handle)),
        refuse(std::move(refuse)),
        wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  // Adds to the eventfd counter, which makes the reader's poll return; several calls before the
  // next read merge into one wake-up.
  void notify() const {
    const std::uint64_t one = 1;
    (void)!::write(wake.get(), &one, sizeof one);
  }

  void run(std::stop_token stop);
  void work(std::stop_token stop);

  // On the reader thread only.
  void accept_all();
  void read_from(Connection& c);
  void advance(Connection& c);
  void reply(Connection& c, const Reply& r);
  void refuse_head(Connection& c, int status, std::string_view reason);
  void write_to(Connection& c);
  void drain(Connection& c);
  void fail(Connection& c, std::string_view why);

  fileio::Fd listener;
  Options options;
  Admit admit;
  Handle handle;
  Refuse refuse;
  fileio::Fd wake;
  const uid_t own_uid = ::geteuid();

  // A list, so that the Connection pointers gathered for a poll stay valid while others are added;
  // the objects themselves cannot be moved. Accept order is kept, with the oldest in front.
  std::list<Connection> open;  // the reader thread's
  std::uint64_t next_id = 1;
  // Out of descriptors: the listener stays readable, so it is left out of the poll until then.
  Clock::time_point accept_paused_until{};

  std::mutex mutex;
  std::condition_variable_any work_ready;
  std::deque<std::pair<std::uint64_t, Request>> queued;  // under mutex
  std::deque<std::pair<std::uint64_t, Reply>> done;      // under mutex

  // Last, so that they stop and are joined before anything they use goes.
  std::vector<std::jthread> workers;
  std::jthread reader;
};

// Closes by dropping the descriptor but leaves the Connection in `open`, because callers up the
// stack still hold a reference; run erases it on its next turn, by fd < 0. The client gets no
// further bytes.
void Server::State::fail(Connection& c, std::string_view why) {
  logging::debug_(options.log_target, options.failure_message, {logging::debug("e", why)});
  c.fd = fileio::Fd(-1);
}

void Server::State::accept_all() {
  for (;;) {
    const int raw = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (raw < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        accept_paused_until = Clock::now() + std::chrono::milliseconds(10);
      }
      return;
    }
    fileio::Fd fd(raw);
    // Nothing of a connection is read before we know it is our own user's.
    const auto uid = peer_uid(fd.get());
    if (!uid) {
      logging::warn(options.log_target, "closed a connection whose user could not be told",
                    {logging::text("e", uid.error())});
      continue;
    }
    if (*uid != own_uid) {
      logging::warn(options.log_target, "closed a connection of another user",
                    {logging::display("uid", static_cast<long long>(*uid))});
      continue;
    }
    if (open.size() >= options.max_connections) {
      // At the limit, the oldest connection that has not finished its head gives way; one in a
      // later phase is not pushed out. If none is in Head, the new connection is dropped instead.
      const auto oldest = std::find_if(open.begin(), open.end(), [](const Connection& c) {
        return c.phase == Connection::Phase::Head;
      });
      if (oldest == open.end()) continue;
      open.erase(oldest);
    }
    open.emplace_back(std::move(fd), next_id++, Clock::now() + options.head_time);
  }
}

void Server::State::refuse_head(Connection& c, int status, std::string_view reason) {
  logging::debug_(options.log_target, "refused a request head",
                  {logging::display("status", status), logging::text("e", reason)});
  reply(c, refuse(status, reason));
}

void Server::State::reply(Connection& c, const Reply& r) {
  c.out = reply_bytes(r);
  c.sent = r.sent;
  c.put = 0;
  c.phase = Connection::Phase::Writing;
  c.deadline = Clock::now() + options.write_time;
  // Tried at once, without waiting for poll, since a short reply often fits the socket's buffer.
  // What does not fit goes out when the socket is writable again.
  write_to(c);
}

void Server::State::write_to(Connection& c) {
  while (c.put < c.out.size()) {
    // MSG_NOSIGNAL turns a client that has gone into EPIPE; otherwise SIGPIPE would by default end
    // the process.
    const ssize_t n = ::send(c.fd.get(), c.out.data() + c.put, c.out.size() - c.put, MSG_NOSIGNAL);
    if (n > 0) {
      c.put += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    return fail(c, os_error("write", n < 0 ? errno : EPIPE));
  }
  ::shutdown(c.fd.get(), SHUT_WR);
  // The kernel has taken the whole reply, which is what the callback reports; the client need not
  // have read it yet.
  c.written();
  c.phase = Connection::Phase::Draining;
  c.deadline = Clock::now() + options.drain_time;
  c.in.clear();
  drain(c);
}

// Reads and discards what the client still sends, because closing a socket with unread input makes
// TCP send a reset, which can cost the client the reply. It ends at the end of input, an error or
// drain_bytes; the deadline bounds the time.
void Server::State::drain(Connection& c) {
  char sink[16384];
  for (;;) {
    const ssize_t n = ::recv(c.fd.get(), sink, sizeof sink, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    c.drained += n > 0 ? static_cast<std::size_t>(n) : 0;
    if (n <= 0 || c.drained >= options.drain_bytes) {
      c.fd = fileio::Fd(-1);
      return;
    }
  }
}

void Server::State::read_from(Connection& c) {
  // Bounded per turn, so that one fast client cannot keep the others waiting.
  const std::size_t want =
      c.phase == Connection::Phase::Head ? options.limits.max_head + 1 : c.head_size + c.body_size;
  const std::size_t had = c.in.size();
  char chunk[16384];
  // In Head one byte beyond max_head may be read, so that read_head can see the excess and refuse
  // it; with exactly max_head bytes it would go on waiting for input that is not read.
  while (c.in.size() < want && !c.at_end) {
    const ssize_t n = ::recv(c.fd.get(), chunk, std::min(sizeof chunk, want - c.in.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0) return fail(c, os_error("read", errno));
    if (n == 0) {
      c.at_end = true;
      break;
    }
    c.in.append(chunk, static_cast<std::size_t>(n));
  }
  // A head is judged again only when something can have changed the verdict: a line ended, the
  // input ended, or an unfinished line reached the limit. A trickler costs no re-parse per byte.
  const bool head_unchanged = c.phase == Connection::Phase::Head && !c.at_end &&
                              c.in.size() < options.limits.max_line &&
                              c.in.find('\n', had) == std::string::npos;
  if (!head_unchanged) advance(c);
}

void Server::State::advance(Connection& c) {
  if (c.phase == Connection::Phase::Head) {
    auto read = read_head(c.in, c.at_end, options.limits);
    if (read.state == HeadRead::State::Incomplete) return;
    if (read.state == HeadRead::State::Refused) return refuse_head(c, read.status, read.reason);
    const auto length = body_length(read.head);
    if (!length) return refuse_head(c, length.error().status, length.error().reason);
    c.head = std::move(read.head);
    c.head_size = read.size;
    // admit sees the head before the rest of the body is waited for, and its refusal ends the
    // request here. It runs on the reader thread, so a slow one holds up the other connections.
    if (auto refusal = admit(c.head)) return reply(c, *refusal);
    // Without read_body, body_size stays 0 and the handler gets an empty body, whatever length the
    // head announced.
    if (options.read_body) {
      c.body_size = *length;
      if (c.body_size > options.max_body) return fail(c, "request body too large");
    }
    c.phase = Connection::Phase::Body;
    c.deadline = Clock::now() + options.body_time;
  }
  if (c.phase != Connection::Phase::Body) return;
  // With a head of 120 bytes and a body of 30, the request is ready at 150; bytes beyond that are
  // not part of it.
  if (c.in.size() < c.head_size + c.body_size) {
    if (c.at_end) fail(c, "failed to fill whole buffer");
    return;
  }
  Request request{std::move(c.head), c.in.substr(c.head_size, c.body_size)};
  c.in.clear();
  c.phase = Connection::Phase::Working;
  {
    std::lock_guard lock(mutex);
    queued.emplace_back(c.id, std::move(request));
  }
  work_ready.notify_one();
}

void Server::State::run(std::stop_token stop) {
  // A stop request alone would not end a poll that is waiting; the callback wakes it through the
  // eventfd.
  std::stop_callback wake_up(stop, [this] { notify(); });
  std::vector<pollfd> polled;
  std::vector<Connection*> polled_for;
  while (!stop.stop_requested()) {
    std::deque<std::pair<std::uint64_t, Reply>> finished;
    {
      std::lock_guard lock(mutex);
      finished.swap(done);
    }
    for (auto& [id, r] : finished) {
      const auto it = std::find_if(open.begin(), open.end(),
                                   [id = id](const Connection& c) { return c.id == id; });
      if (it == open.end()) {
        if (r.sent) r.sent();
        continue;
      }
      reply(*it, r);
    }
    const auto now = Clock::now();
    // Removes failed and overdue connections before the poll set is built. Working has no limit
    // here, since that time is the handler's and not the client's.
    std::erase_if(open, [&](const Connection& c) {
      return c.fd.get() < 0 || (c.phase != Connection::Phase::Working && now >= c.deadline);
    });

    const bool accepting = now >= accept_paused_until;
    polled.assign(
        {{wake.get(), POLLIN, 0}, {listener.get(), static_cast<short>(accepting ? POLLIN : 0), 0}});
    polled_for.assign(2, nullptr);
    auto next = now + std::chrono::seconds(1);
    if (!accepting) next = std::min(next, accept_paused_until);
    for (auto& c : open) {
      // Not polled while a worker has it: poll reports a hang-up even when no event is asked for,
      // so a client that left would make it return again and again.
      if (c.phase == Connection::Phase::Working) continue;
      next = std::min(next, c.deadline);
      const short events = c.phase == Connection::Phase::Writing ? POLLOUT : POLLIN;
      polled.push_back({c.fd.get(), events, 0});
      polled_for.push_back(&c);
    }
    // Rounded up: with 0.4 ms left, 0 would make poll return before the deadline and the loop spin
    // until it passed.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
    const int ready =
        ::poll(polled.data(), polled.size(), static_cast<int>(std::max<long long>(wait, 0)));
    if (ready <= 0) continue;
    if (polled[0].revents != 0) {
      // Reading sets the counter back to zero. The replies are fetched after this, at the top of
      // the loop, and a worker stores its reply before it notifies, so a reply that comes in
      // between is not missed.
      std::uint64_t count = 0;
      (void)!::read(wake.get(), &count, sizeof count);
    }
    for (std::size_t i = 2; i < polled.size(); ++i) {
      if (polled[i].revents == 0) continue;
      Connection& c = *polled_for[i];
      switch (c.phase) {
        case Connection::Phase::Head:
        case Connection::Phase::Body:
          read_from(c);
          break;
        case Connection::Phase::Writing:
          write_to(c);
          break;
        case Connection::Phase::Draining:
          drain(c);
          break;
        case Connection::Phase::Working:
          break;
      }
    }
    // Comes last because making room may erase a Connection that polled_for still points to.
    if (polled[1].revents != 0) accept_all();
  }
}

void Server::State::work(std::stop_token stop) {
  for (;;) {
    std::pair<std::uint64_t, Request> job;
    {
      std::unique_lock lock(mutex);
      // After a stop request the wait returns whether `queued` has entries, so a worker finishes
      // the requests left in it before it exits.
      if (!work_ready.wait(lock, stop, [this] { return !queued.empty(); })) return;
      job = std::move(queued.front());
      queued.pop_front();
    }
    Reply r;
    try {
      // Called without the lock, so with several workers the handler runs on several threads at
      // once and must allow for it.
      r = handle(job.second);
    } catch (const std::exception& e) {
      r = refuse(500, e.what());
    }
    {
      std::lock_guard lock(mutex);
      done.emplace_back(job.first, std::move(r));
    }
    notify();
  }
}

Server::Server(fileio::Fd listener, Options options, Admit admit, Handle handle, Refuse refuse)
    : state_(std::make_unique<State>(std::move(listener), std::move(options), std::move(admit),
                                     std::move(handle), std::move(refuse))) {
  State& s = *state_;
  // accept_all loops until accept4 reports EAGAIN; on a blocking listener the reader thread would
  // wait there and serve nobody.
  const int flags = ::fcntl(s.listener.get(), F_GETFL);
  ::fcntl(s.listener.get(), F_SETFL, flags | O_NONBLOCK);
  // A setting of 0 still gives one worker, as otherwise no queued request would be answered.
  for (std::size_t i = 0; i < std::max<std::size_t>(s.options.workers, 1); ++i) {
    s.workers.emplace_back([&s](std::stop_token stop) { s.work(stop); });
  }
  s.reader = std::jthread([&s](std::stop_token stop) { s.run(stop); });
}

// Defined where State is complete, as unique_ptr needs for the deletion. It blocks until running
// handlers have returned, since the threads are joined.
Server::~Server() = default;

}  // namespace loopback_http
