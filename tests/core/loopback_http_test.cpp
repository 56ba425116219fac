// The loopback server pieces: the strict head reader as a table, the Host and Origin checks, the
// reply bytes, the peer's user of a real loopback connection, and the server on real sockets.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/fileio.h"
#include "core/loopback_http.h"

namespace {

using loopback_http::HeadRead;
using State = loopback_http::HeadRead::State;

TEST(LoopbackHead, ReadsStrictly_Table) {
  struct Case {
    const char* name;
    std::string bytes;
    // True when no more bytes can come. A head without its blank line then counts as Complete;
    // with false it is Incomplete and waits.
    bool at_end;
    State state;
    int status = 0;  // of a refusal
    std::string method = "", target = "";
    // nullopt means that the head has no Host at all, which is kept apart from a Host with an
    // empty value.
    std::optional<std::string> host = {};
    std::string rest = "";  // what follows a complete head
  };
  // With "X: " before it this makes a line of 8195 bytes, past the limit. The row that just fits
  // uses 8192 - 5 letters: 3 bytes of name and colon, 8187 of value and 2 of CRLF come to 8192.
  const std::string long_value(8192, 'a');
  // "Cookie: " is 8 bytes, so with its 8184 letters the line reaches 8192 bytes just before the
  // word Origin. A reader that cut long lines at that length would take the remainder for an
  // Origin field of its own, so the whole head has to be refused instead.
  const std::string split_cookie =
      "GET /meetings HTTP/1.1\r\nHost: evil.example:43917\r\n"
      "Cookie: " +
      std::string(8192 - 8, 'c') + "Origin: chrome-extension://abc\r\n\r\n";
  const Case cases[] = {
      {"plain", "GET /a?b=1 HTTP/1.1\r\nHost: x\r\n\r\nbody", false, State::Complete, 0, "GET",
       "/a?b=1", "x", "body"},
      {"line feeds only", "POST /p HTTP/1.1\nHost: x\n\n", false, State::Complete, 0, "POST", "/p",
       "x"},
      {"runs of white space",
       " GET \t /a   HTTP/1.1\r\n\r\n",
       false,
       State::Complete,
       0,
       "GET",
       "/a",
       {}},
      {"no target", "GET\r\n\r\n", false, State::Complete, 0, "GET", "", {}},
      {"name in any case, blanks around", "GET / HTTP/1.1\r\n  HOST \t:  a:1  \r\n\r\n", false,
       State::Complete, 0, "GET", "/", "a:1"},
      {"a line of blanks ends the head",
       "GET / HTTP/1.1\r\n \t \r\nHost: x\r\n",
       false,
       State::Complete,
       0,
       "GET",
       "/",
       {},
       "Host: x\r\n"},
      {"a line without a colon is passed over", "GET / HTTP/1.1\r\nHost x\r\nHost: y\r\n\r\n",
       false, State::Complete, 0, "GET", "/", "y"},
      {"half a head waits", "GET / HTTP/1.1\r\nHost: x\r\n", false, State::Incomplete},
      {"half a line waits", "GET / HTTP/1.1\r\nHo", false, State::Incomplete},
      {"the end of the input ends the head", "GET /s HTTP/1.1\r\nHost: x", true, State::Complete, 0,
       "GET", "/s", "x"},
      {"nothing at all, ended", "", true, State::Complete, 0, "", "", {}},
      {"nothing yet", "", false, State::Incomplete},
      {"a line of the limit",
       "GET / HTTP/1.1\r\nX: " + std::string(8192 - 5, 'a') + "\r\n\r\n",
       false,
       State::Complete,
       0,
       "GET",
       "/",
       {}},
      {"a line past the limit", "GET / HTTP/1.1\r\nX: " + long_value + "\r\n\r\n", false,
       State::Refused, 431},
      {"a line past the limit, not yet ended", "GET / HTTP/1.1\r\nX: " + long_value, false,
       State::Refused, 431},
      {"a request line past the limit", "GET /" + long_value + " HTTP/1.1\r\n\r\n", false,
       State::Refused, 431},
      {"the split Cookie", split_cookie, false, State::Refused, 431},
      {"a head past its total limit",
       [] {
         // Lines of about a dozen bytes stay far below the line limit. h grows until it passes
         // 65536 bytes, which leaves the total size as the reason to refuse this head.
         std::string h = "GET / HTTP/1.1\r\n";
         for (int i = 0; h.size() <= 64 * 1024; ++i) h += "X-" + std::to_string(i) + ": aaaa\r\n";
         return h + "\r\n";
       }(),
       false, State::Refused, 431},
      {"a second Host", "GET / HTTP/1.1\r\nHost: evil.example\r\nHost: 127.0.0.1:1\r\n\r\n", false,
       State::Refused, 400},
      {"a second Host in another case", "GET / HTTP/1.1\r\nhost: a\r\nHOST : b\r\n\r\n", false,
       State::Refused, 400},
      {"a second Origin", "GET / HTTP/1.1\r\nOrigin: x\r\nOrigin: y\r\n\r\n", false, State::Refused,
       400},
      {"a second Content-Length",
       "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\n", false, State::Refused,
       400},
      {"other fields may repeat",
       "GET / HTTP/1.1\r\nCookie: a\r\nCookie: b\r\n\r\n",
       false,
       State::Complete,
       0,
       "GET",
       "/",
       {}},
      {"a field that is not UTF-8", "GET / HTTP/1.1\r\nX: \xff\r\n\r\n", false, State::Refused,
       400},
      {"a request line that is not UTF-8", "GET /\xc3( HTTP/1.1\r\n\r\n", false, State::Refused,
       400},
      {"an overlong encoding", "GET / HTTP/1.1\r\nX: \xc0\xaf\r\n\r\n", false, State::Refused, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HeadRead read = loopback_http::read_head(c.bytes, c.at_end);
    // The state is checked first because status, fields and size each matter only in some states.
    // ASSERT leaves the whole test, so a wrong state in one row also skips the rows after it.
    ASSERT_EQ(read.state, c.state) << read.reason;
    if (c.state == State::Refused) {
      EXPECT_EQ(read.status, c.status);
      EXPECT_FALSE(read.reason.empty());
      // A refusal hands back no fields, so a caller that overlooks the state finds nothing of a
      // half-read head.
      EXPECT_TRUE(read.head.fields.empty());
      continue;
    }
    if (c.state == State::Incomplete) continue;
    EXPECT_EQ(read.head.method, c.method);
    EXPECT_EQ(read.head.target, c.target);
    // Looked up in lower case though the rows write Host and HOST. nullopt is expected where the
    // field is missing or stands after the blank line that ended the head.
    EXPECT_EQ(read.head.field("host"), c.host);
    // The size counts the head together with its blank line. In the first row that is 21 + 9 + 2 =
    // 32 bytes, which leaves "body". substr would throw if the size ran past the input.
    EXPECT_EQ(c.bytes.substr(read.size), c.rest);
  }
}

// A head that arrives a byte at a time is read as when it arrives whole.
TEST(LoopbackHead, ReadsTheSameHeadByteByByte) {
  // 73 bytes of head, then 2 bytes of body.
  const std::string bytes =
      "POST /captions HTTP/1.1\r\nOrigin: moz-extension://1\r\n"
      "Content-Length: 2\r\n\r\n{}";
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    const auto read = loopback_http::read_head(std::string_view(bytes).substr(0, n), false);
    // Prefixes of 0 to 72 bytes have to wait, even the one that ends between the last CR and LF.
    // At 73 the head is whole, and at 74 half of the body has come too, which must not change the
    // result.
    ASSERT_EQ(read.state, n < bytes.size() - 2 ? State::Incomplete : State::Complete) << n;
  }
  const auto whole = loopback_http::read_head(bytes, false);
  ASSERT_EQ(whole.state, State::Complete);
  EXPECT_EQ(whole.size, bytes.size() - 2);
  EXPECT_EQ(whole.head.field("origin"), "moz-extension://1");
  EXPECT_EQ(whole.head.field("content-length"), "2");
}

// A length is a run of ASCII digits and nothing else, with leading zeros allowed. Other text has
// to fail as a whole: a parser such as strtoull in base 10 would stop early, take 1e3 for 1 and
// 0x10 for 0, and so frame the body wrongly.
TEST(LoopbackHead, ContentLength_Table) {
  const struct {
    const char* value;
    // nullopt stands for text that is no length, overflow included. 18446744073709551615 is
    // SIZE_MAX where size_t has 64 bits, and one more must not wrap round to 0.
    std::optional<std::size_t> length;
  } cases[] = {
      {"12", 12},
      {"0", 0},
      {"007", 7},
      {"18446744073709551615", SIZE_MAX},
      {"18446744073709551616", std::nullopt},  // one past the largest
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+12", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {"1 2", std::nullopt},
      {"1,1", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"\xd9\xa1", std::nullopt},  // an Arabic-Indic one
  };
  for (const auto& c : cases) {
    EXPECT_EQ(loopback_http::content_length(c.value), c.length) << c.value;
  }
}

// Only a plain Content-Length frames a body; the status of each refusal.
TEST(LoopbackHead, BodyLength_Table) {
  // A missing length means an empty body, so that row holds 0 and not nullopt. A bad length gives
  // 400. A Transfer-Encoding field gives 501 whatever its value, and wins over a Content-Length
  // beside it.
  const struct {
    const char* name;
    std::string head;
    std::optional<std::size_t> length;
    int status = 0;  // of a refusal
  } cases[] = {
      {"no length", "GET / HTTP/1.1\r\n\r\n", 0},
      {"a length", "POST / HTTP/1.1\r\nContent-Length: 25\r\n\r\n", 25},
      {"blanks around it", "POST / HTTP/1.1\r\nContent-Length:   25 \t\r\n\r\n", 25},
      {"not a number", "POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\n", std::nullopt, 400},
      {"negative", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", std::nullopt, 400},
      {"a sign", "POST / HTTP/1.1\r\nContent-Length: +2\r\n\r\n", std::nullopt, 400},
      {"a list of two", "POST / HTTP/1.1\r\nContent-Length: 2, 2\r\n\r\n", std::nullopt, 400},
      {"empty", "POST / HTTP/1.1\r\nContent-Length:\r\n\r\n", std::nullopt, 400},
      {"overflowing", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
       std::nullopt, 400},
      {"chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", std::nullopt, 501},
      {"chunked beside a length",
       "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", std::nullopt,
       501},
      {"any coding, in any case", "POST / HTTP/1.1\r\ntransfer-ENCODING: identity\r\n\r\n",
       std::nullopt, 501},
      {"an empty coding", "POST / HTTP/1.1\r\nTransfer-Encoding:\r\n\r\n", std::nullopt, 501},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = loopback_http::read_head(c.head, false);
    // These heads have to be read whole, so that a refusal can come from body_length alone. A
    // length repeated in a second field would already fail in read_head, while "2, 2" in one field
    // gets this far.
    ASSERT_EQ(read.state, State::Complete) << read.reason;
    const auto length = loopback_http::body_length(read.head);
    if (c.length) {
      ASSERT_TRUE(length) << length.error().reason;
      EXPECT_EQ(*length, *c.length);
    } else {
      ASSERT_FALSE(length);
      EXPECT_EQ(length.error().status, c.status);
      EXPECT_FALSE(length.error().reason.empty());
    }
  }
}

TEST(LoopbackChecks, HostAndOrigin) {
  // The whole text must be a loopback name, in any case, followed by the server's own port. The
  // last two rows both begin with an accepted value, so comparing only the start would let them
  // through.
  const struct {
    const char* host;
    bool own;
  } hosts[] = {{"127.0.0.1:43917", true},
               {"localhost:43917", true},
               {"LocalHost:43917", true},
               {"127.0.0.1", false},
               {"localhost:8080", false},
               {"attacker.example:43917", false},
               {"", false},
               {"127.0.0.1:43917.evil", false},
               {"localhost:439170", false}};
  for (const auto& c : hosts) EXPECT_EQ(loopback_http::is_own_host(c.host, 43917), c.own) << c.host;
  // The scheme counts, in any case, only with its slashes and at the very start. A search anywhere
  // in the text would let the last row through, and a check without the slashes the one before it.
  const struct {
    const char* origin;
    bool extension;
  } origins[] = {{"chrome-extension://abc", true},
                 {"Chrome-Extension://ABC", true},
                 {"moz-extension://1-2", true},
                 {"https://example.com", false},
                 {"null", false},
                 {"", false},
                 {"chrome-extension:", false},
                 {"https://chrome-extension://x", false}};
  for (const auto& c : origins) {
    EXPECT_EQ(loopback_http::is_extension_origin(c.origin), c.extension) << c.origin;
  }
}

// Content-Length is worked out from the body and written even when it is 0. The fourth member of a
// reply decides on Connection: close: false leaves the line out, and the second reply, which does
// not set it, gets the line by default. The reply's own fields come before both.
TEST(LoopbackReply, Bytes) {
  EXPECT_EQ(loopback_http::reply_bytes({404, {}, "", false}),
            "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(loopback_http::reply_bytes({413, {{"Content-Type", "application/json"}}, "{}"}),
            "HTTP/1.1 413 Payload Too Large\r\nContent-Type: application/json\r\n"
            "Content-Length: 2\r\nConnection: close\r\n\r\n{}");
}

TEST(LoopbackListen, BindsTheLoopbackAndNamesABusyPort) {
  // Port 0 lets the kernel pick a free port, so runs side by side do not collide on a fixed one.
  // bound_port then tells which it was.
  auto first = loopback_http::listen(0);
  ASSERT_TRUE(first) << first.error();
  auto port = loopback_http::bound_port(first->get());
  ASSERT_TRUE(port) << port.error();
  EXPECT_NE(*port, 0);
  // The first listener is still open and holds the port, so this one has to fail. The expected
  // text includes the Linux error number.
  auto second = loopback_http::listen(*port);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "bind: Address already in use (os error 98)");
}

// The owner of a listener on a port is found for the loopback address and for the dual-stack any
// address, which holds 127.0.0.1 of its port as well; a free port names nobody.
TEST(LoopbackListen, NamesTheUserOfAListener) {
  auto ours = loopback_http::listen(0);
  ASSERT_TRUE(ours) << ours.error();
  const auto port = *loopback_http::bound_port(ours->get());
  auto uid = loopback_http::listener_uid(port);
  ASSERT_TRUE(uid) << uid.error();
  EXPECT_EQ(*uid, ::geteuid());
  EXPECT_FALSE(loopback_http::user_name(*uid).empty());
  // Putting an empty Fd in its place closes the listener, after which the port has no owner to
  // name.
  ours = fileio::Fd(-1);
  EXPECT_FALSE(loopback_http::listener_uid(port));

  fileio::Fd any(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (any.get() < 0) return;  // a machine without IPv6 has no dual-stack listener to find
  // Turned off explicitly, since the system's setting may make IPv6 sockets IPv6-only. Such a
  // socket would leave the IPv4 loopback address free, and the checks below would fail.
  const int off = 0;
  ::setsockopt(any.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  // The zeroed port asks the kernel for a free one. getsockname later overwrites addr with the
  // port chosen, in network byte order.
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_any;
  ASSERT_EQ(::bind(any.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(any.get(), 1), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(any.get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::uint16_t any_port = ntohs(addr.sin6_port);
  // The dual-stack socket covers IPv4 on this port as well, so binding the loopback address beside
  // it fails, and the owner must be found although the socket is an IPv6 one.
  EXPECT_FALSE(loopback_http::listen(any_port));
  EXPECT_EQ(loopback_http::listener_uid(any_port), ::geteuid());
}

// A user number without an account is given as its digits. 4000000000 lies above the signed 32-bit
// range and would come out as -294967296 if it were taken for a signed number.
TEST(LoopbackListen, NamesAUserByLogin) {
  EXPECT_EQ(loopback_http::user_name(0), "root");
  EXPECT_EQ(loopback_http::user_name(65534), "nobody");
  EXPECT_EQ(loopback_http::user_name(4000000000u), "4000000000");
}

// The far end of a loopback connection is found as this process's own.
TEST(LoopbackPeer, NamesTheUserOfALoopbackClient) {
  auto listener = loopback_http::listen(0);
  ASSERT_TRUE(listener) << listener.error();
  const auto port = loopback_http::bound_port(listener->get());
  ASSERT_TRUE(port);
  fileio::Fd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(*port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The kernel completes the connection in the listener's queue, so connect returns before accept4
  // is called and one thread can play both ends.
  ASSERT_EQ(::connect(client.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
  fileio::Fd accepted(::accept4(listener->get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_GE(accepted.get(), 0);
  // The accepted end is passed in, but the user asked for is that of the client end. Both belong
  // to this process, so its effective user is the answer.
  const auto uid = loopback_http::peer_uid(accepted.get());
  ASSERT_TRUE(uid) << uid.error();
  EXPECT_EQ(*uid, ::geteuid());
}

// The caller owns the connection through the returned Fd. The connect is checked with EXPECT
// because ASSERT cannot be used in a function that returns a value; after a failure the descriptor
// is still returned.
fileio::Fd connect_to(std::uint16_t port) {
  fileio::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
  const timeval patience{30, 0};  // a server that never answers fails the test, not hangs it
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  return fd;
}

// Everything the server sends until it closes.
std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  // recv gives 0 when the peer closes and -1 on an error or a timeout. Both end the loop, and what
  // came before is returned. Appending by count keeps zero bytes inside a reply.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, n);
  return out;
}

// Sends one request on a connection of its own. Closing the sending side tells the server that no
// more will come, so a body shorter than its length is seen as cut off and not waited for. The
// receiving side stays open for the reply.
std::string ask(std::uint16_t port, const std::string& bytes) {
  auto fd = connect_to(port);
  EXPECT_TRUE(fileio::send_all(fd.get(), bytes));
  ::shutdown(fd.get(), SHUT_WR);
  return read_all(fd.get());
}

// The rows pin the order of work on a connection: the head is read, the length of its body is
// settled, the first callback may answer from the head alone, then the body is read and the second
// callback answers. The third callback builds the reply when a head or a length is refused.
TEST(LoopbackServer, AnswersWholeRequests_RefusesBadHeads_AndStopsWithClientsConnected) {
  auto listener = loopback_http::listen(0);
  ASSERT_TRUE(listener) << listener.error();
  const auto port = *loopback_http::bound_port(listener->get());
  loopback_http::Server::Options options;
  options.log_target = "test";
  // Held in an optional so that the test can destroy the server at a chosen point, while clients
  // are still connected.
  std::optional<loopback_http::Server> server;
  server.emplace(
      std::move(*listener), options,
      [](const loopback_http::Head& head) -> std::optional<loopback_http::Reply> {
        // A reply returned here ends the request without its body: the /refused row announces 9
        // bytes and sends none, yet gets its 403. nullopt lets the request go on.
        if (head.target == "/refused") return loopback_http::Reply{403, {}, "no"};
        return std::nullopt;
      },
      [](const loopback_http::Request& r) {
        // Echoes method and body, so the reply proves that both arrived. "POST abc" is 8 bytes,
        // the Content-Length expected in the first row.
        return loopback_http::Reply{200, {}, r.head.method + " " + r.body};
      },
      [](int status, std::string_view) {
        return loopback_http::Reply{status, {}, ""};
      });
  // Clients that send nothing, or half a head, stay connected beside the others.
  auto silent = connect_to(port);
  auto half = connect_to(port);
  // Stops in the middle of a field name, so this head stays Incomplete for the rest of the test.
  ASSERT_TRUE(fileio::send_all(half.get(), "GET / HTTP/1.1\r\nHo"));

  // An empty reply means that the connection ended without a byte sent back. An overflowing length
  // on /refused expects 400 and not 403, which shows that the length is checked before the first
  // callback runs.
  const struct {
    const char* name;
    std::string request;
    std::string reply;
  } cases[] = {
      {"a body", "POST /e HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc",
       "HTTP/1.1 200 OK\r\nContent-Length: 8\r\nConnection: close\r\n\r\nPOST abc"},
      {"refused before its body", "POST /refused HTTP/1.1\r\nContent-Length: 9\r\n\r\n",
       "HTTP/1.1 403 Forbidden\r\nContent-Length: 2\r\nConnection: close\r\n\r\nno"},
      {"a second Host", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"a line past the limit", "GET / HTTP/1.1\r\nX: " + std::string(9000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: "
       "close\r\n\r\n"},
      {"a body too large is closed unanswered",
       "POST / HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n", ""},
      {"a short body is closed unanswered", "POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\nab", ""},
      {"a length that is not one", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"an overflowing length, before the handler",
       "POST /refused HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"a chunked body",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       "HTTP/1.1 501 Not Implemented\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"a head that is not UTF-8", "GET /\xff HTTP/1.1\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
  };
  // The silent and half clients stay open through all the rows, so a server that handled one
  // connection at a time would get stuck here.
  for (const auto& c : cases) EXPECT_EQ(ask(port, c.request), c.reply) << c.name;

  // Dropping the server stops its threads with those clients still there: they see the end,
  // and the port is free again.
  server.reset();
  // Stopping sends no last reply, not even to the client with half a head.
  EXPECT_EQ(read_all(silent.get()), "");
  EXPECT_EQ(read_all(half.get()), "");
  // This side still holds silent and half open, so the server's ends of them may linger in the
  // kernel. Listening again has to work beside such remains, though not beside a live listener.
  EXPECT_TRUE(loopback_http::listen(port)) << port;
}

}  // namespace
