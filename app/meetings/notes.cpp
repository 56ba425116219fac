// How a notes request can fail, in the order the causes can arise; each is one line of text that
// goes unchanged into the meeting's notes_error and to the page:
//   transcript blank                               "transcript is empty"
//   no answer (connection, TLS, time-out, bad URL)  the HTTP client's text
//   status outside 200..299                         "notes API <status>: <body>" (body "" when
//                                                   it could not be read)
//   2xx, body could not be read                     the HTTP client's text
//   2xx, body not a chat response                   "error decoding response body"
//   answer not one notes object                     "could not parse notes JSON: <message>"
//   title and tldr both blank                       "notes JSON was empty"
#include "meetings/notes.h"

#include "account/auth.h"
#include "core/http.h"
#include "core/json_tree.h"
#include "core/jsonio.h"
#include "core/text.h"
#include "meetings/reply_text.h"

namespace meetings::notes {
namespace {

using jsonio::tree::Decoded;
using jsonio::tree::put;
using jsonio::tree::Value;

constexpr std::string_view kModel = "llama-3.3-70b-versatile";
constexpr int kMaxTokens = 1600;

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// ---- the chat reply: {"choices":[{"message":{"content":"..."}}]} ----

// One required key of an object, decoded with `decode`.
template <class T, class F>
Decoded<T> required(Value object, std::string_view what, std::string_view key, F&& decode) {
  std::optional<T> value;
  auto r = jsonio::tree::members(object, what, [&](std::string_view k, Value v) -> Decoded<void> {
    if (k != key) return {};
    auto d = decode(v);
    if (!d) return tl::make_unexpected(std::move(d).error());
    value = std::move(*d);
    return {};
  });
  if (!r) return tl::make_unexpected(std::move(r).error());
  if (!value) return tl::make_unexpected(jsonio::tree::missing_field(object, key));
  return std::move(*value);
}

Decoded<std::string> decode_message(Value n) {
  return required<std::string>(n, "struct Msg", "content",
                               [](Value v) { return jsonio::tree::text(v); });
}

Decoded<std::string> decode_choice(Value n) {
  return required<std::string>(n, "struct Choice", "message", decode_message);
}

// The contents of all choices, in order.
Decoded<std::vector<std::string>> decode_chat(Value n) {
  return required<std::vector<std::string>>(n, "struct ChatResponse", "choices", [](Value v) {
    return jsonio::tree::list<std::string>(v, decode_choice);
  });
}

// The part of an answer that holds the object.
std::string_view braced_part(std::string_view trimmed) {
  const auto first = trimmed.find('{');
  if (first == std::string_view::npos) return trimmed;
  const auto last = trimmed.rfind('}');
  if (last == std::string_view::npos) return trimmed.substr(first);
  // A closing brace only before the first opening one: there is no braced part.
  if (last < first) return trimmed;
  return trimmed.substr(first, last - first + 1);
}

tl::unexpected<std::string> fail(std::string text) {
  return tl::make_unexpected(std::move(text));
}

}  // namespace

std::string truncate_middle(std::string_view text, std::size_t limit, std::size_t head) {
  if (text.size() <= limit) return std::string(text);
  const std::size_t tail = head > limit ? 0 : limit - head;
  std::size_t head_end = std::min(head, text.size());
  while (head_end < text.size() && is_continuation(text[head_end])) ++head_end;
  std::size_t tail_start = text.size() - tail;
  while (tail_start < text.size() && is_continuation(text[tail_start])) ++tail_start;
  tail_start = std::max(tail_start, head_end);
  std::string out;
  out.reserve(head_end + kMiddleOmitted.size() + (text.size() - tail_start));
  out.append(text.substr(0, head_end));
  out.append(kMiddleOmitted);
  out.append(text.substr(tail_start));
  return out;
}

tl::expected<meetings::MeetingNotes, std::string> parse_notes(std::string_view content) {
  const std::string trimmed = text::trim(content);
  auto notes = meetings::parse_meeting_notes(braced_part(trimmed));
  if (!notes) return fail("could not parse notes JSON: " + notes.error());
  if (text::is_blank(notes->title) && text::is_blank(notes->tldr)) {
    return fail("notes JSON was empty");
  }
  return notes;
}

std::string request_body(std::string_view user_text) {
  using J = jsonio::Ordered;
  auto message = [](std::string_view content, std::string_view role) {
    J m = J::object();
    m["content"] = content;
    m["role"] = role;
    return m;
  };
  J body = J::object();
  body["max_tokens"] = kMaxTokens;
  body["messages"] = J::array({message(kSystemPrompt, "system"), message(user_text, "user")});
  body["model"] = kModel;
  body["response_format"] = J{{"type", "json_object"}};
  body["temperature"] = 0.2;
  return jsonio::dump_compact(body);
}

tl::expected<meetings::MeetingNotes, std::string> generate(std::string_view token,
                                                           std::string_view transcript) {
  if (text::is_blank(transcript)) return fail("transcript is empty");
  http::Request request;
  request.method = "POST";
  request.url = account::auth::backend_url() + "/v1/notes";
  request.headers = {{"Authorization", "Bearer " + std::string(token), true},
                     {"Content-Type", "application/json"}};
  request.body = request_body(truncate_middle(transcript, kTranscriptLimit, kHeadBytes));
  request.timeout = kTimeout;
  const http::Result result = http::send(request);
  if (!result.ok()) {
    const long status = result.error->status;
    // The head arrived but the body broke off: an error status still names the status.
    if (status != 0 && (status < 200 || status > 299)) {
      return fail("notes API " + http::status_text(status) + ": ");
    }
    return fail(result.error->message);
  }
  const http::Response& reply = *result.response;
  if (reply.status < 200 || reply.status > 299) {
    return fail("notes API " + http::status_text(reply.status) + ": " +
                meetings::reply_text(reply));
  }
  // JSON is UTF-8 whatever the content type says.
  if (!jsonio::is_valid_utf8(reply.body)) return fail("error decoding response body");
  auto contents = jsonio::tree::read(reply.body, decode_chat);
  if (!contents) return fail("error decoding response body");
  return parse_notes(contents->empty() ? std::string() : contents->front());
}

tl::expected<meetings::MeetingNotes, std::string> generate_with_session_token(
    account::auth::Session& session, std::string_view transcript) {
  auto token = session.access_token();
  if (!token) return fail(token.error().display());
  return generate(*token, transcript);
}

}  // namespace meetings::notes
