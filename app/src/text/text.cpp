/*
 * Gives fixed answers whatever the input: both tests say false, the word count is zero, and the
 * remaining functions return an unchanged copy.
 */
#include "text/text.h"

namespace text {
bool is_blank(std::string_view) { return false; }
std::string trim(std::string_view s) { return std::string(s); }
std::string collapse_whitespace(std::string_view s) { return std::string(s); }
std::size_t count_words(std::string_view) { return 0; }
std::string to_lower(std::string_view s) { return std::string(s); }
bool contains_ignoring_case(std::string_view, std::string_view) { return false; }
}  // namespace text
