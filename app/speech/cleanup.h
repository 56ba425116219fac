// Language-model cleanup of a raw transcript (POST /v1/polish): capitalisation, punctuation,
// grammar and filler words. The model's answer is used only when it passes three tests in a
// fixed order (length, not an assistant reply, enough of the words kept); otherwise, and on any
// failure, the raw transcript stays, so the user's words are never replaced by an answer, a
// summary or a refusal.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace speech::cleanup {

// One chat message, written as {"role": ..., "content": ...} in that key order.
struct Message {
  std::string role;  // "system" or "user"
  std::string content;
  bool operator==(const Message&) const = default;
};

void to_json(nlohmann::ordered_json& out, const Message& message);

inline constexpr std::string_view kModel = "llama-3.1-8b-instant";
inline constexpr std::chrono::milliseconds kRequestTimeout{15000};

// The system message's text: dictation to clean, never a request to the model.
std::string_view cleanup_prompt();

// The compact JSON body of the polish request: model, temperature, then the system message and
// the user message "<transcript>{text}</transcript>".
std::string chat_request_body(std::string_view text);

// How a polish ended. Every outcome but Accepted leaves the raw transcript as the text to use.
enum class Verdict {
  Accepted,        // the model's cleaned text passed all three tests
  Blank,           // the transcript was empty or white space: nothing was sent
  EmptyReply,      // no choice, or empty content
  LengthMismatch,  // test 1: candidate under half or over twice the raw length
  LooksLikeReply,  // test 2: the candidate opens like an assistant's answer
  DroppedContent,  // test 3: under 75 % of the raw words kept
  Failed,          // no answer, a non-2xx status or an unreadable reply: see `error`
};

struct Polished {
  std::string text;  // the text to use: the candidate when Accepted, else the raw text as passed
  Verdict verdict = Verdict::Failed;
  std::string error;  // when Failed: the HTTP client's text or "cleanup API {status}: {body}"

  bool accepted() const { return verdict == Verdict::Accepted; }
  bool failed() const { return verdict == Verdict::Failed; }
};

// Sends the transcript to `base_url` + "/v1/polish" with the bearer token and judges the answer.
// Blocks until the answer or the time limit. A failed test logs one WARN line (target
// quorbin::cleanup); a failure is returned, not logged.
Polished polish(std::string_view base_url, std::string_view text, std::string_view access_token,
                std::chrono::milliseconds timeout = kRequestTimeout);

// The reply without up to two leading lead-in lines ("Sure! Here's the text:", blank lines),
// trimmed.
std::string strip_preamble(std::string_view reply);

// Whether the candidate opens like an assistant's reply ("Sure,", "Great question") while the
// raw text does not.
bool looks_like_response(std::string_view raw, std::string_view candidate);

// The share (0.0 to 1.0) of the raw text's words, fillers aside, still present in the candidate.
float content_preserved_ratio(std::string_view raw, std::string_view candidate);

// The words of a text: the pieces between characters that are neither letters nor numbers
// (Unicode Alphabetic, or Nd, Nl, No), empty pieces dropped; case unchanged. "don't" gives "don"
// and "t".
std::vector<std::string> tokenize(std::string_view text);

}  // namespace speech::cleanup
