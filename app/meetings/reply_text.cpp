/*
 * Turns the bytes of a reply into UTF-8 text. The content-type header yields a charset label, the
 * label selects an ICU converter, and a label ICU does not know falls through to UTF-8 handling,
 * so a bad header never becomes an error for the caller. The code-point cut works separately, on
 * text that is already UTF-8.
 */
#include "meetings/reply_text.h"

#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "core/jsonio.h"

namespace meetings {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // Taking unsigned char matters: std::tolower is undefined for negative values, which bytes above
  // 0x7F would be where char is signed.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The charset parameter of a content type ("text/plain; charset=\"ISO-8859-1\""), lower-cased.
std::string charset_of(std::string_view content_type) {
  std::size_t pos = 0;
  while ((pos = content_type.find(';', pos)) != std::string_view::npos) {
    ++pos;
    // For the last parameter find returns npos; the count is then huge and substr clamps it to the
    // end of the string.
    auto param = content_type.substr(pos, content_type.find(';', pos) - pos);
    const auto eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    if (lower(trim_ascii(param.substr(0, eq))) != "charset") continue;
    auto value = trim_ascii(param.substr(eq + 1));
    // The size check keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return lower(value);
  }
  return {};
}

bool is_utf8_label(const std::string& label) {
  return label.empty() || label == "utf-8" || label == "utf8" || label == "unicode-1-1-utf-8";
}

// Labels that web clients read as windows-1252.
bool is_latin1_label(const std::string& label) {
  static const char* const kLabels[] = {"iso-8859-1",   "iso8859-1", "iso_8859-1", "latin1",
                                        "l1",           "ascii",     "us-ascii",   "cp1252",
                                        "windows-1252", "cp819",     "iso-ir-100", "ibm819"};
  return std::any_of(std::begin(kLabels), std::end(kLabels),
                     [&](const char* l) { return label == l; });
}

// Unset when ICU has no converter of that name.
std::optional<std::string> convert(std::string_view bytes, const char* codepage) {
  icu::UnicodeString u(bytes.data(), static_cast<int32_t>(bytes.size()), codepage);
  if (u.isBogus()) return std::nullopt;
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

std::string decode_text(std::string_view bytes, std::string_view charset) {
  const std::string label = lower(charset);
  if (!is_utf8_label(label)) {
    // The two differ at 0x80-0x9F: byte 0x93 becomes a left curly quote here, but a control
    // character in strict ISO-8859-1.
    const std::string codepage = is_latin1_label(label) ? "windows-1252" : label;
    if (auto text = convert(bytes, codepage.c_str())) return std::move(*text);
  }
  if (jsonio::is_valid_utf8(bytes)) return std::string(bytes);
  return convert(bytes, "UTF-8").value_or(std::string());
}

std::string reply_text(const http::Response& response) {
  return decode_text(response.body, charset_of(response.header("content-type").value_or("")));
}

std::string first_characters(std::string_view text, std::size_t count) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  int32_t i = 0;
  // U8_NEXT moves i past a whole sequence, so the cut never splits a character: "né" with count 2
  // ends at byte 3. A count beyond the text returns all of it.
  for (std::size_t taken = 0; taken < count && i < n; ++taken) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
  }
  return std::string(text.substr(0, static_cast<std::size_t>(i)));
}

}  // namespace meetings
