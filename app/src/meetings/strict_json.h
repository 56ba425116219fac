// Strict reading of the meeting subsystem's JSON records (meeting files, the notes and
// diarization replies, caption batches) with the reader's own messages and positions.
//
// `parse` turns a text into a tree of `Node`s that remembers, for every value, where a complaint
// about it is reported, and the first fault of the text itself (a syntax error, a key given twice
// in one object, nesting deeper than 128 levels, anything but white space after the value).
// Decoders walk that tree in document order and report the first value that does not fit; `read`
// then keeps whichever fault comes first in the text, as a streaming reader would have met it.
// Messages follow the usual serde_json wording, each with " at line L column C".
//
// The tree is built by RapidJSON's SAX reader: meeting lists read every meeting file in full on
// every call, and that reader is several times faster than the DOM alternatives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace strict_json {

inline constexpr std::size_t kOpen = std::numeric_limits<std::size_t>::max();

// One JSON value and where it stands in the text.
struct Node {
  enum class Kind : std::uint8_t { Null, Bool, Signed, Unsigned, Float, String, Array, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t signed_value = 0;
  std::uint64_t unsigned_value = 0;
  double float_value = 0;
  std::string text;               // String
  std::vector<std::string> keys;  // Object: member names in document order (no repeats)
  std::vector<Node> children;     // Array elements, or Object values parallel to `keys`
  std::size_t at = 0;             // where a complaint about this value is reported
  std::size_t end = kOpen;        // just after a container's closing bracket; kOpen if unclosed

  bool is_object() const { return kind == Kind::Object; }
  bool is_array() const { return kind == Kind::Array; }
  bool is_null() const { return kind == Kind::Null; }
};

// A fault and the byte offset it is reported at (for ordering and for its position).
struct Fault {
  std::string message;
  std::size_t offset = 0;
};

template <class T>
using Decoded = tl::expected<T, Fault>;

// The tree of a text, with the first fault of the text itself, if any. With a fault the tree is
// what was read before it; containers left open have `end == kOpen`.
struct Document {
  Node root;
  bool has_root = false;
  std::optional<Fault> fault;
};

// The text must be UTF-8 (callers check it first: a file that is not UTF-8 is an I/O failure).
Document parse(std::string_view text);

// The fault's message with " at line L column C".
std::string describe(std::string_view text, const Fault& fault);

// Parses `text` and decodes its value with `decode`; the error is the first fault in the text.
template <class F>
auto read(std::string_view text, F&& decode)
    -> tl::expected<typename std::invoke_result_t<F, Node&&>::value_type, std::string> {
  Document doc = parse(text);
  if (!doc.has_root) return tl::make_unexpected(describe(text, *doc.fault));
  auto value = decode(std::move(doc.root));
  if (!value && (!doc.fault || value.error().offset < doc.fault->offset)) {
    return tl::make_unexpected(describe(text, value.error()));
  }
  if (doc.fault) return tl::make_unexpected(describe(text, *doc.fault));
  return std::move(*value);
}

// ---- decoding helpers ----

// "invalid type: string \"x\", expected <what>" at the value.
Fault invalid_type(const Node& value, std::string_view what);
// "missing field `name`" at the end of the object.
Fault missing_field(const Node& object, std::string_view name);

Decoded<std::string> text(Node&& value);
Decoded<std::uint64_t> u64(const Node& value);
// null, or a text.
Decoded<std::optional<std::string>> optional_text(Node&& value);
Decoded<std::vector<std::string>> text_list(Node&& value);

// Walks the members of an object in document order, handing each value over:
// `member(key, Node&& value)` returns a Decoded<void> (an unknown key: {}). A value that is not an
// object is "invalid type: ..., expected <what>". The object keeps its own positions.
template <class F>
Decoded<void> members(Node& object, std::string_view what, F&& member) {
  if (!object.is_object()) return tl::make_unexpected(invalid_type(object, what));
  // A key whose value was never read (the text broke off) has no child.
  for (std::size_t i = 0; i < object.children.size(); ++i) {
    Decoded<void> r = member(std::string_view(object.keys[i]), std::move(object.children[i]));
    if (!r) return r;
  }
  return {};
}

// Decodes every element of an array with `element(Node&&) -> Decoded<T>`.
template <class T, class F>
Decoded<std::vector<T>> list(Node&& value, F&& element) {
  if (!value.is_array()) return tl::make_unexpected(invalid_type(value, "a sequence"));
  std::vector<T> out;
  out.reserve(value.children.size());
  for (auto& child : value.children) {
    auto e = element(std::move(child));
    if (!e) return tl::make_unexpected(std::move(e).error());
    out.push_back(std::move(*e));
  }
  return out;
}

}  // namespace strict_json
