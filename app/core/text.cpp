/*
 * Walks UTF-8 text by code point and derives blankness, trimming, collapsing and word counts from
 * a little state kept in each callback. The callbacks receive byte offsets, so the pieces they
 * copy are the original bytes, ill-formed ones included. Lower-casing is left to ICU, while
 * lossy_utf8 runs its own loop because it must tell ill-formed sequences from other characters.
 * Lengths are converted to the 32-bit type ICU takes, so a text must stay below 2 GiB.
 */
#include "core/text.h"

#include <cstdint>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace text {
namespace {

// Calls f(begin, end, is_space) for each code point (an ill-formed byte sequence counts as one
// non-space unit).
template <typename F>
void each_code_point(std::string_view s, F&& f) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int32_t>(s.size());
  int32_t i = 0;
  while (i < n) {
    const int32_t start = i;
    UChar32 c;
    // Moves i past the whole sequence and sets c negative when it is ill-formed; the sign is
    // therefore tested before the white-space lookup.
    U8_NEXT(p, i, n, c);
    f(static_cast<std::size_t>(start), static_cast<std::size_t>(i), c >= 0 && u_isUWhiteSpace(c));
  }
}

}  // namespace

bool is_blank(std::string_view s) {
  bool blank = true;
  each_code_point(s, [&](std::size_t, std::size_t, bool space) { blank = blank && space; });
  return blank;
}

std::string trim(std::string_view s) {
  // The size serves as "nothing found yet", since a real start offset is always smaller. For "  a
  // b " first becomes 2 and last 5, so three bytes are kept.
  std::size_t first = s.size();
  std::size_t last = 0;
  each_code_point(s, [&](std::size_t b, std::size_t e, bool space) {
    if (space) return;
    if (first == s.size()) first = b;
    last = e;
  });
  if (first == s.size()) return {};
  return std::string(s.substr(first, last - first));
}

std::string collapse_whitespace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool pending_space = false;
  each_code_point(s, [&](std::size_t b, std::size_t e, bool space) {
    if (space) {
      // Leading white space is dropped because out is still empty. Trailing white space is dropped
      // because a pending space is written only when another character follows.
      pending_space = !out.empty();
      return;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.append(s.substr(b, e - b));
  });
  return out;
}

std::size_t count_words(std::string_view s) {
  std::size_t words = 0;
  bool in_word = false;
  each_code_point(s, [&](std::size_t, std::size_t, bool space) {
    // Counts on entering a word, so a word that runs to the end of the text needs no extra step.
    if (!space && !in_word) ++words;
    in_word = !space;
  });
  return words;
}

std::string to_lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  // The root locale: full mappings (final sigma, "İ" -> "i̇") without language tailoring.
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), sink,
                            nullptr, status);
  // A failed mapping returns the input unchanged, never the partial output.
  if (U_FAILURE(status)) return std::string(s);
  return out;
}

bool contains_ignoring_case(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return true;
  // Lower-casing can change the byte length, so the position found does not apply to the original
  // haystack.
  return to_lower(haystack).find(to_lower(needle)) != std::string::npos;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto length = static_cast<std::int32_t>(s.size());
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  return out;
}

}  // namespace text
