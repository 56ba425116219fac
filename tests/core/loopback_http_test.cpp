// The loopback server pieces against real sockets: the head reader's limits, the Host and Origin
// checks, and the reply bytes.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>

#include "core/fileio.h"
#include "core/loopback_http.h"

namespace {

using loopback_http::Reader;

// A local connection whose far end has sent `bytes` and closed its sending side.
fileio::Fd connection_with(const std::string& bytes) {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  fileio::Fd ours(fds[0]), theirs(fds[1]);
  EXPECT_TRUE(fileio::send_all(theirs.get(), bytes));
  return ours;
}

TEST(LoopbackHead, ReaderCutsLinesAtItsLimit_AndReadsTheBodyAfterTheHead) {
  auto fd = connection_with("GET /x HTTP/1.1\r\nX-Long: " + std::string(20, 'a') +
                            "\r\nHost: localhost:1\r\n\r\nbody");
  Reader reader(fd.get(), 24);
  auto head = loopback_http::read_head(reader);
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->method, "GET");
  EXPECT_EQ(head->target, "/x");
  // The long line's first 24 bytes are a field; its rest, without a colon, is passed over.
  ASSERT_EQ(head->fields.size(), 2u);
  EXPECT_EQ(head->fields[0].name, "x-long");
  EXPECT_EQ(head->fields[0].value, std::string(16, 'a'));
  EXPECT_EQ(*head->last("host"), "localhost:1");
  EXPECT_EQ(*reader.exactly(4), "body");
  EXPECT_EQ(reader.exactly(1).error(), "failed to fill whole buffer");
  EXPECT_EQ(*reader.line(), "");  // the end of the input
}

TEST(LoopbackHead, ReadHeadRefusesALineThatIsNotUtf8) {
  auto fd = connection_with("GET / HTTP/1.1\r\nX: \xff\r\n\r\n");
  Reader reader(fd.get(), 8192);
  EXPECT_FALSE(loopback_http::read_head(reader));
}

TEST(LoopbackHead, ReadHeadRefusesAHeadPastItsTotalLimit_EvenOfShortLines) {
  std::string fields;
  for (int i = 0; i < 40; ++i)
    fields += "X-" + std::to_string(i) + ": " + std::string(20, 'a') + "\r\n";
  {
    auto fd = connection_with("GET / HTTP/1.1\r\n" + fields + "\r\n");
    Reader reader(fd.get(), 64);
    auto head = loopback_http::read_head(reader, 512);
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error(), loopback_http::kHeadTooLarge);
  }
  // Within the limit the same head is read whole.
  auto fd = connection_with("GET / HTTP/1.1\r\n" + fields + "\r\n");
  Reader reader(fd.get(), 64);
  auto head = loopback_http::read_head(reader, 4096);
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->fields.size(), 40u);
}

TEST(LoopbackHead, ParsesRequestLinesFieldsAndTheEndOfTheHead) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string method, target;
    std::optional<std::string> first_host, last_host;
  };
  const Case cases[] = {
      {"plain", "GET /a?b=1 HTTP/1.1\r\nHost: x\r\n\r\n", "GET", "/a?b=1", "x", "x"},
      {"line feeds only", "POST /p HTTP/1.1\nHost: x\n\n", "POST", "/p", "x", "x"},
      {"runs of white space", " GET \t /a   HTTP/1.1\r\n\r\n", "GET", "/a", {}, {}},
      {"no target", "GET\r\n\r\n", "GET", "", {}, {}},
      {"nothing", "", "", "", {}, {}},
      {"name in any case, blanks around", "GET / HTTP/1.1\r\n  HOST \t:  a:1  \r\nhost: b\r\n\r\n",
       "GET", "/", "a:1", "b"},
      {"after the blank line nothing counts",
       "GET / HTTP/1.1\r\n\r\nHost: x\r\n",
       "GET",
       "/",
       {},
       {}},
      {"a line of blanks ends the head",
       "GET / HTTP/1.1\r\n \t \r\nHost: x\r\n",
       "GET",
       "/",
       {},
       {}},
      {"a line without a colon is passed over", "GET / HTTP/1.1\r\nHost x\r\nHost: y\r\n\r\n",
       "GET", "/", "y", "y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto head = loopback_http::parse_head(c.bytes);
    EXPECT_EQ(head.method, c.method);
    EXPECT_EQ(head.target, c.target);
    EXPECT_EQ(head.first("host"), c.first_host);
    EXPECT_EQ(head.last("host"), c.last_host);
  }
}

TEST(LoopbackHead, IsCompleteAtItsBlankLineOrItsLimit) {
  const struct {
    std::string bytes;
    bool complete;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\n", false},
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", true},
      {"GET / HTTP/1.1\nHost: x\n\n", true},
      {std::string(31, 'a'), false},
      {std::string(32, 'a'), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(loopback_http::head_complete(c.bytes, 32), c.complete) << c.bytes;
  }
}

TEST(LoopbackHead, ContentLength) {
  const struct {
    const char* value;
    std::size_t length;
  } cases[] = {{"12", 12}, {"+12", 12}, {"", 0},     {"+", 0},
               {"-1", 0},  {"1 2", 0},  {"0x10", 0}, {"99999999999999999999999", 0}};
  for (const auto& c : cases)
    EXPECT_EQ(loopback_http::content_length(c.value), c.length) << c.value;
}

TEST(LoopbackChecks, HostAndOrigin) {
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

TEST(LoopbackReply, Bytes) {
  EXPECT_EQ(loopback_http::reply_bytes({404, {}, "", false}),
            "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(loopback_http::reply_bytes({413, {{"Content-Type", "application/json"}}, "{}"}),
            "HTTP/1.1 413 Payload Too Large\r\nContent-Type: application/json\r\n"
            "Content-Length: 2\r\nConnection: close\r\n\r\n{}");
}

TEST(LoopbackListen, BindsTheLoopbackAndNamesABusyPort) {
  auto first = loopback_http::listen(0);
  ASSERT_TRUE(first) << first.error();
  auto port = loopback_http::bound_port(first->get());
  ASSERT_TRUE(port) << port.error();
  EXPECT_NE(*port, 0);
  auto second = loopback_http::listen(*port);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "bind: Address already in use (os error 98)");
}

}  // namespace
