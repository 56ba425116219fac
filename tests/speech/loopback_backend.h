// A scriptable backend on 127.0.0.1 (ephemeral port) inside the test process: real HTTP/1.1 over
// loopback, every request kept byte for byte, each answer set by the test. Deliberately small:
// one connection at a time, Content-Length bodies, the connection closed after each answer.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testing_backend {

// A background thread accepts loopback connections, reads a request, records it and sends back the
// answer the test has queued. The same head parser serves the request head, the search for its
// body length and the heads of multipart parts. The test thread sets answers and takes copies of
// the recorded requests; one mutex guards both lists. An atomic flag ends every wait at teardown,
// so the destructor can join the thread.
inline std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// One part of a multipart/form-data body, in the order it came.
struct WirePart {
  std::string name;
  // Stays empty when the part has no such field, which differs from a field sent with an empty
  // value.
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
  std::string data;
};

struct Received {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, in order
  std::string body;

  std::optional<std::string> header(const std::string& name) const {
    for (const auto& [n, v] : headers) {
      // Stored names are already lower-case, so lowering the argument makes the lookup ignore
      // case. The first of several equal names wins.
      if (n == lower(name)) return v;
    }
    return std::nullopt;
  }
  // Shows repeated fields, which header() hides by returning the first.
  std::size_t header_count(const std::string& name) const {
    return static_cast<std::size_t>(std::count_if(
        headers.begin(), headers.end(), [&](const auto& h) { return h.first == lower(name); }));
  }
  std::vector<WirePart> parts() const;
};

// The request line and header fields of one HTTP message head.
inline Received parse_head(const std::string& head) {
  Received r;
  std::size_t at = 0;
  bool first = true;
  // The last line has no line break: its end becomes head.size(), and the step of 2 then carries
  // the position past the end and stops the loop.
  while (at <= head.size()) {
    std::size_t end = head.find("\r\n", at);
    if (end == std::string::npos) end = head.size();
    const std::string line = head.substr(at, end - at);
    if (first) {
      const auto sp1 = line.find(' ');
      const auto sp2 = line.find(' ', sp1 + 1);
      r.method = line.substr(0, sp1);
      // For "POST /v1 HTTP/1.1" the spaces are at 4 and 8, so the path is the 3 characters from 5.
      r.path = line.substr(sp1 + 1, sp2 - sp1 - 1);
      first = false;
    } else if (const auto colon = line.find(':'); colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      r.headers.emplace_back(lower(line.substr(0, colon)), value);
    }
    at = end + 2;
  }
  return r;
}

struct Answer {
  int status = 200;
  std::string body{};
  std::string content_type = "application/json";
  // Appended after the fixed fields, not in place of them.
  std::vector<std::pair<std::string, std::string>> headers{};
  bool hang = false;  // read the request, then never answer (until teardown)
};

inline std::string reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 401:
      return "Unauthorized";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

