/*
 * Uploads a recording as WAV audio to the diarization backend and turns the reply into labelled
 * segments. One entry point takes a complete WAV in memory, the other streams a raw file behind a
 * header it builds. Both start from base_request and end in exchange, which sends the request,
 * checks the status and passes a 2xx body to parse_reply. Failures travel back as text in the
 * error side of the result, and no state is kept between calls.
 */
#include "meetings/diarize.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "account/auth.h"
#include "core/http.h"
#include "core/json_tree.h"
#include "core/text.h"
#include "meetings/reply_text.h"
#include "meetings/segment_json.h"

namespace meetings::diarize {
namespace {

using jsonio::tree::Decoded;
using jsonio::tree::put;
using jsonio::tree::Value;

constexpr std::size_t kErrorBodyCharacters = 300;

Decoded<meetings::Segment> decode_piece(Value n) {
  return meetings::decode_segment(n, "struct DiarizeSegment");
}

struct Reply {
  std::vector<meetings::Segment> segments;
  std::optional<std::string> error;
};

// Unknown keys are skipped, and a reply without "segments" leaves the list empty, which the caller
// sees as a success.
Decoded<Reply> decode_reply(Value n) {
  Reply reply;
  auto r = jsonio::tree::members(n, "struct DiarizeResponse", [&](std::string_view k, Value v) {
    if (k == "segments") {
      return put(jsonio::tree::list<meetings::Segment>(v, decode_piece), reply.segments);
    }
    if (k == "error") return put(jsonio::tree::optional_text(v), reply.error);
    return Decoded<void>{};
  });
  if (!r) return tl::make_unexpected(std::move(r).error());
  return reply;
}

tl::unexpected<std::string> fail(std::string text) {
  return tl::make_unexpected(std::move(text));
}

}  // namespace

std::string request_url(std::string_view base, std::string_view language) {
  std::string url = std::string(base) + "/v1/diarize";
  // "en" adds "?language=en", while "auto" and an empty language leave the query off.
  if (!language.empty() && language != "auto") url += "?language=" + http::url_encode(language);
  return url;
}

tl::expected<std::vector<meetings::Segment>, std::string> parse_reply(std::string_view text) {
  auto reply = jsonio::tree::read(text, decode_reply);
  if (!reply) return fail("diarize response parse failed: " + reply.error());
  // An error text outranks the segments: a 2xx reply carrying both still fails.
  if (reply->error) return fail("diarization failed: " + *reply->error);
  return std::move(reply->segments);
}

namespace {

// Sends one diarization request and reads its answer.
tl::expected<std::vector<meetings::Segment>, std::string> exchange(const http::Request& request);

http::Request base_request(std::string_view token, std::string_view language,
                           std::uint64_t duration_ms) {
  http::Request request;
  request.method = "POST";
  request.url = request_url(account::auth::backend_url(), language);
  request.headers = {{"Authorization", "Bearer " + std::string(token), true},
                     {"Content-Type", "audio/wav"},
                     {"x-quorbin-duration-ms", std::to_string(duration_ms)}};
  request.timeout = kTimeout;
  return request;
}

void put_u32(std::string& out, std::uint32_t v) {
  // WAV numbers are stored low byte first; shifting gives that order on any machine. 32000
  // (0x7D00) goes out as 00 7D 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void put_u16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}

}  // namespace

std::string wav_header(std::uint32_t data_size) {
  std::string h;
  h.reserve(44);
  h += "RIFF";
  // The RIFF size counts what follows its own field: the other 36 header bytes and the data. One
  // second of audio, 32000 bytes, gives 32036. Above kMaxRawBytes the sum would wrap.
  put_u32(h, data_size + 36);
  h += "WAVEfmt ";
  // Length of the format fields that follow: 2 + 2 + 4 + 4 + 2 + 2 bytes.
  put_u32(h, 16);
  put_u16(h, 1);  // PCM
  put_u16(h, 1);  // mono
  put_u32(h, 16000);
  // 16000 samples of 2 bytes on one channel, which is also the 32 bytes per millisecond of
  // kBytesPerMs.
  put_u32(h, 32000);  // bytes per second
  put_u16(h, 2);      // block align
  put_u16(h, 16);     // bits per sample
  h += "data";
  put_u32(h, data_size);
  return h;
}

tl::expected<std::vector<meetings::Segment>, std::string> diarize(std::string wav,
                                                                  std::string_view token,
                                                                  std::string_view language,
                                                                  std::uint64_t duration_ms) {
  http::Request request = base_request(token, language, duration_ms);
  request.body = std::move(wav);
  return exchange(request);
}

tl::expected<std::vector<meetings::Segment>, std::string> diarize_raw_file(
    const std::filesystem::path& raw, std::string_view token, std::string_view language) {
  std::ifstream in(raw, std::ios::binary);
  if (!in) return fail(std::generic_category().message(errno));
  std::error_code ec;
  // Read once, this size sets the header, the upload length and the duration, so the file must
  // keep its length until the upload ends.
  const std::uint64_t size = std::filesystem::file_size(raw, ec);
  if (ec) return fail(ec.message());
  // Has to come before the cast below, which would silently cut a larger size to 32 bits.
  if (size > kMaxRawBytes) return fail("recording too large to diarize");
  const std::string header = wav_header(static_cast<std::uint32_t>(size));

  // Whole milliseconds, rounded down: 100000 bytes give 3125.
  http::Request request = base_request(token, language, size / kBytesPerMs);
  request.source_size = header.size() + size;
  std::size_t header_sent = 0;
  // The callback holds references to the stream, the header and the counter, all locals of this
  // function; they outlive it because exchange returns only after the send is over.
  request.source = [&](char* buffer, std::size_t room) -> std::optional<std::size_t> {
    // The header may take several calls: with room for 30 bytes it goes out as 30 and then 14.
    // File bytes start on the call after it is finished.
    if (header_sent < header.size()) {
      const std::size_t n = std::min(room, header.size() - header_sent);
      std::memcpy(buffer, header.data() + header_sent, n);
      header_sent += n;
      return n;
    }
    in.read(buffer, static_cast<std::streamsize>(room));
    // A short read at the end of the file sets eof and fail but not bad, so the last partial block
    // is still delivered and the next call returns 0.
    if (in.bad()) return std::nullopt;
    return static_cast<std::size_t>(in.gcount());
  };
  return exchange(request);
}

namespace {

tl::expected<std::vector<meetings::Segment>, std::string> exchange(const http::Request& request) {
  const http::Result result = http::send(request);
  // This branch means the exchange itself failed; an answer with an error status is handled below,
  // where its body is quoted.
  if (!result.ok()) return fail(result.error->message);
  const std::string body = text::trim(meetings::reply_text(*result.response));
  const long status = result.response->status;
  if (status < 200 || status > 299) {
    return fail("diarize API " + http::status_text(status) + ": " +
                meetings::first_characters(body, kErrorBodyCharacters));
  }
  return parse_reply(body);
}

}  // namespace

}  // namespace meetings::diarize
