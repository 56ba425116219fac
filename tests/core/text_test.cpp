/*
 * Pins down how the text functions treat Unicode and malformed UTF-8. Tables of input and expected
 * output drive the white space functions and the lower-casing, and a plain test covers the search
 * that builds on lower case. The functions are called on literals and share no state, so rows can
 * be added in any order.
 */
#include <gtest/gtest.h>

#include "core/text.h"

namespace {

// words also decides the expected is_blank, so it must be 0 for exactly those inputs that hold
// nothing but white space.
struct SpaceCase {
  const char* in;
  const char* trimmed;
  const char* collapsed;
  std::size_t words;
};

class WhiteSpace : public ::testing::TestWithParam<SpaceCase> {};

TEST_P(WhiteSpace, TrimCollapseAndCount) {
  const auto& c = GetParam();
  EXPECT_EQ(text::trim(c.in), c.trimmed);
  // Trimming leaves inner runs alone, while collapsing also turns each of them into one plain
  // space: "  two \n\n  words  " becomes "two words". Invalid bytes pass through unchanged and
  // count as part of a word.
  EXPECT_EQ(text::collapse_whitespace(c.in), c.collapsed);
  EXPECT_EQ(text::count_words(c.in), c.words) << c.in;
  EXPECT_EQ(text::is_blank(c.in), c.words == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WhiteSpace,
    ::testing::Values(
        SpaceCase{"", "", "", 0}, SpaceCase{"   \t\n ", "", "", 0},
        SpaceCase{"one", "one", "one", 1},
        SpaceCase{"  two \n\n  words  ", "two \n\n  words", "two words", 2},
        SpaceCase{"a\tb\rc\fd\ve", "a\tb\rc\fd\ve", "a b c d e", 5},
        // No-break space, ideographic space, line separator, next line: Unicode white space.
        SpaceCase{"\u00a0hello\u3000world\u2028again\u0085end\u00a0",
                  "hello\u3000world\u2028again\u0085end", "hello world again end", 4},
        // Zero-width space is not white space in the Unicode sense.
        SpaceCase{"zero\u200bwidth", "zero\u200bwidth", "zero\u200bwidth", 1},
        SpaceCase{"Grüße, Straße!", "Grüße, Straße!", "Grüße, Straße!", 2},
        SpaceCase{"bad \xff\xfe bytes", "bad \xff\xfe bytes", "bad \xff\xfe bytes", 3}));

struct LowerCase {
  const char* in;
  const char* out;
};

class ToLower : public ::testing::TestWithParam<LowerCase> {};

TEST_P(ToLower, FullUnicodeMapping) {
  // The result can be longer than the input: İ takes 2 bytes, its lower case i with a combining
  // dot 3. Sigma depends on its place, so ΣΑΣ starts with σ and ends with ς. ß is not expanded to
  // ss.
  EXPECT_EQ(text::to_lower(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Cases, ToLower,
                         ::testing::Values(LowerCase{"", ""}, LowerCase{"HeLLo", "hello"},
                                           LowerCase{"ÀÉÎ", "àéî"}, LowerCase{"Straße", "straße"},
                                           LowerCase{"STRASSE", "strasse"},
                                           LowerCase{"İstanbul", "i\u0307stanbul"},
                                           LowerCase{"ΟΔΟΣ", "οδος"},  // final sigma
                                           LowerCase{"ΣΑΣ ΣΟ", "σας σο"},
                                           LowerCase{"ДОБРЫЙ", "добрый"},
                                           LowerCase{"123 -_!", "123 -_!"}));

TEST(ContainsIgnoringCase, PlainSubstringAfterLowerCasing) {
  // Both sides are lowered, accented letters included. An empty needle is found in any text, even
  // an empty one.
  EXPECT_TRUE(text::contains_ignoring_case("we met at the Café Royal", "CAFÉ"));
  EXPECT_TRUE(text::contains_ignoring_case("anything", ""));
  EXPECT_TRUE(text::contains_ignoring_case("", ""));
  EXPECT_FALSE(text::contains_ignoring_case("", "a"));
  EXPECT_TRUE(text::contains_ignoring_case("notebook", "TEB"));               // no word boundaries
  EXPECT_FALSE(text::contains_ignoring_case("hello world", "hello  world"));  // no trimming
}

}  // namespace
