/*
 * Sends a system and a user message to the notes endpoint and brings back the answer text.
 * chat_json builds the body once, posts it and sorts the outcome: no response, a 429 that leads to
 * a wait and another attempt, another status outside 200 to 299, or a reply for decode_chat_reply.
 * Error bodies are converted to UTF-8 from their declared character set, while successful bodies
 * go to the strict reader as they came. json_slice stands apart: callers apply it to the returned
 * text.
 */
#include "wiki/chat.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include "account/auth.h"
#include "core/http.h"
#include "core/json_object.h"
#include "core/logging.h"
#include "core/quitting.h"
#include "core/text.h"
#include "wiki/pages.h"

namespace wiki {
namespace {

namespace strict = jsonio::strict;

constexpr std::string_view kTarget = "quorbin::wiki";
constexpr std::string_view kPath = "/v1/notes";
constexpr long kTooManyRequests = 429;

std::string lower(std::string_view s) {
  std::string out(s);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // bytes above 0x7F would be where char is signed.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The charset parameter of a Content-Type value, if any.
std::string declared_charset(const http::Response& response) {
  const auto type = response.header("content-type");
  if (!type) return {};
  const std::string value = lower(*type);
  const auto at = value.find("charset=");
  if (at == std::string::npos) return {};
  // The value starts 8 characters on, after "charset=", and ends at the first semicolon, space or
  // tab. From `text/plain; charset="ISO-8859-1"; x=1` this leaves iso-8859-1, without the quotes.
  std::string charset = value.substr(at + 8);
  charset = charset.substr(0, charset.find_first_of("; \t"));
  charset.erase(std::remove(charset.begin(), charset.end(), '"'), charset.end());
  return charset;
}

// The body as text, by the character set the reply declares (UTF-8 when none or unknown).
std::string body_text(const http::Response& response) {
  const std::string charset = declared_charset(response);
  if (charset.empty() || charset == "utf-8" || charset == "utf8") {
    return text::lossy_utf8(response.body);
  }
  UErrorCode status = U_ZERO_ERROR;
  const auto in_size = static_cast<int32_t>(response.body.size());
  // Three output bytes per input byte plus four spare: a 10-byte body gets 34. Should a character
  // set need more, ucnv_convert reports an overflow and the lossy reading below takes over.
  std::string out(static_cast<std::size_t>(in_size) * 3 + 4, '\0');
  const int32_t n =
      ucnv_convert("UTF-8", charset.c_str(), out.data(), static_cast<int32_t>(out.size()),
                   response.body.data(), in_size, &status);
  if (U_FAILURE(status)) return text::lossy_utf8(response.body);
  // The return value is the number of bytes written; cutting to it removes the zero fill.
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// The reply's first choice, read strictly: {"choices": [{"message": {"content": text}}]}.
strict::Read<std::string> first_content(const strict::Document& doc) {
  auto resp = strict::Object::of(doc, doc.value, "", "struct Resp");
  if (!resp) return tl::make_unexpected(resp.error());
  auto choices = resp->need("choices");
  if (!choices) return tl::make_unexpected(choices.error());
  if (!(*choices)->is_array()) {
    return tl::make_unexpected(jsonio::invalid_type(**choices, "a sequence"));
  }
  // Each choice is checked although the first alone is kept, so a malformed second one refuses the
  // whole reply.
  std::optional<std::string> first;
  for (const auto& item : **choices) {
    auto choice = strict::Object::of(doc, item, resp->element_path("choices"), "struct Choice");
    if (!choice) return tl::make_unexpected(choice.error());
    auto message = choice->need("message");
    if (!message) return tl::make_unexpected(message.error());
    auto msg = strict::Object::of(doc, **message, resp->element_path("choices") + ".message",
                                  "struct Msg");
    if (!msg) return tl::make_unexpected(msg.error());
    auto content = msg->text("content");
    if (!content) return tl::make_unexpected(content.error());
    if (!first) first = std::move(*content);
  }
  return first.value_or(std::string());
}

http::Result post(const std::string& url, std::string_view token, const std::string& body) {
  http::Request request;
  request.method = "POST";
  request.url = url;
  // Set on each request, so every attempt gets the full time and back-off waits do not count
  // against it.
  request.timeout = kChatTimeout;
  request.headers.push_back({"Authorization", "Bearer " + std::string(token), true});
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = body;
  return http::send(request);
}

}  // namespace

std::string Error::with_cause() const {
  return cause.empty() ? text : text + ": " + cause;
}

std::string chat_request_body(std::string_view system, std::string_view user,
                              std::uint32_t max_tokens) {
  // nlohmann::json keeps object keys sorted, which is the byte order the body is sent in.
  nlohmann::json body = nlohmann::json::object();
  body["max_tokens"] = max_tokens;
  body["messages"] = nlohmann::json::array({
      {{"content", std::string(system)}, {"role", "system"}},
      {{"content", std::string(user)}, {"role", "user"}},
  });
  body["model"] = kChatModel;
  body["response_format"] = {{"type", "json_object"}};
  body["temperature"] = 0.3;
  // The replace handler writes U+FFFD for invalid UTF-8 in the messages, where the default one
  // would make dump throw.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

tl::expected<std::string, std::string> decode_chat_reply(std::string_view body) {
  auto doc = strict::parse(body);
  if (!doc) return tl::make_unexpected(doc.error());
  return first_content(*doc);
}

tl::expected<std::string, Error> chat_json(std::string_view token, std::string_view system,
                                           std::string_view user, std::uint32_t max_tokens) {
  const std::string body = chat_request_body(system, user, max_tokens);
  // `retries` counts the waits already made. A 429 is retried while it is 0, 1 or 2, so at most
  // four requests go out.
  for (int retries = 0;; ++retries) {
    // The base URL is asked anew for every attempt.
    const std::string url = account::auth::backend_url() + std::string(kPath);
    const http::Result sent = post(url, token, body);
    if (!sent.ok()) {
      const std::string why = sent.error ? sent.error->message : "no response";
      return tl::make_unexpected(Error{"error sending request for url (" + url + "): " + why, {}});
    }
    const http::Response& response = *sent.response;
    if (response.status == kTooManyRequests && retries < kChatMaxRetries) {
      // The wait grows by one step each time: a 20-second step gives 20, 40 and 60 seconds.
      const int attempt = retries + 1;
      logging::debug_(kTarget, "wiki LLM rate-limited; backing off",
                      {logging::display("attempt", attempt)});
      // Quitting ends the wait, and the next attempt fails at once.
      (void)quitting::sleep_for(backoff_step() * attempt);
      continue;
    }
    // A 429 that has used up its retries ends here too, reported like other failing statuses.
    if (response.status < 200 || response.status > 299) {
      return tl::make_unexpected(
          Error{"wiki API " + http::status_text(response.status) + ": " + body_text(response), {}});
    }
    // An undecodable reply is not retried.
    auto content = decode_chat_reply(response.body);
    if (!content) {
      return tl::make_unexpected(Error{"error decoding response body", content.error()});
    }
    return std::move(*content);
  }
}

std::string_view json_slice(std::string_view input) {
  const std::string_view t = trim_view(input);
  // Braces are not matched in pairs, so `{a} or {b}` comes back whole. In `} {` the last closing
  // brace precedes the first opening one, and the trimmed text is returned.
  const std::size_t open = t.find('{');
  const std::size_t close = t.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || open > close) return t;
  return t.substr(open, close - open + 1);
}

}  // namespace wiki
