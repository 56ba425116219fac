/*
 * Checks a JSON layer built on nlohmann::json through its results and its exact error texts. Text
 * goes through the parsers, which report syntax errors, repeated keys and excess depth with a line
 * and column; parsed values go through the typed decoders, whose messages carry no position. The
 * writers are compared with fixed strings and with the library's own dump. The cases share no
 * state, so they can run in any order.
 */
#include "core/jsonio.h"

#include <gtest/gtest.h>

namespace {

using jsonio::Json;
using jsonio::Ordered;

// The json member is text to be parsed, so that "7.0" reaches the decoder as a floating point
// number and "-5" as a signed integer.
struct DecodeCase {
  const char* name;
  const char* json;
  const char* message;
};

class U64Decode : public testing::TestWithParam<DecodeCase> {};

// The wording separates two failures: "invalid value" for an integer outside the range, "invalid
// type" for any other kind. A float is refused even when whole, so 7.0 is not taken as 7.
TEST_P(U64Decode, Message_WhenValueIsNotAWholeNonNegativeNumber) {
  const auto r = jsonio::as_u64(Json::parse(GetParam().json));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), GetParam().message);
}

// The lambda turns each case name into the test's suffix. GoogleTest requires these to be unique
// and made of ASCII letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, U64Decode,
    testing::Values(
        DecodeCase{"negative", "-5", "invalid value: integer `-5`, expected u64"},
        DecodeCase{"fraction", "1.5", "invalid type: floating point `1.5`, expected u64"},
        DecodeCase{"whole_float", "7.0", "invalid type: floating point `7.0`, expected u64"},
        DecodeCase{"string", "\"7\"", "invalid type: string \"7\", expected u64"},
        DecodeCase{"null", "null", "invalid type: null, expected u64"},
        DecodeCase{"bool", "true", "invalid type: boolean `true`, expected u64"},
        DecodeCase{"array", "[1]", "invalid type: sequence, expected u64"},
        DecodeCase{"object", "{}", "invalid type: map, expected u64"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Decoders, Accept_WhenValueHasTheRightForm) {
  EXPECT_EQ(*jsonio::as_u64(Json::parse("18446744073709551615")), UINT64_MAX);
  // Json(0) is built from an int and stored as a signed number, whereas parsing
  // "18446744073709551615" gives an unsigned one. The decoder has to accept both forms.
  EXPECT_EQ(*jsonio::as_u64(Json(0)), 0u);
  EXPECT_EQ(*jsonio::as_text(Json("x")), "x");
  EXPECT_TRUE(*jsonio::as_bool(Json(true)));
  EXPECT_EQ(*jsonio::as_text_list(Json::parse(R"(["a","b"])")),
            (std::vector<std::string>{"a", "b"}));
  // Two layers are involved: the outer result says that decoding succeeded, the inner optional
  // that the value was null. The arrow reaches through the outer one.
  EXPECT_FALSE(jsonio::as_optional_bool(Json(nullptr))->has_value());
  EXPECT_EQ(jsonio::as_optional_text(Json("m"))->value(), "m");
}

TEST(Decoders, Message_WhenTypeIsWrong) {
  EXPECT_EQ(jsonio::as_bool(Json("true")).error(),
            "invalid type: string \"true\", expected a boolean");
  EXPECT_EQ(jsonio::as_text(Json(5)).error(), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(jsonio::as_text(Json(nullptr)).error(), "invalid type: null, expected a string");
  // A bad element is described by itself, not by its list: [1] complains about integer `1`. Only a
  // value that is no list at all gives "expected a sequence".
  EXPECT_EQ(jsonio::as_text_list(Json::parse("[1]")).error(),
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ(jsonio::as_text_list(Json("a")).error(),
            "invalid type: string \"a\", expected a sequence");
  // The type name passed in is used only for the message here, so one decoder can report usize,
  // u64 and so on.
  EXPECT_EQ(jsonio::as_unsigned(Json(-1), "usize").error(),
            "invalid value: integer `-1`, expected usize");
  EXPECT_EQ(jsonio::as_optional_bool(Json(1)).error(),
            "invalid type: integer `1`, expected a boolean");
}

TEST(Decoders, StringIsQuotedInDebugForm_WhenItHoldsEscapes) {
  EXPECT_EQ(jsonio::unexpected(Json("a\"b\\c\nd\x01")), "string \"a\\\"b\\\\c\\nd\\u{1}\"");
  EXPECT_EQ(jsonio::unexpected(Json("é")), "string \"é\"");
}

// The column is that of the closing quote of the second "b": its three characters fill columns 13
// to 15.
TEST(ParseStrict, Rejects_WhenKeyIsRepeatedAtAnyDepth) {
  auto r = jsonio::parse_strict(R"({"a":{"b":1,"b":2}})");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "duplicate field `b` at line 1 column 15");
}

// Paths join member names with dots and write each array level as [] without an index, so repeats
// in different elements of one array share an entry. Two nested arrays give b.c[][].d.
TEST(ParseDocument, KeepsThePathOfEveryRepeatedKey_AndTheFirstValue) {
  const auto doc = jsonio::parse_document(
      R"({"a":1,"a":2,"pages":[{"t":1,"t":2},{"x":{"y":0,"y":1}}],"b":{"c":[[{"d":1,"d":2}]]}})");
  ASSERT_FALSE(doc.syntax);
  EXPECT_EQ(doc.repeated, (std::set<std::string>{"a", "pages[].t", "pages[].x.y", "b.c[][].d"}));
  EXPECT_EQ(doc.duplicate->display(), "duplicate field `a` at line 1 column 10");
  EXPECT_EQ(doc.value["a"], 1);
  // The same name at another depth or in another object is no repeat; only keys within one object
  // count.
  EXPECT_TRUE(jsonio::parse_document(R"({"a":{"a":1},"b":[{"a":2}]})").repeated.empty());
}

TEST(ParseStrict, NestingDeeperThanTheLimit_IsARecursionError) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The limit itself is still accepted; one more bracket fails. The expected column below is a
  // literal and does not follow kMaxDepth by itself.
  EXPECT_TRUE(jsonio::parse_strict(nested(jsonio::kMaxDepth)).has_value());
  auto deep = jsonio::parse_strict(nested(jsonio::kMaxDepth + 1));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().display(), "recursion limit exceeded at line 1 column 129");
  // Far deeper than any stack could hold while the value is built, copied or printed.
  EXPECT_EQ(jsonio::parse_value(R"({"a":)" + nested(1000000) + "}").error().message,
            "recursion limit exceeded");
  // Unlike parse_strict, parse_value accepts a repeated key, and the first value wins.
  EXPECT_EQ(*jsonio::parse_value(R"({"a":1,"a":2})"), Json::parse(R"({"a":1})"));
}

