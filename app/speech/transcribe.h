// Client of the backend's speech-recognition endpoint POST /v1/transcribe: one audio file as a
// multipart form with the bearer token, the HTTP outcome mapped onto TranscribeError, and the
// recognised text without the credit lines that recognition invents on silence.
//
// The client keeps no state between calls and logs nothing; callers log and show the outcome.
// Calls block the calling thread until the answer or the time limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <tl/expected.hpp>

namespace speech::transcribe {

// The variants of a failed transcription, in their fixed order.
struct NotSignedIn {
  bool operator==(const NotSignedIn&) const = default;
};
struct Unauthorized {
  bool operator==(const Unauthorized&) const = default;
};
struct Network {
  std::string message;  // the HTTP client's text, for diagnosis only
  bool operator==(const Network&) const = default;
};
struct RateLimited {
  std::uint64_t retry_after_seconds = 60;
  bool operator==(const RateLimited&) const = default;
};
struct Api {
  std::uint16_t status = 0;
  std::string message;  // the reply body, for diagnosis only
  bool operator==(const Api&) const = default;
};

class TranscribeError {
 public:
  using Variant = std::variant<NotSignedIn, Unauthorized, Network, RateLimited, Api>;

  TranscribeError(Variant value) : value_(std::move(value)) {}  // NOLINT: implicit by design

  const Variant& value() const { return value_; }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value_);
  }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value_);
  }

  // The text the user sees in the history, the page commands and the meeting view.
  std::string display() const;
  // Variant and payloads, for log fields ("Api { status: 500, message: \"...\" }").
  std::string debug() const;

  friend bool operator==(const TranscribeError&, const TranscribeError&) = default;

 private:
  Variant value_;
};

using Result = tl::expected<std::string, TranscribeError>;

inline constexpr std::chrono::milliseconds kRequestTimeout{60000};
inline constexpr std::string_view kModel = "whisper-large-v3";
inline constexpr std::string_view kDurationHeader = "x-quorbin-duration-ms";

class Client {
 public:
  // `base_url` is account::auth::backend_url() as it stands; "/v1/transcribe" is appended. The time
  // limit bounds each whole request, upload included.
  explicit Client(std::string_view base_url, std::chrono::milliseconds timeout = kRequestTimeout);

  const std::string& url() const { return url_; }

  // A fresh 16 kHz WAV recording, sent as "audio.wav" ("audio/wav"). `duration_ms` 0 sends no
  // duration header.
  Result transcribe_with_language(std::string_view wav, std::string_view language,
                                  std::string_view prompt, std::uint64_t duration_ms,
                                  std::string_view access_token) const;
  Result transcribe_with_language(std::span<const std::uint8_t> wav, std::string_view language,
                                  std::string_view prompt, std::uint64_t duration_ms,
                                  std::string_view access_token) const;

  // A user's audio file, sent under its own name with the content type its extension gives and
  // without a recording length.
  Result transcribe_file(std::string_view bytes, std::string_view file_name,
                         std::string_view language, std::string_view prompt,
                         std::string_view access_token) const;
  Result transcribe_file(std::span<const std::uint8_t> bytes, std::string_view file_name,
                         std::string_view language, std::string_view prompt,
                         std::string_view access_token) const;

  // The request behind both operations above.
  Result transcribe_inner(std::string_view bytes, std::string_view file_name,
                          std::string_view content_type, std::string_view language,
                          std::string_view prompt, std::uint64_t duration_ms,
                          std::string_view access_token) const;

 private:
  std::string url_;
  std::chrono::milliseconds timeout_;
};

// Cuts one trailing invented credit line ("Thanks for watching!", "Subtitles by ...") and the
// punctuation before it; the rest of the text is returned trimmed.
std::string strip_hallucinations(std::string_view text);

// Content type for an audio file name by its extension; "application/octet-stream" otherwise.
std::string mime_for_filename(std::string_view file_name);

// The "retry-after" value of a 429 as whole seconds: an optional "+" and digits only, no
// surrounding space, no overflow; anything else (missing, an HTTP date, negative) gives 60.
std::uint64_t parse_retry_after(std::optional<std::string_view> header_value);

}  // namespace speech::transcribe
