/*
 * Answers the browser extension over HTTP on a loopback port: it takes in call reports, captions
 * and a setting, and gives out meetings and status. A request is first judged by admit on its head
 * alone, then answer routes it to a handler, which works through Triggers and returns a status and
 * a JSON body. Heads that the server rejects itself get their wording from refuse_head. Bridge
 * owns the server and binds the port in its constructor or, when that fails, from a retry thread.
 * The single worker runs handlers one after another, so two requests cannot both see an idle
 * recorder and start it.
 */
#include "meetings/extension_link.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "build_config.h"
#include "core/json_tree.h"
#include "core/jsonio.h"
#include "core/logging.h"
#include "core/loopback_http.h"
#include "meetings/store.h"
#include "settings/store.h"

namespace meetings::extension_link {
namespace {

constexpr std::string_view kTarget = "quorbin::bridge";
// One worker: the requests act one after another, while the server reads and answers every
// connection side by side.
constexpr std::size_t kWorkers = 1;

// What the bridge reads of a request head.
struct Head {
  std::string method;
  std::string target;
  std::size_t content_length = 0;
  std::optional<std::string> origin;  // lower-cased
  std::optional<std::string> host;
};

Head bridge_head(const loopback_http::Head& read) {
  // Both admit and answer build this from the same request, so they judge and echo the same
  // lower-cased Origin.
  Head head{read.method, read.target, 0, read.field("origin"), read.field("host")};
  if (head.origin) head.origin = loopback_http::ascii_lower(*head.origin);
  // The server refused any other framing before the head got here.
  head.content_length = loopback_http::body_length(read).value_or(0);
  return head;
}

// A request without a Host passes. One that has it must name this server and its port, which turns
// away a page loaded under some other name that resolves to loopback.
bool own_host(const std::optional<std::string>& host) {
  return !host || loopback_http::is_own_host(*host, port());
}

// The reply; the cross-origin lines only for an allowed Origin.
loopback_http::Reply http_reply(std::uint16_t status, std::string_view body,
                                const std::optional<std::string>& cors) {
  loopback_http::Reply reply{status, {}, std::string(body)};
  if (cors) {
    // The caller's own origin is echoed instead of "*", so replies differ by caller; Vary keeps a
    // cache from handing one caller's reply to another.
    reply.headers = {{"Access-Control-Allow-Origin", *cors},
                     {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
                     {"Access-Control-Allow-Headers", "content-type"},
                     {"Access-Control-Allow-Private-Network", "true"},
                     {"Vary", "Origin"}};
  }
  reply.headers.emplace_back("Content-Type", "application/json");
  return reply;
}

// What a handler produces; http_reply adds the headers afterwards, so handlers need not know the
// Origin.
struct Reply {
  std::uint16_t status;
  std::string body;
};

const char* flag(bool b) {
  return b ? "true" : "false";
}

Reply error_reply(std::uint16_t status, std::string_view error) {
  // The text goes in unescaped, so it must hold no quotes or backslashes. The callers pass fixed
  // texts that have none.
  return {status, R"({"error":")" + std::string(error) + R"("})"};
}

// A JSON object body read by `decode`; nothing when it is not one.
template <class T, class F>
std::optional<T> read_body(std::string_view body, F&& decode) {
  // Bad UTF-8 ends the same way as bad JSON: the reason is dropped and the handlers answer 400.
  if (!jsonio::is_valid_utf8(body)) return std::nullopt;
  auto r = jsonio::tree::read(body, std::forward<F>(decode));
  if (!r) return std::nullopt;
  return *r;
}

// {"in_call": boolean}
std::optional<bool> in_call(std::string_view body) {
  return read_body<bool>(body, [](jsonio::tree::Value n) -> jsonio::tree::Decoded<bool> {
    // Optional so that an absent key can be told from false: {} is refused, while
    // {"in_call":false} reports that the call was left.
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
  // The two layers of optional mean different things. An empty outer one is a body that could not
  // be read; an empty inner one is a good body without a new value, such as {} or a null setting.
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
  // Settings that cannot be read count as on, as in the detector. The two should agree, because
  // the detector withholds its suggestion for a Meet title when it expects the extension to start
  // the recording.
  auto s = t.settings->read();
  return !s || s->auto_record_meetings;
}

// The part after "id=" of the first "&"-separated part of the query that begins with it.
std::string query_id(std::string_view query) {
  for (;;) {
    const auto amp = query.find('&');
    const auto part = query.substr(0, amp);
    // "a=1&id=7&id=8" gives "7". The value is taken as it stands, without percent-decoding, and a
    // query with no id gives an empty string.
    if (part.starts_with("id=")) return std::string(part.substr(3));
    if (amp == std::string_view::npos) return {};
    query.remove_prefix(amp + 1);
  }
}

template <class Record>
std::string compact(const Record& record, std::string_view fallback) {
  try {
    // dump throws when a string is not valid UTF-8. The fallback then keeps the reply valid JSON
    // of the expected kind, "{}" for one meeting and "[]" for the list.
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
  // Whatever made the load fail, the extension sees the same 404.
  if (!m) return error_reply(404, "not found");
  return {200, compact(*m, "{}")};
}

Reply get_settings(const meetings::Triggers& t) {
  const auto s = t.settings->read_or_default();
  native::Json out = {{"auto_record_meetings", s.auto_record_meetings}, {"language", s.language}};
  // With the replace handler, invalid bytes in the language become U+FFFD instead of making dump
  // throw.
  return {200, out.dump(-1, ' ', false, native::Json::error_handler_t::replace)};
}

// A batch that cannot be read is refused whole, whether or not a meeting records: the extension
// learns that its captions were not kept.
Reply captions(const meetings::Triggers& t, std::string_view body) {
  auto batch = parse_caption_batch(body);
  if (!batch) return error_reply(400, "bad body");
  const bool active = t.meeting_active();
  // Captions that arrive while nothing records are dropped, and the reply says so through
  // "meeting_active":false with status 200.
  if (active && !batch->empty()) {
    // A full store must not look like success, so it gets a status of its own; the batch is moved
    // away here and cannot be used afterwards.
    if (t.add_captions(std::move(*batch)) == CaptionIntake::Full) {
      return {507, R"({"error":"caption store full","meeting_active":true})"};
    }
  }
  return {200, std::string(R"({"meeting_active":)") + flag(active) + "}"};
}

Reply meeting_state(const meetings::Triggers& t, std::string_view body) {
  const auto joined = in_call(body);
  if (!joined) return error_reply(400, "bad body");
  const bool enabled = auto_record_enabled(t);
  const bool active = t.meeting_active();
  // Only a change acts: joined while idle starts, left while recording stops. Repeated reports
  // fall through, so the extension may send its state as often as it likes. With the setting off
  // neither branch runs, and a recording started by hand goes on after the call is left.
  if (enabled && *joined && !active) {
    logging::info(kTarget, "extension reports Meet call joined; auto-starting recording");
    // A failed start is logged and the request still answers 200; the extension learns of it from
    // "meeting_active" in the reply.
    if (auto started = t.start_meeting(); !started) {
      logging::warn(kTarget, "auto-start failed", {logging::text("e", started.error())});
    }
  } else if (enabled && !*joined && active) {
    logging::info(kTarget, "extension reports Meet call left; auto-stopping recording");
    t.emit("meeting-status", native::Json(std::string(meetings::kMeetingEndedStatus)));
    (void)t.stop_meeting();
  }
  // Asked again instead of reusing active, because the branches above may have started or stopped
  // the recording.
  return {200, std::string(R"({"meeting_active":)") + flag(t.meeting_active()) +
                   R"(,"auto_record":)" + flag(enabled) + "}"};
}

Reply post_settings(const meetings::Triggers& t, std::string_view body) {
  const auto patch = settings_patch(body);
  if (!patch) return error_reply(400, "bad body");
  const auto value = *patch;
  // The change is made inside update, on the settings it hands over, so the other settings keep
  // their values. A patch without a value still goes through update and answers ok if that
  // succeeds.
  auto saved = t.settings->update([value](settings::Settings& s) {
    if (value) s.auto_record_meetings = *value;
  });
  if (!saved) return error_reply(500, "save failed");
  return {200, R"({"ok":true})"};
}

Reply route(const meetings::Triggers& t, const Head& head, std::string_view body) {
  const std::string_view target = head.target;
  const auto mark = target.find('?');
  const std::string_view path = target.substr(0, mark);
  // "/meeting?id=7" splits into the path "/meeting" and the query "id=7"; without a "?" the path
  // is the whole target.
  const std::string_view query = mark == std::string_view::npos ? "" : target.substr(mark + 1);
  // Browsers send this as a preflight before some cross-origin requests. It is answered for any
  // path with an empty body, as the permission lies in the headers that answer adds.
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

// A request refused before its body is read: a foreign Origin or Host, or a body too large.
std::optional<loopback_http::Reply> admit(const loopback_http::Head& read) {
  const Head head = bridge_head(read);
  // A request without an Origin is let through here; one that has it must come from an extension.
  if (head.origin && !loopback_http::is_extension_origin(*head.origin)) {
    // No cross-origin headers go with this refusal, so the browser keeps the reply from the page
    // that asked.
    return http_reply(403, R"({"error":"forbidden origin"})", std::nullopt);
  }
  if (!own_host(head.host)) return http_reply(403, R"({"error":"forbidden origin"})", std::nullopt);
  if (head.content_length > kMaxBody) {
    // The Origin has passed the check by now, so it is echoed and the extension can read why it
    // was refused.
    return http_reply(413, R"({"error":"too large"})", head.origin);
  }
  return std::nullopt;
}

loopback_http::Reply answer(const meetings::Triggers& t, const loopback_http::Request& request) {
  const Head head = bridge_head(request.head);
  const Reply reply = route(t, head, request.body);
  // admit has already run, so an Origin present here belongs to an extension and may be echoed.
  return http_reply(reply.status, reply.body, head.origin);
}

loopback_http::Reply refuse_head(int status, std::string_view) {
  const auto code = static_cast<std::uint16_t>(status);
  const Reply reply = status == 431   ? error_reply(code, "header too large")
                      : status == 501 ? error_reply(code, "transfer encoding not supported")
                                      : error_reply(code, "bad request");
  // These heads never reached admit, so there is no checked Origin to echo.
  return http_reply(reply.status, reply.body, std::nullopt);
}

}  // namespace

std::unique_ptr<loopback_http::Server> serve(fileio::Fd listener, meetings::Triggers triggers) {
  // The request handler shares ownership of the triggers, so they live as long as the server may
  // call it, whatever happens to the caller's copy.
  auto t = std::make_shared<const meetings::Triggers>(std::move(triggers));
  loopback_http::Server::Options options;
  options.log_target = std::string(kTarget);
  options.failure_message = "meet bridge request failed";
  options.max_body = kMaxBody;
  options.workers = kWorkers;
  return std::make_unique<loopback_http::Server>(
      std::move(listener), std::move(options), admit,
      [t](const loopback_http::Request& request) { return answer(*t, request); }, refuse_head);
}

std::string port_taken_message(std::uint16_t port, const std::string& holder) {
  const std::string who = holder.empty() ? "Another program" : "Another program (" + holder + ")";
  return who + " is using port " + std::to_string(port) +
         ": the browser extension cannot reach Dictora, and may be talking to that program.";
}

namespace {

// "user <name>" of the port's listener; empty when the kernel does not tell.
std::string port_holder(std::uint16_t port) {
  const auto uid = loopback_http::listener_uid(port);
  return uid ? "user " + loopback_http::user_name(*uid) : std::string();
}

}  // namespace

Bridge::Bridge(meetings::Triggers triggers)
    : triggers_(std::make_shared<const meetings::Triggers>(std::move(triggers))) {
  // The first try runs on the caller's thread, so with a free port the server exists when the
  // constructor returns. The retry thread starts only after a failure, which means the two never
  // set server_ at the same time.
  if (try_bind()) return;
  retries_ = std::jthread([this](std::stop_token stop) { retry(stop); });
}

// Destroying the jthread requests a stop, which ends the wait in retry, and then joins. The thread
// uses this object's other members, so they have to outlive it.
Bridge::~Bridge() = default;

bool Bridge::try_bind() {
  const std::uint16_t on = port();
  auto listener = loopback_http::listen(on);
  const meetings::Triggers& t = *triggers_;
  if (listener) {
    logging::info(kTarget, "meet caption bridge listening", {logging::display("port", on)});
    server_ = serve(std::move(*listener), t);
    // told_ is set only after a failure was announced, so a bind that works at once stays quiet,
    // while a late one clears the notice with a null on both channels.
    if (std::exchange(told_, std::nullopt)) {
      if (t.bridge_port) t.bridge_port(std::nullopt);
      if (t.emit) t.emit("meeting-bridge", native::Json(nullptr));
    }
    return true;
  }
  const std::string holder = port_holder(on);
  std::string message = port_taken_message(on, holder);
  // The message contains the port and the holder, so comparing texts is enough to spot a repeat.
  // If the holder changes from one user to another, the text differs and is announced again.
  if (told_ == message) {
    logging::debug_(kTarget, "meet bridge port still taken", {logging::display("port", on)});
    return false;
  }
  // Once per holder, not per try: the toast and the log say it when it changes.
  logging::warn(kTarget, "meet bridge could not bind; extension inactive until the port is free",
                {logging::display("port", on), logging::text("holder", holder),
                 logging::debug("e", listener.error())});
  // The copies for told_ and bridge_port must be taken before the message is moved into the event.
  told_ = message;
  if (t.bridge_port) t.bridge_port(message);
  if (t.emit) t.emit("meeting-bridge", native::Json(std::move(message)));
  return false;
}

void Bridge::retry(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Nothing wakes it early but the stop: a try comes every kRetryEvery.
    wake_.wait_for(lock, stop, kRetryEvery, [] { return false; });
    // The stop is checked first, so a bridge that is being destroyed does not bind the port once
    // more. A successful try ends the thread, as there is nothing left to wait for.
    if (stop.stop_requested() || try_bind()) return;
  }
}

std::unique_ptr<Bridge> spawn(meetings::Triggers triggers) {
  return std::make_unique<Bridge>(std::move(triggers));
}

}  // namespace meetings::extension_link