struct SyntaxCase {
  const char* name;
  const char* text;
  const char* message;
};

class Syntax : public testing::TestWithParam<SyntaxCase> {};

TEST_P(Syntax, ReaderWording_WhenTextIsNotJson) {
  auto r = jsonio::parse_strict(GetParam().text);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), GetParam().message);
}

// Input that ends early is reported at the last byte read: {"a":1 has six characters, hence column
// 6, and empty text gives column 0. Surplus text is reported at its first character. For {1:2} the
// column is 3, the colon after the number rather than the number itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, Syntax,
    testing::Values(
        SyntaxCase{"empty", "", "EOF while parsing a value at line 1 column 0"},
        SyntaxCase{"open_object", "{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        SyntaxCase{"open_list", "[1,2", "EOF while parsing a list at line 1 column 4"},
        SyntaxCase{"trailing_comma", "{\"a\":1,}", "trailing comma at line 1 column 8"},
        SyntaxCase{"trailing_chars", "{} x", "trailing characters at line 1 column 4"},
        SyntaxCase{"trailing_after_number", "12 3", "trailing characters at line 1 column 4"},
        SyntaxCase{"bad_word", "tru", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"key_not_string", "{1:2}", "key must be a string at line 1 column 3"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseDocument, RecordsMemberPositions_ForTopLevelValues) {
  const std::string text = "{\n  \"a\": 12,\n  \"b\": [1, 2],\n  \"c\": \"x\"\n}";
  auto doc = jsonio::parse_document(text);
  ASSERT_FALSE(doc.syntax);
  ASSERT_EQ(doc.members.size(), 3u);
  // Turns a byte offset into "line:column". The offsets refer to this exact text, so the same
  // string has to be passed to position_at.
  auto pos = [&](std::size_t off) {
    auto p = jsonio::position_at(text, off);
    return std::to_string(p.line) + ":" + std::to_string(p.column);
  };
  EXPECT_EQ(pos(doc.members[0].error_offset), "2:9");   // after 12
  EXPECT_EQ(pos(doc.members[1].error_offset), "3:7");   // before [
  EXPECT_EQ(pos(doc.members[2].error_offset), "4:10");  // after "x"
  EXPECT_EQ(pos(doc.end), "5:1");
  EXPECT_EQ(doc.value.begin().key(), "a");  // document order kept
}

TEST(Writers, PrettyMatchesTheFileForm_WithEmptyContainersAndNoTrailingNewline) {
  // Ordered keeps insertion order, which is why "b" comes before "a" in both expected texts.
  Ordered o = Ordered::object();
  o["b"] = 1;
  o["a"] = Ordered::array();
  o["c"] = Ordered::object();
  o["d"] = Ordered::array({1, "x"});
  o["e"] = "q\"\n\x1f";
  EXPECT_EQ(jsonio::dump_pretty(o),
            "{\n  \"b\": 1,\n  \"a\": [],\n  \"c\": {},\n  \"d\": [\n    1,\n    \"x\"\n  ],\n"
            "  \"e\": \"q\\\"\\n\\u001f\"\n}");
  EXPECT_EQ(jsonio::dump_compact(o), R"({"b":1,"a":[],"c":{},"d":[1,"x"],"e":"q\"\n\u001f"})");
}

// The library's dump is the reference. The replace handler makes it substitute U+FFFD for
// ill-formed bytes where its default would throw, so the broken texts can be compared too.
TEST(Writers, CompactIsTheLibrarysTextForEveryKindOfValue) {
  // Texts pass through unchanged only when nothing in them needs escaping or replacing.
  const std::vector<std::string> texts = {"",
                                          "plain words",
                                          std::string(70'000, 'w'),
                                          "quote \" and \\ slash",
                                          "tab\tline\n",
                                          std::string("nul\0x", 5),
                                          "\x7f delete",
                                          "é 日本 😀",
                                          "\xff bad",
                                          "cut \xc3",
                                          "\xed\xa0\x80 surrogate",
                                          "\xc0\xaf overlong"};
  for (const auto& t : texts) {
    Ordered o = Ordered::object();
    // Each text serves as key and as value, because both have to be escaped.
    o[t] = t;
    o["list"] = Ordered::array({t, 1, -2, 0.5, 1e300, true, nullptr});
    const std::string expected = o.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    EXPECT_EQ(jsonio::dump_compact(o), expected) << t;
    // Parsing the reference text gives the same data in the type that sorts its keys, so the
    // writer is checked for both types. By now the bad bytes are replaced and the text parses.
    const Json plain = Json::parse(expected);
    EXPECT_EQ(jsonio::dump_compact(plain),
              plain.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
        << t;
  }
}

// 0xff occurs nowhere in UTF-8, and 0xc3 needs a continuation byte. The three-byte sequence would
// encode U+D800, and c0 af would spell "/" (0x2f) in two bytes instead of one.
TEST(Utf8, Validation_ForWellAndIllFormedBytes) {
  EXPECT_TRUE(jsonio::is_valid_utf8("abc é 日本 😀"));
  EXPECT_FALSE(jsonio::is_valid_utf8("\xff"));
  EXPECT_FALSE(jsonio::is_valid_utf8("\xc3"));
  EXPECT_FALSE(jsonio::is_valid_utf8("\xed\xa0\x80"));  // a surrogate
  EXPECT_FALSE(jsonio::is_valid_utf8("\xc0\xaf"));      // overlong
}

}  // namespace
