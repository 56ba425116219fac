#include "meetings/extension_link.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string_view>
#include <system_error>
#include <thread>

#include "build_config.h"
#include "core/json_tree.h"
#include "core/jsonio.h"
#include "core/logging.h"
#include "core/loopback_http.h"
#include "meetings/store.h"
#include "settings/settings.h"

namespace meetings::extension_link {
namespace {

using namespace std::chrono_literals;
using Result = tl::expected<void, std::string>;

constexpr std::string_view kTarget = "quorbin::bridge";
constexpr std::size_t kLineLimit = 8192;
constexpr auto kIoTimeout = 5s;
// After a reply, what the client still sends is read and dropped for at most this long (and this
// much), so that closing does not turn the reply into a reset.
constexpr auto kDrainTime = 5s;
constexpr std::size_t kDrainBytes = 4 * kMaxBody;
// Connections served at once, each on a thread of its own, so that a silent or slow client holds
// only its own thread; beyond this many the next connection waits in the listen queue.
constexpr std::ptrdiff_t kMaxConnections = 16;

std::string os_error(std::string_view what, int code) {
  return std::string(what) + ": " + fileio::error_text(code);
}

// What the bridge reads of a request head.
struct Head {
  std::string method;
  std::string target;
  std::size_t content_length = 0;
  std::optional<std::string> origin;  // lower-cased
  std::optional<std::string> host;
};

tl::expected<Head, std::string> read_request_head(loopback_http::Reader& reader) {
  auto read = loopback_http::read_head(reader);
  if (!read) return tl::make_unexpected(read.error());
  // A field given twice counts with its later line.
  Head head{read->method, read->target, 0, read->last("origin"), read->last("host")};
  if (head.origin) head.origin = loopback_http::ascii_lower(*head.origin);
  if (auto length = read->last("content-length")) {
    head.content_length = loopback_http::content_length(*length);
  }
  return head;
}

bool own_host(const std::optional<std::string>& host) {
  return !host || loopback_http::is_own_host(*host, port());
}

// The reply bytes; the cross-origin lines only for an allowed Origin.
std::string reply_bytes(std::uint16_t status, std::string_view body,
                        const std::optional<std::string>& cors) {
  loopback_http::Reply reply{status, {}, std::string(body)};
  if (cors) {
    reply.headers = {{"Access-Control-Allow-Origin", *cors},
                     {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
                     {"Access-Control-Allow-Headers", "content-type"},
                     {"Access-Control-Allow-Private-Network", "true"},
                     {"Vary", "Origin"}};
  }
  reply.headers.emplace_back("Content-Type", "application/json");
  return loopback_http::reply_bytes(reply);
}

// Ends the sending side and reads what the client still sends, so that the reply is not lost to
// a reset when the connection closes with unread bytes.
void finish_sending(int fd) {
  ::shutdown(fd, SHUT_WR);
  const auto deadline = std::chrono::steady_clock::now() + kDrainTime;
  std::size_t drained = 0;
  char sink[kLineLimit];
  while (drained < kDrainBytes) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    drained += static_cast<std::size_t>(n);
  }
}

struct Reply {
  std::uint16_t status;
  std::string body;
};

const char* flag(bool b) {
  return b ? "true" : "false";
}

Reply error_reply(std::uint16_t status, std::string_view error) {
  return {status, R"({"error":")" + std::string(error) + R"("})"};
}

// A JSON object body read by `decode`; nothing when it is not one.
template <class T, class F>
std::optional<T> read_body(std::string_view body, F&& decode) {
  if (!jsonio::is_valid_utf8(body)) return std::nullopt;
  auto r = jsonio::tree::read(body, std::forward<F>(decode));
  if (!r) return std::nullopt;
  return *r;
}

// {"in_call": boolean}
std::optional<bool> in_call(std::string_view body) {
  return read_body<bool>(body, [](jsonio::tree::Value n) -> jsonio::tree::Decoded<bool> {
    std::optional<bool> value;
    auto r = jsonio::tree::members(n, "struct MeetingState", [&](std::string_view k, auto v) {
      if (k != "in_call") return jsonio::tree::Decoded<void>{};
      auto b = jsonio::tree::boolean(v);
      if (!b) return jsonio::tree::Decoded<void>(tl::make_unexpected(b.error()));
      value = *b;
      return jsonio::tree::Decoded<void>{};
    });
    if (!r) return tl::make_unexpected(r.error());
    if (!value) return tl::make_unexpected(jsonio::tree::missing_field(n, "in_call"));
    return *value;
  });
}

// {"auto_record_meetings": boolean or null or absent}: the new value, if any.
std::optional<std::optional<bool>> settings_patch(std::string_view body) {
  using Patch = std::optional<bool>;
  return read_body<Patch>(body, [](jsonio::tree::Value n) -> jsonio::tree::Decoded<Patch> {
    Patch value;
    auto r = jsonio::tree::members(n, "struct Patch", [&](std::string_view k, auto v) {
      if (k != "auto_record_meetings" || v.is_null()) return jsonio::tree::Decoded<void>{};
      auto b = jsonio::tree::boolean(v);
      if (!b) return jsonio::tree::Decoded<void>(tl::make_unexpected(b.error()));
      value = *b;
      return jsonio::tree::Decoded<void>{};
    });
    if (!r) return tl::make_unexpected(r.error());
    return value;
  });
}

bool auto_record_enabled(const meetings::Triggers& t) {
  auto s = settings::load_from(t.settings_path);
  return !s || s->auto_record_meetings;
}

// The part after "id=" of the first "&"-separated part of the query that begins with it.
std::string query_id(std::string_view query) {
  for (;;) {
    const auto amp = query.find('&');
    const auto part = query.substr(0, amp);
    if (part.starts_with("id=")) return std::string(part.substr(3));
    if (amp == std::string_view::npos) return {};
    query.remove_prefix(amp + 1);
  }
}

template <class Record>
std::string compact(const Record& record, std::string_view fallback) {
  try {
    return meetings::to_json(record).dump();
  } catch (const std::exception&) {
    return std::string(fallback);
  }
}

Reply status(const meetings::Triggers& t) {
  const bool active = t.meeting_active();
  const bool enabled = auto_record_enabled(t);
  return {200, std::string(R"({"app":"dictora","meeting_active":)") + flag(active) +
                   R"(,"auto_record":)" + flag(enabled) + "}"};
}

Reply meeting(const meetings::Triggers& t, std::string_view query) {
  auto m = meetings::load(t.meetings_dir(), query_id(query));
  if (!m) return error_reply(404, "not found");
  return {200, compact(*m, "{}")};
}

Reply get_settings(const meetings::Triggers& t) {
  const auto s = settings::load_or_default(t.settings_path);
  native::Json out = {{"auto_record_meetings", s.auto_record_meetings}, {"language", s.language}};
  return {200, out.dump(-1, ' ', false, native::Json::error_handler_t::replace)};
}

Reply captions(const meetings::Triggers& t, std::string_view body) {
  const bool active = t.meeting_active();
  if (active) {
    if (auto batch = parse_caption_batch(body); batch && !batch->empty()) {
      t.add_captions(std::move(*batch));
    }
  }
  return {200, std::string(R"({"meeting_active":)") + flag(active) + "}"};
}

Reply meeting_state(const meetings::Triggers& t, std::string_view body) {
  const auto joined = in_call(body);
  if (!joined) return error_reply(400, "bad body");
  const bool enabled = auto_record_enabled(t);
  const bool active = t.meeting_active();
  if (enabled && *joined && !active) {
    logging::info(kTarget, "extension reports Meet call joined; auto-starting recording");
    if (auto started = t.start_meeting(); !started) {
      logging::warn(kTarget, "auto-start failed", {logging::text("e", started.error())});
    }
  } else if (enabled && !*joined && active) {
    logging::info(kTarget, "extension reports Meet call left; auto-stopping recording");
    t.emit("meeting-status", native::Json(std::string(meetings::kMeetingEndedStatus)));
    (void)t.stop_meeting();
  }
  return {200, std::string(R"({"meeting_active":)") + flag(t.meeting_active()) +
                   R"(,"auto_record":)" + flag(enabled) + "}"};
}

Reply post_settings(const meetings::Triggers& t, std::string_view body) {
  const auto patch = settings_patch(body);
  if (!patch) return error_reply(400, "bad body");
  auto lock = settings::lock_for_writing();
  // An unreadable file is kept aside first, so writing the defaults loses none of it.
  auto s = settings::load_for_update(t.settings_path);
  if (!s) return error_reply(500, "save failed");
  if (*patch) s->auto_record_meetings = **patch;
  if (!settings::save_to(t.settings_path, *s)) return error_reply(500, "save failed");
  return {200, R"({"ok":true})"};
}

Reply route(const meetings::Triggers& t, const Head& head, std::string_view body) {
  const std::string_view target = head.target;
  const auto mark = target.find('?');
  const std::string_view path = target.substr(0, mark);
  const std::string_view query = mark == std::string_view::npos ? "" : target.substr(mark + 1);
  if (head.method == "OPTIONS") return {204, ""};
  if (head.method == "GET") {
    if (path == "/status") return status(t);
    if (path == "/meetings") return {200, compact(meetings::list(t.meetings_dir()), "[]")};
    if (path == "/meeting") return meeting(t, query);
    if (path == "/settings-lite") return get_settings(t);
  } else if (head.method == "POST") {
    if (path == "/captions") return captions(t, body);
    if (path == "/meeting-state") return meeting_state(t, body);
    if (path == "/settings-lite") return post_settings(t, body);
  }
  return error_reply(404, "not found");
}

Result set_timeouts(int fd) {
  timeval tv{};
  tv.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(kIoTimeout).count();
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
    return tl::make_unexpected(os_error("set time-out", errno));
  }
  return {};
}

}  // namespace

