// The strict JSON layer shared by every store and by the page-command decoder.
//
// Reading: every JSON text from outside the process (files, pages, backend and service replies,
// sockets) goes through this reader, which refuses values nested deeper than kMaxDepth with
// "recursion limit exceeded": a hostile text cannot exhaust the stack of whoever later copies,
// prints or destroys the value. `parse_document` parses with nlohmann's SAX interface, keeps
// objects in document order (nlohmann::ordered_json), records the first key given twice and where
// each top-level member ends, so that decoders can report errors with the reader's position suffix
// (" at line L column C"); it also keeps the path of every repeated key. Messages follow the usual
// serde_json wording:
//   missing field `x`            duplicate field `x`
//   invalid type: string "x", expected a boolean
//   invalid value: integer `-5`, expected u64
//   invalid length 3, expected struct Settings with 17 elements
//
// Writing: `dump_compact` (no spaces) and `dump_pretty` (two-space indent, `"key": value`, empty
// containers as [] and {}, no trailing newline).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace jsonio {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

// Line (from 1) and column (bytes since the last line break) of a byte offset, as serde_json
// counts them: the column of the last byte read.
struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
};
Position position_at(std::string_view text, std::size_t offset);

// A parse or decode error. `offset` orders errors of one text (the earliest wins).
struct Error {
  std::string message;
  std::optional<Position> position;
  std::size_t offset = 0;

  // The message with " at line L column C" when the position is known.
  std::string display() const;
};

// One member (object) or element (array) of the top-level value, in document order.
struct Member {
  std::string key;                  // empty for array elements
  std::optional<std::size_t> item;  // index in the container; none for a repeated key
  std::size_t error_offset = 0;     // where a type error about this value is reported
  std::size_t end_offset = 0;       // just after the value
};

// The outcome of reading one JSON text. `value` is complete unless `syntax` is set.
struct Document {
  Ordered value;
  std::vector<Member> members;
  std::size_t end = 0;             // just after the top-level value
  std::optional<Error> duplicate;  // the first key given twice (its first value is kept)
  // The path of every key given twice in one object, written "pages[].title", for records that
  // refuse a repeat only of the keys they read.
  std::set<std::string> repeated;
  std::optional<Error> syntax;  // the first syntax error, or trailing characters
};

// Arrays and objects may nest this deep; one more level is a syntax error.
inline constexpr std::size_t kMaxDepth = 128;

Document parse_document(std::string_view text);

// The text of the top-level member `key` exactly as written, when the document is an object and
// that member's value is an object or an array; none otherwise. Lets a reader hand a nested
// record on to its own decoder with every byte (a repeated key included) intact.
std::optional<std::string_view> container_text(const Document& doc, std::string_view text,
                                               std::string_view key);

// The whole text as one value: the first syntax error or repeated key is the error.
tl::expected<Ordered, Error> parse_strict(std::string_view text);

// One JSON value as a plain (unordered) value, for replies and messages whose readers only need
// the value: the syntax error (the nesting limit included) when the text is not one JSON value.
// A repeated key keeps its first value.
tl::expected<Json, Error> parse_value(std::string_view text);

bool is_valid_utf8(std::string_view bytes);

// The reader's message for bytes that are not UTF-8 text.
inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// ---- message forms ----

// How serde describes a value it did not expect: `string "x"`, "integer `5`", "floating point
// `1.5`", "boolean `true`", "null", "sequence", "map".
std::string unexpected(const Json& value);
std::string unexpected(const Ordered& value);

std::string invalid_type(const Json& value, std::string_view expected);
std::string invalid_type(const Ordered& value, std::string_view expected);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
std::string invalid_length(std::size_t length, std::string_view expected);

// ---- value decoders (messages without position) ----

template <class T>
using Decoded = tl::expected<T, std::string>;

Decoded<std::string> as_text(const Json& v);
Decoded<std::string> as_text(const Ordered& v);
Decoded<bool> as_bool(const Json& v);
Decoded<bool> as_bool(const Ordered& v);
// A whole non-negative number; `expected` names the target type in messages ("u64", "usize").
Decoded<std::uint64_t> as_unsigned(const Json& v, std::string_view expected = "u64");
Decoded<std::uint64_t> as_unsigned(const Ordered& v, std::string_view expected = "u64");
Decoded<std::uint64_t> as_u64(const Json& v);
Decoded<std::uint64_t> as_u64(const Ordered& v);
Decoded<std::vector<std::string>> as_text_list(const Json& v);
Decoded<std::vector<std::string>> as_text_list(const Ordered& v);
Decoded<std::optional<std::string>> as_optional_text(const Json& v);
Decoded<std::optional<std::string>> as_optional_text(const Ordered& v);
Decoded<std::optional<bool>> as_optional_bool(const Json& v);
Decoded<std::optional<bool>> as_optional_bool(const Ordered& v);

// ---- writers ----

std::string dump_compact(const Json& v);
std::string dump_compact(const Ordered& v);
std::string dump_pretty(const Json& v);
std::string dump_pretty(const Ordered& v);

}  // namespace jsonio
