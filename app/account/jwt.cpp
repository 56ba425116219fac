/*
 * Pulls a short first name out of a JWT's payload. The token is cut at its dots, the middle
 * segment is decoded from base64url to bytes, parsed as JSON, and its user_metadata object
 * searched for a usable name. A failure at any stage gives nullopt, so callers see one kind of "no
 * name".
 */
#include <optional>
#include <string>

#include "account/auth.h"
#include "core/jsonio.h"
#include "core/text.h"

namespace account::auth {
namespace {

int base64url_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Strict unpadded base64url: no foreign characters, no impossible length, no stray low bits.
std::optional<std::string> decode_base64url(std::string_view in) {
  // Four characters carry three bytes; a single one left over has 6 bits, too few for a byte.
  if (in.size() % 4 == 1) return std::nullopt;
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    const int v = base64url_value(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // "QQ" gives 'A' with four zero bits left; "QR" gives the same byte but leaves a 1, so it is
  // refused.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::size_t scalar_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) {
    // UTF-8 continuation bytes look like 10xxxxxx; skipping them counts code points, not bytes.
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

}  // namespace

std::optional<std::string> first_name_from_jwt(std::string_view token) {
  const auto dot = token.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view payload = token.substr(dot + 1);
  payload = payload.substr(0, payload.find('.'));
  while (!payload.empty() && payload.back() == '=') payload.remove_suffix(1);
  const auto bytes = decode_base64url(payload);
  if (!bytes) return std::nullopt;
  const auto parsed = jsonio::parse_value(*bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto& json = *parsed;
  const auto meta = json.find("user_metadata");
  if (meta == json.end() || !meta->is_object()) return std::nullopt;
  for (const char* key : {"given_name", "full_name", "name"}) {
    const auto it = meta->find(key);
    if (it == meta->end() || !it->is_string()) continue;
    const std::string value = text::collapse_whitespace(it->get<std::string>());
    if (value.empty()) continue;
    const std::string word = value.substr(0, value.find(' '));
    // This ends the search: later keys are not tried, unlike after a missing or blank value.
    if (word.find('@') != std::string::npos || scalar_count(word) > 30) return std::nullopt;
    return word;
  }
  return std::nullopt;
}

}  // namespace account::auth