tl::expected<fileio::Fd, std::string> listen_loopback(std::uint16_t port) {
  return loopback_http::listen(port);
}

tl::expected<void, std::string> handle(fileio::Fd connection, const meetings::Triggers& t) {
  const int fd = connection.get();
  if (auto ok = set_timeouts(fd); !ok) return ok;
  loopback_http::Reader reader(fd, kLineLimit);
  auto head = read_request_head(reader);
  if (!head) return tl::make_unexpected(head.error());

  std::optional<std::string> cors;
  std::optional<Reply> refusal;
  if (head->origin && !loopback_http::is_extension_origin(*head->origin)) {
    refusal = error_reply(403, "forbidden origin");
  } else if (!own_host(head->host)) {
    refusal = error_reply(403, "forbidden origin");
  } else {
    cors = head->origin;
    if (head->content_length > kMaxBody) refusal = error_reply(413, "too large");
  }
  Reply reply;
  if (refusal) {
    reply = std::move(*refusal);
  } else {
    auto body = reader.exactly(head->content_length);
    if (!body) return tl::make_unexpected(body.error());
    // Connections are read and drained side by side; the requests still act one after another.
    static std::mutex one_request_at_a_time;
    std::lock_guard lock(one_request_at_a_time);
    reply = route(t, *head, *body);
  }
  if (auto sent = fileio::send_all(fd, reply_bytes(reply.status, reply.body, cors)); !sent) {
    return tl::make_unexpected("write: " + sent.error().message);
  }
  finish_sending(fd);
  return {};
}

