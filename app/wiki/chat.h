// The wiki's one road to the language model: a chat-completion request to the backend's notes
// endpoint asking for a JSON object, with up to three retries after HTTP 429; and the cut that
// takes the outermost object out of an answer wrapped in prose.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace wiki {

// A failed exchange or day: `text` is what callers show; `cause`, when set, is the underlying
// reason (the JSON reader's message for an undecodable reply).
struct Error {
  std::string text;
  std::string cause;
  // The text followed by ": " and the cause, for the log.
  std::string with_cause() const;
};

inline constexpr std::string_view kChatModel = "llama-3.3-70b-versatile";
inline constexpr int kChatMaxRetries = 3;
inline constexpr std::chrono::seconds kChatTimeout{120};

// The compact request body, keys in byte order, temperature 0.3.
std::string chat_request_body(std::string_view system, std::string_view user,
                              std::uint32_t max_tokens);

// The first choice's content of a chat-completion reply ("" when there are no choices), or the
// reader's message: a missing key, a key given twice, a wrong type or trailing text refuses it.
tl::expected<std::string, std::string> decode_chat_reply(std::string_view body);

// The wait before retry n is n times this step: kBackoffStep (test builds:
// DICTORA_TEST_WIKI_BACKOFF_MS, wiki/test_hooks.cpp).
inline constexpr std::chrono::milliseconds kBackoffStep = std::chrono::seconds(20);
std::chrono::milliseconds backoff_step();

// POSTs the request to {backend}/v1/notes with the bearer token and answers the content text.
// Blocks the calling thread for the whole exchange, back-off waits included: the ingestion runs
// call it on the wiki's own lane, never on the shared pool.
tl::expected<std::string, Error> chat_json(std::string_view token, std::string_view system,
                                           std::string_view user, std::uint32_t max_tokens);

// The span from the first "{" through the last "}" of the trimmed text; the trimmed text itself
// when there is no such span. A view into `text`.
std::string_view json_slice(std::string_view text);

}  // namespace wiki
