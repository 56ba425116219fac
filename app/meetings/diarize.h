// Client of the backend's speaker diarization, POST /v1/diarize: the WAV file of the meeting's
// system-audio channel goes up, timed and speaker-labelled pieces come back. Each call builds its
// own HTTP client (1800 s for the whole exchange), is never retried, blocks its thread and logs
// nothing; the recorder decides when to call and what to do with the outcome.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "meetings/store.h"

namespace meetings::diarize {

inline constexpr std::chrono::seconds kTimeout{1800};

// `base` + "/v1/diarize", then "?language=" and the language (percent-encoded, so that it can
// never add parameters) unless it is empty or exactly "auto".
std::string request_url(std::string_view base, std::string_view language);

// The pieces of a reply text (already trimmed), in reply order and unchanged. Errors:
// "diarize response parse failed: <reader's message>", "diarization failed: <error text>".
tl::expected<std::vector<meetings::Segment>, std::string> parse_reply(std::string_view text);

// Sends the WAV bytes with the bearer `token`, the meeting language and the recording's length.
// Errors: the HTTP client's text, "diarize API <status>: <first 300 characters of the body>",
// or those of `parse_reply`. An empty list is a success.
tl::expected<std::vector<meetings::Segment>, std::string> diarize(std::string wav,
                                                                  std::string_view token,
                                                                  std::string_view language,
                                                                  std::uint64_t duration_ms);

// Raw audio of 16 kHz mono signed 16-bit samples: 32 bytes per millisecond.
inline constexpr std::uint64_t kBytesPerMs = 32;
// The most raw bytes a WAV file can describe (both size fields of its header fit in 32 bits).
inline constexpr std::uint64_t kMaxRawBytes = 4294967259;

// The canonical 44-byte RIFF/WAVE header for `data_size` bytes of that raw audio.
std::string wav_header(std::uint32_t data_size);

// `diarize` for a raw audio file: the WAV header and then the file's bytes, streamed from disk as
// the upload goes (the bytes on the wire are those of the whole WAV in memory). The length is the
// file's size / 32. Errors as `diarize`, or "recording too large to diarize", or the file's own.
tl::expected<std::vector<meetings::Segment>, std::string> diarize_raw_file(
    const std::filesystem::path& raw, std::string_view token, std::string_view language);

}  // namespace meetings::diarize
