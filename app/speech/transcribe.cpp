/*
 * Sends one audio file to the transcription endpoint and turns the answer into text or a typed
 * error. The public calls differ only in file name, content type and duration, and all end in
 * `transcribe_inner`, which builds the form, sends it and sorts the reply by status. A successful
 * text goes through `strip_hallucinations`, which searches a lower-cased copy and cuts the
 * original at the mapped offset. A 429 takes its waiting time from `parse_retry_after`. The client
 * holds just the URL and the time limit, so calls do not affect one another.
 */
#include "speech/transcribe.h"

#include <array>
#include <charconv>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/http.h"
#include "core/jsonio.h"
#include "core/text.h"
#include "speech/lowercase_map.h"

namespace speech::transcribe {

namespace {

// Quotes a payload the way log fields show text: with quotes and backslashes escaped.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // The backslash goes in front of the escaped character: `a"b` becomes `"a\"b"`, outer quotes
    // included.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// Works byte by byte, so `set` must be ASCII: bytes of multi-byte UTF-8 characters are 0x80 or
// above and can then never match, which keeps characters whole.
std::string_view trim_ascii_set_end(std::string_view s, std::string_view set) {
  while (!s.empty() && set.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

std::string as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Visible ASCII and tabs only, as a header value must be to be read as text.
bool is_visible_ascii(std::string_view s) {
  // Unsigned, so that bytes from 0x80 up compare as large values and fail the upper bound.
  for (unsigned char c : s) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

// "type/subtype" without control characters, so that it cannot break out of its part header.
bool is_valid_content_type(std::string_view type) {
  const std::size_t slash = type.find('/');
  // The slash must exist and have text on both sides: "audio/", "/wav" and an empty type are all
  // refused.
  if (slash == 0 || slash == std::string_view::npos || slash + 1 == type.size()) return false;
  // With a signed char, bytes from 0x80 up would count as below 0x20 and be refused; unsigned lets
  // them pass.
  for (unsigned char c : type) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

// The messages of `Network` and `Api` are left out here and appear only in `debug()`. The visitor
// needs an overload for each alternative, so a new variant does not compile until both functions
// handle it.
std::string TranscribeError::display() const {
  struct Visitor {
    std::string operator()(const NotSignedIn&) const { return "not signed in"; }
    std::string operator()(const Unauthorized&) const {
      return "session expired \u2014 sign in again";
    }
    std::string operator()(const Network&) const {
      return "couldn't reach Dictora \u2014 check your connection";
    }
    std::string operator()(const RateLimited& r) const {
      return "rate limited; retry after " + std::to_string(r.retry_after_seconds) + "s";
    }
    std::string operator()(const Api&) const {
      return "transcription service error \u2014 please try again";
    }
  };
  return std::visit(Visitor{}, value_);
}

std::string TranscribeError::debug() const {
  struct Visitor {
    std::string operator()(const NotSignedIn&) const { return "NotSignedIn"; }
    std::string operator()(const Unauthorized&) const { return "Unauthorized"; }
    std::string operator()(const Network& n) const {
      return "Network(" + debug_quoted(n.message) + ")";
    }
    std::string operator()(const RateLimited& r) const {
      return "RateLimited { retry_after_seconds: " + std::to_string(r.retry_after_seconds) + " }";
    }
    std::string operator()(const Api& a) const {
      return "Api { status: " + std::to_string(a.status) + ", message: " + debug_quoted(a.message) +
             " }";
    }
  };
  return std::visit(Visitor{}, value_);
}

Client::Client(std::string_view base_url, std::chrono::milliseconds timeout)
    : url_(std::string(base_url) + "/v1/transcribe"), timeout_(timeout) {}

Result Client::transcribe_with_language(std::string_view wav, std::string_view language,
                                        std::string_view prompt, std::uint64_t duration_ms,
                                        std::string_view access_token) const {
  return transcribe_inner(wav, "audio.wav", "audio/wav", language, prompt, duration_ms,
                          access_token);
}

Result Client::transcribe_with_language(std::span<const std::uint8_t> wav,
                                        std::string_view language, std::string_view prompt,
                                        std::uint64_t duration_ms,
                                        std::string_view access_token) const {
  // The string made by `as_text` is a temporary that lives until this whole call returns, so the
  // view taken of it stays valid while the request is sent.
  return transcribe_with_language(as_text(wav), language, prompt, duration_ms, access_token);
}

Result Client::transcribe_file(std::string_view bytes, std::string_view file_name,
                               std::string_view language, std::string_view prompt,
                               std::string_view access_token) const {
  // The 0 is the duration, which makes `transcribe_inner` leave out the duration header.
  return transcribe_inner(bytes, file_name, mime_for_filename(file_name), language, prompt, 0,
                          access_token);
}

Result Client::transcribe_file(std::span<const std::uint8_t> bytes, std::string_view file_name,
                               std::string_view language, std::string_view prompt,
                               std::string_view access_token) const {
  return transcribe_file(as_text(bytes), file_name, language, prompt, access_token);
}

Result Client::transcribe_inner(std::string_view bytes, std::string_view file_name,
                                std::string_view content_type, std::string_view language,
                                std::string_view prompt, std::uint64_t duration_ms,
                                std::string_view access_token) const {
  // Checked before the request is built, so a malformed type fails without any network traffic.
  // The types passed by the two wrappers all satisfy it; the check matters for direct callers.
  if (!is_valid_content_type(content_type)) {
    return tl::make_unexpected(TranscribeError{Network{"invalid content type"}});
  }

  http::Request request;
  request.method = "POST";
  request.url = url_;
  request.timeout = timeout_;
  request.headers.push_back({"Authorization", "Bearer " + std::string(access_token), true});
  if (duration_ms != 0) {
    request.headers.push_back({std::string(kDurationHeader), std::to_string(duration_ms)});
  }

  // Plain fields leave the last two members empty; only the "file" part fills them, with its file
  // name and content type.
  request.form.push_back({"model", std::string(kModel), "", ""});
  request.form.push_back({"response_format", "json", "", ""});
  request.form.push_back({"temperature", "0", "", ""});
  request.form.push_back(
      {"file", std::string(bytes), std::string(file_name), std::string(content_type)});
  // " en " is sent as "en", while an empty value, blanks or "auto" send no language field at all.
  const std::string trimmed_language = text::trim(language);
  if (!trimmed_language.empty() && trimmed_language != "auto") {
    request.form.push_back({"language", trimmed_language, "", ""});
  }
  // A prompt of blanks alone is dropped; any other prompt is sent untrimmed.
  if (!text::is_blank(prompt)) {
    request.form.push_back({"prompt", std::string(prompt), "", ""});
  }

  http::Result sent = http::send(request);
  // No usable HTTP reply came back. Replies with an error status are sorted out further down.
  if (!sent.ok()) {
    std::string message = sent.error ? sent.error->message : "no response";
    return tl::make_unexpected(TranscribeError{Network{std::move(message)}});
  }
  const http::Response& response = *sent.response;

  // Kept apart from the other error statuses because `transcribe_with_renewal` renews the token on
  // exactly this variant.
  if (response.status == 401) return tl::make_unexpected(TranscribeError{Unauthorized{}});
  if (response.status == 429) {
    const std::optional<std::string> header = response.header("retry-after");
    std::optional<std::string_view> value;
    // `value` is a view into `header`, so `header` has to stay alive until the parse is done.
    if (header) value = *header;
    return tl::make_unexpected(TranscribeError{RateLimited{parse_retry_after(value)}});
  }
  if (response.status >= 200 && response.status <= 299) {
    const auto parsed = jsonio::parse_value(response.body);
    // A body that fails to parse becomes a JSON null, so the object check below covers invalid
    // JSON as well as valid JSON of another kind.
    const nlohmann::json body = parsed ? *parsed : nlohmann::json();
    if (!body.is_object()) {
      return tl::make_unexpected(
          TranscribeError{Network{"error decoding response body: not a JSON object"}});
    }
    const auto text_field = body.find("text");
    if (text_field == body.end() || !text_field->is_string()) {
      return tl::make_unexpected(
          TranscribeError{Network{"error decoding response body: missing field `text`"}});
    }
    // The reference points into `body`, which lives until the stripped copy has been made. An
    // empty text is still a success, not an error.
    return strip_hallucinations(text_field->get_ref<const std::string&>());
  }
  // Takes every status not handled above, redirects included, and keeps the whole body for
  // `debug()`.
  return tl::make_unexpected(
      TranscribeError{Api{static_cast<std::uint16_t>(response.status), response.body}});
}

// "30" and "+30" give 30 and "0" gives 0, while "", "+", "1.5" and " 30" give 60.
std::uint64_t parse_retry_after(std::optional<std::string_view> header_value) {
  constexpr std::uint64_t kDefault = 60;
  if (!header_value || !is_visible_ascii(*header_value)) return kDefault;
  std::string_view digits = *header_value;
  // `from_chars` does not accept a plus sign, so one is removed here. A second one fails the digit
  // check.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return kDefault;
  for (char c : digits) {
    if (c < '0' || c > '9') return kDefault;
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Twenty nines exceed 64 bits, so `from_chars` reports a range error and the default applies.
  if (ec != std::errc{} || end != digits.data() + digits.size()) return kDefault;
  return value;
}

namespace {

// The web domain whose name invented subtitle credit lines carry.
constexpr std::string_view kCommunityDomain = "amara.org";

// Longer phrases come before the shorter ones they end with, so a whole credit line goes.
const std::array<std::string, 13>& phrases() {
  // Built once, on the first call. The entries must be lower case, because they are compared with
  // lower-cased text.
  static const std::array<std::string, 13> kPhrases = {
      "subtitles by the " + std::string(kCommunityDomain) + " community",
      "subtitles by " + std::string(kCommunityDomain),
      "transcribed by the " + std::string(kCommunityDomain) + " community",
      std::string(kCommunityDomain) + " community",
      "subtitles by",
      "subtitle by",
      "closed captions by",
      "captions by",
      "transcription by",
      "thank you for watching",
      "thanks for watching",
      "please like and subscribe",
      "don't forget to subscribe",
  };
  return kPhrases;
}

}  // namespace

// "Great talk. Thanks for watching!" has its phrase at byte 12; 12 + 19 + 10 is 41, not less than
// the length 32, so the text is cut there and trimmed to "Great talk". The first phrase that
// qualifies ends the search, so at most one cut is made, and a text that is nothing but the phrase
// becomes empty.
std::string strip_hallucinations(std::string_view input) {
  const std::string trimmed = text::trim(input);
  const LowercaseMap lowered(trimmed);
  const std::string& lower = lowered.text();
  for (const std::string& phrase : phrases()) {
    // The last occurrence counts, so an earlier mention of the same words does not hide a credit
    // at the end.
    const std::size_t at = lower.rfind(phrase);
    if (at == std::string::npos) continue;
    // Up to 10 bytes may follow the phrase, such as punctuation or a short name. With more than
    // that it is taken as real speech and the next phrase is tried.
    if (at + phrase.size() + 10 < lower.size()) continue;
    // Lower-casing can change the byte length: "İ" grows from 2 bytes to 3. The offset found in
    // `lower` must therefore be mapped back before it is used on `trimmed`.
    const std::string_view kept(trimmed.data(), lowered.source_offset(at));
    return std::string(trim_ascii_set_end(kept, " \n!,."));
  }
  return trimmed;
}

std::string mime_for_filename(std::string_view file_name) {
  // "Talk.MP3" gives "mp3". A name without a dot is looked up whole, so "wav" alone still gives
  // "audio/wav", and a name ending in a dot has an empty extension that matches nothing.
  const std::size_t dot = file_name.rfind('.');
  const std::string ext =
      text::to_lower(dot == std::string_view::npos ? file_name : file_name.substr(dot + 1));
  static const std::array<std::pair<std::string_view, std::string_view>, 11> kTypes = {{
      {"mp3", "audio/mpeg"},
      {"mpga", "audio/mpeg"},
      {"mpeg", "audio/mpeg"},
      {"m4a", "audio/mp4"},
      {"mp4", "audio/mp4"},
      {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},
      {"oga", "audio/ogg"},
      {"webm", "audio/webm"},
      {"opus", "audio/opus"},
      {"flac", "audio/flac"},
  }};
  for (const auto& [extension, type] : kTypes) {
    if (ext == extension) return std::string(type);
  }
  return "application/octet-stream";
}

}  // namespace speech::transcribe