namespace {

using Slots = std::counting_semaphore<kMaxConnections>;

// Gives the connection slot back when the connection's thread ends (or never starts).
struct SlotRelease {
  void operator()(Slots* slots) const { slots->release(); }
};
using HeldSlot = std::unique_ptr<Slots, SlotRelease>;

void serve_one(fileio::Fd connection, const meetings::Triggers& t) {
  if (auto served = handle(std::move(connection), t); !served) {
    logging::debug_(kTarget, "meet bridge request failed", {logging::debug("e", served.error())});
  }
}

}  // namespace

void serve(fileio::Fd listener, const meetings::Triggers& t) {
  Slots slots(kMaxConnections);
  for (;;) {
    slots.acquire();
    HeldSlot slot(&slots);
    const int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors and the like: wait a moment instead of spinning.
      if (errno != EINTR && errno != ECONNABORTED) std::this_thread::sleep_for(10ms);
      continue;
    }
    fileio::Fd connection(fd);
    try {
      // `t` and `slots` outlive every connection: serve never returns.
      std::thread([&t, slot = std::move(slot), c = std::move(connection)]() mutable {
        serve_one(std::move(c), t);
      }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: the connection closes unanswered, its slot comes back.
    }
  }
}

std::uint16_t port() {
#if DICTORA_TEST_HOOKS
  if (const char* v = std::getenv("DICTORA_TEST_BRIDGE_PORT")) {
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    if (end != v && *end == '\0' && n > 0 && n < 65536) return static_cast<std::uint16_t>(n);
  }
#endif
  return kPort;
}

void spawn(meetings::Triggers triggers) {
  std::thread([t = std::move(triggers)] {
    auto listener = listen_loopback(port());
    if (!listener) {
      logging::warn(kTarget, "meet bridge could not bind; extension inactive",
                    {logging::debug("e", listener.error()), logging::display("port", port())});
      return;
    }
    logging::info(kTarget, "meet caption bridge listening", {logging::display("port", port())});
    serve(std::move(*listener), t);
  }).detach();
}

}  // namespace meetings::extension_link
