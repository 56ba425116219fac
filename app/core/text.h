// UTF-8 text helpers on ICU. "White space" is Unicode White_Space throughout. Invalid UTF-8
// sequences count as non-white-space characters and are passed through unchanged where possible.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

bool is_blank(std::string_view s);  // empty or white space only

// Removes white space at both ends.
std::string trim(std::string_view s);

// Replaces each maximal run of white space by one space (U+0020) and trims both ends.
std::string collapse_whitespace(std::string_view s);

// The number of maximal runs of non-white-space characters.
std::size_t count_words(std::string_view s);

// Full Unicode lower-case mapping, independent of the locale ("ÀÉÎ" -> "àéî", "İ" -> "i̇").
std::string to_lower(std::string_view s);

// Whether to_lower(haystack) contains to_lower(needle) as a plain substring; an empty needle
// matches everything.
bool contains_ignoring_case(std::string_view haystack, std::string_view needle);

// `s` with every ill-formed UTF-8 sequence (each maximal subpart) replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);

}  // namespace text
