// A strict reader that keeps where every value was written, for records whose errors name the
// place of the first value that does not fit (the meeting files, the notes and diarization
// replies, caption batches).
//
// `parse` turns a text into a flat tree of nodes that remembers, for every value, where a
// complaint about it is reported, and the first fault of the text itself (a syntax error, a key
// given twice in one object, nesting deeper than kMaxDepth, anything but white space after the
// value). Decoders walk that tree in document order and report the first value that does not
// fit; `read` then keeps whichever fault comes first in the text, as a streaming reader meets it.
// Messages are jsonio's, each with " at line L column C".
//
// The tree is one vector of small nodes; texts live in the document and nodes view them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace jsonio::tree {

inline constexpr std::size_t kOpen = std::numeric_limits<std::size_t>::max();

enum class Kind : std::uint8_t { Null, Bool, Signed, Unsigned, Float, String, Array, Object };

// One value of the tree. Index 0 is the root, which is nobody's child or sibling, so 0 also
// means "none" in `first` and `next`.
struct Node {
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t signed_value = 0;
  std::uint64_t unsigned_value = 0;
  double float_value = 0;
  std::string_view text;    // String
  std::string_view key;     // the member name of a value inside an object
  std::uint32_t first = 0;  // first element or member of a container
  std::uint32_t next = 0;   // next element or member of the parent
  std::size_t at = 0;       // where a complaint about this value is reported
  std::size_t end = kOpen;  // just after a container's closing bracket; kOpen if unclosed
};

// A fault and the byte offset it is reported at (for ordering and for its position).
struct Fault {
  std::string message;
  std::size_t offset = 0;
};

template <class T>
using Decoded = tl::expected<T, Fault>;

// The tree of a text and the first fault of the text itself, if any. With a fault the tree is
// what was read before it; containers left open have `end == kOpen`.
class Document {
 public:
  bool has_root() const { return !nodes_.empty(); }
  const std::optional<Fault>& fault() const { return fault_; }

 private:
  friend Document parse(std::string_view text);
  friend class Builder;
  friend class Value;
  std::deque<std::string> texts_;  // strings and keys, which nodes view (a deque never moves them)
  std::vector<Node> nodes_;
  std::optional<Fault> fault_;
};

// The text must be UTF-8 (callers check it first: a file that is not UTF-8 is an I/O failure).
Document parse(std::string_view text);

// One value of a document, valid while the document lives.
class Value {
 public:
  Value(const Document& doc, std::uint32_t index) : doc_(&doc), index_(index) {}
  static Value root(const Document& doc) { return Value(doc, 0); }

  const Node& node() const { return doc_->nodes_[index_]; }
  Kind kind() const { return node().kind; }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_object() const { return kind() == Kind::Object; }
  bool is_array() const { return kind() == Kind::Array; }

  // Calls f(Value) for each element or member in document order; stops at the first false.
  template <class F>
  bool each_child(F&& f) const {
    for (std::uint32_t i = node().first; i != 0; i = doc_->nodes_[i].next) {
      if (!f(Value(*doc_, i))) return false;
    }
    return true;
  }
  std::size_t child_count() const;

 private:
  const Document* doc_;
  std::uint32_t index_;
};

// The fault's message with " at line L column C".
std::string describe(std::string_view text, const Fault& fault);

// Parses `text` and decodes its value with `decode(Value) -> Decoded<T>`; the error is the first
// fault in the text, with its position.
template <class F>
auto read(std::string_view text, F&& decode)
    -> tl::expected<typename std::invoke_result_t<F, Value>::value_type, std::string> {
  const Document doc = parse(text);
  if (!doc.has_root()) return tl::make_unexpected(describe(text, *doc.fault()));
  auto value = decode(Value::root(doc));
  const auto& fault = doc.fault();
  if (!value && (!fault || value.error().offset < fault->offset)) {
    return tl::make_unexpected(describe(text, value.error()));
  }
  if (fault) return tl::make_unexpected(describe(text, *fault));
  return std::move(*value);
}

// ---- decoding helpers ----

// "invalid type: string \"x\", expected <what>" at the value.
Fault invalid_type(Value value, std::string_view what);
// "missing field `name`" at the end of the object.
Fault missing_field(Value object, std::string_view name);

Decoded<std::string> text(Value value);
Decoded<std::uint64_t> u64(Value value);
Decoded<bool> boolean(Value value);
// null, or a text.
Decoded<std::optional<std::string>> optional_text(Value value);
Decoded<std::vector<std::string>> text_list(Value value);

// Walks the members of an object in document order: `member(key, Value) -> Decoded<void>` (an
// unknown key: {}). A value that is not an object is "invalid type: ..., expected <what>".
template <class F>
Decoded<void> members(Value object, std::string_view what, F&& member) {
  if (!object.is_object()) return tl::make_unexpected(invalid_type(object, what));
  Decoded<void> result;
  object.each_child([&](Value v) {
    result = member(v.node().key, v);
    return result.has_value();
  });
  return result;
}

// Decodes every element of an array with `element(Value) -> Decoded<T>`.
template <class T, class F>
Decoded<std::vector<T>> list(Value value, F&& element) {
  if (!value.is_array()) return tl::make_unexpected(invalid_type(value, "a sequence"));
  std::vector<T> out;
  out.reserve(value.child_count());
  std::optional<Fault> fault;
  value.each_child([&](Value child) {
    auto e = element(child);
    if (!e) {
      fault = std::move(e).error();
      return false;
    }
    out.push_back(std::move(*e));
    return true;
  });
  if (fault) return tl::make_unexpected(std::move(*fault));
  return out;
}

// Stores a decoded value into its slot, or passes the fault on.
template <class T>
Decoded<void> put(Decoded<T> value, T& slot) {
  if (!value) return tl::make_unexpected(std::move(value).error());
  slot = std::move(*value);
  return {};
}

}  // namespace jsonio::tree