class LoopbackBackend {
 public:
  LoopbackBackend() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname below reads which one it was.
    addr.sin_port = 0;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, when the socket listens and all members exist, including those declared after
    // thread_.
    thread_ = std::thread([this] { serve(); });
  }

  ~LoopbackBackend() {
    // The flag must be set before the join, or serve() would not end. The listener is closed only
    // after the join because the thread polls it until then.
    stopping_ = true;
    thread_.join();
    ::close(listener_);
  }

  // The thread holds this object's address, so the object must stay where it is.
  LoopbackBackend(const LoopbackBackend&) = delete;
  LoopbackBackend& operator=(const LoopbackBackend&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Every request gets this answer.
  void answer(Answer a) {
    std::lock_guard lock(mutex_);
    answers_ = {std::move(a)};
    next_ = 0;
  }
  // Answers in turn; the last one repeats.
  void answer_in_turn(std::vector<Answer> answers) {
    std::lock_guard lock(mutex_);
    // An empty list brings back the built-in answer with an empty text.
    answers_ = std::move(answers);
    next_ = 0;
  }

  std::vector<Received> received() const {
    std::lock_guard lock(mutex_);
    // A copy taken under the lock. Requests are recorded before they are answered, so a client
    // that has its answer finds its request here.
    return received_;
  }

 private:
  // Waits for the socket to be readable, giving up when the backend is torn down.
  bool wait_readable(int fd) const {
    while (!stopping_) {
      pollfd p{fd, POLLIN, 0};
      // The 20 ms limit makes the loop look at the flag regularly. A closed or failed connection
      // also counts as ready, and recv then reports it.
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }

  void serve() {
    while (wait_readable(listener_)) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Runs to its end before the next accept, so a hanging answer holds up later connections
      // until teardown.
      handle(fd);
      ::close(fd);
    }
  }

  void handle(int fd) {
    std::string data;
    std::size_t head_end = std::string::npos;
    std::size_t body_length = 0;
    char buffer[65536];
    while (true) {
      // Tested before waiting, since one read may bring the whole request. With the head ending at
      // 100 and a 20-byte body, 124 bytes are needed; the 4 are the blank line.
      if (head_end != std::string::npos && data.size() >= head_end + 4 + body_length) break;
      if (!wait_readable(fd)) return;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      // A client that leaves early is neither recorded nor answered.
      if (n <= 0) return;
      data.append(buffer, static_cast<std::size_t>(n));
      if (head_end == std::string::npos) {
        // Searches all the data so far, as the blank line may be split between two reads.
        head_end = data.find("\r\n\r\n");
        if (head_end != std::string::npos) body_length = content_length(data.substr(0, head_end));
      }
    }
    Received got = parse_head(data.substr(0, head_end));
    got.body = data.substr(head_end + 4, body_length);
    Answer answer;
    {
      // The lock ends with this block, so a slow send or a hang cannot block received().
      std::lock_guard lock(mutex_);
      received_.push_back(std::move(got));
      // The index is clamped to the last answer: two answers serve requests as 0, 1, 1, and so on.
      // An empty list must be excluded because size() - 1 would wrap around.
      if (!answers_.empty())
        answer = answers_[std::min(next_++, answers_.size() - 1)];
      else
        answer = Answer{200, R"({"text":""})"};
    }
    if (answer.hang) {
      while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return;
    }
    std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason(answer.status) +
                      "\r\nContent-Type: " + answer.content_type +
                      "\r\nContent-Length: " + std::to_string(answer.body.size()) +
                      "\r\nConnection: close\r\n";
    for (const auto& [name, value] : answer.headers) out += name + ": " + value + "\r\n";
    out += "\r\n" + answer.body;
    std::size_t sent = 0;
    while (sent < out.size()) {
      // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
      // an error return instead of a SIGPIPE that would end the test process.
      const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  static std::size_t content_length(const std::string& head) {
    const Received r = parse_head(head);
    const auto value = r.header("content-length");
    // A request without the field is taken to have no body.
    return value ? std::stoul(*value) : 0;
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<Answer> answers_;
  std::size_t next_ = 0;
  std::vector<Received> received_;
};

// A loopback port on which nothing listens (bound once, then closed).
inline int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Splits a multipart/form-data body by the boundary of its Content-Type, keeping the order.
inline std::vector<WirePart> Received::parts() const {
  std::vector<WirePart> parts;
  const std::string type = header("content-type").value_or("");
  const auto b = type.find("boundary=");
  if (!type.starts_with("multipart/form-data") || b == std::string::npos) return parts;
  // Takes everything after "boundary=" (9 characters), so the boundary must be unquoted and the
  // last parameter.
  const std::string delimiter = "--" + type.substr(b + 9);
  if (!body.starts_with(delimiter + "\r\n")) return parts;
  std::size_t at = 0;
  while (true) {
    // At the top of each round the position is on the first dash of a delimiter.
    at += delimiter.size();
    if (body.compare(at, 4, "--\r\n") == 0) break;  // the closing delimiter
    at += 2;
    const std::size_t head_end = body.find("\r\n\r\n", at);
    const std::size_t next = body.find("\r\n" + delimiter, head_end);
    // A truncated body ends the split, keeping the parts already complete.
    if (head_end == std::string::npos || next == std::string::npos) break;
    WirePart part;
    // parse_head takes its first line as the request line, so a dummy one goes in front; otherwise
    // the part's first field would be lost.
    const Received head = parse_head("X / X\r\n" + body.substr(at, head_end - at));
    const std::string disposition = head.header("content-disposition").value_or("");
    const auto value_of = [&](const std::string& key) -> std::optional<std::string> {
      // The leading "; " keeps the key name from matching inside filename.
      const auto k = disposition.find("; " + key + "=\"");
      if (k == std::string::npos) return std::nullopt;
      // The 4 covers "; " and the equals sign with its quote. In form-data; name="file" the match
      // is at 9, so the value starts at 9 + 4 + 4 = 17.
      const auto start = k + key.size() + 4;
      return disposition.substr(start, disposition.find('"', start) - start);
    };
    part.name = value_of("name").value_or("");
    part.filename = value_of("filename");
    part.content_type = head.header("content-type");
    // The line break before the next delimiter belongs to the delimiter, not to the data.
    part.data = body.substr(head_end + 4, next - head_end - 4);
    parts.push_back(std::move(part));
    at = next + 2;
  }
  return parts;
}

}  // namespace testing_backend
