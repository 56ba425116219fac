/*
 * Turns JSON text into a tree of nodes with byte offsets, and words faults with their line and
 * column. parse() runs RapidJSON's reader, whose events reach Builder; it hangs each value under
 * the innermost open container on its stack. Builder stops the reader itself for a repeated key or
 * excess depth. Other reader errors go through syntax_fault(), which picks the wording from the
 * error code, the byte at the fault and what precedes it. The decoding helpers then turn nodes
 * into plain values or into faults that carry an offset.
 */
#include "meetings/strict_json.h"

#include <rapidjson/error/error.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <unordered_set>

#include "jsonio/jsonio.h"

namespace strict_json {
namespace {

using Kind = Node::Kind;

// As deep as the readers elsewhere in the application go before they give up.
constexpr std::size_t kMaxDepth = 128;
// From this many keys on, repeats are found through a hash set instead of a scan.
constexpr std::size_t kScanLimit = 16;

bool is_ws(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Builds the tree from the reader's events; each event knows how far the reader is.
class Builder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Builder> {
 public:
  Builder(const rapidjson::MemoryStream& in, Document& doc) : in_(in), doc_(doc) {}

  bool Null() { return scalar(Node{}); }
  bool Bool(bool b) {
    Node n;
    n.kind = Kind::Bool;
    n.boolean = b;
    return scalar(std::move(n));
  }
  // The reader sends signed events for numbers with a minus sign and unsigned ones for the rest,
  // so -5 becomes Signed and 5 becomes Unsigned.
  bool Int(int v) { return signed_number(v); }
  bool Int64(std::int64_t v) { return signed_number(v); }
  bool Uint(unsigned v) { return unsigned_number(v); }
  bool Uint64(std::uint64_t v) { return unsigned_number(v); }
  bool Double(double v) {
    Node n;
    n.kind = Kind::Float;
    n.float_value = v;
    return scalar(std::move(n));
  }
  bool String(const char* s, rapidjson::SizeType length, bool) {
    Node n;
    n.kind = Kind::String;
    // The explicit length keeps NUL characters that an escape put inside the string.
    n.text.assign(s, length);
    return scalar(std::move(n));
  }
  bool StartObject() { return open(Kind::Object); }
  bool StartArray() { return open(Kind::Array); }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool EndArray(rapidjson::SizeType) { return close(); }

  bool Key(const char* s, rapidjson::SizeType length, bool) {
    Frame& f = stack_.back();
    std::string key(s, length);
    if (repeated(f, key)) {
      doc_.fault = Fault{jsonio::duplicate_field(key), in_.Tell()};
      return false;
    }
    // The key is stored before its value arrives, so if the text breaks off in between, `keys` is
    // one longer than `children`.
    f.node->keys.push_back(std::move(key));
    return true;
  }

  // Open containers, innermost last.
  bool inside_object() const { return !stack_.empty() && stack_.back().node->is_object(); }
  bool inside_array() const { return !stack_.empty() && stack_.back().node->is_array(); }

 private:
  struct Frame {
    Node* node;
    std::unordered_set<std::string> seen;  // filled once the object has kScanLimit keys
  };

  bool repeated(Frame& f, const std::string& key) {
    auto& keys = f.node->keys;
    if (keys.size() < kScanLimit) {
      for (const auto& k : keys) {
        if (k == key) return true;
      }
      return false;
    }
    // The 17th key finds 16 stored, so the set is filled from them once. From then on the insert
    // both tests and records a key, which keeps the set in step with `keys`.
    if (f.seen.empty()) f.seen.insert(keys.begin(), keys.end());
    return !f.seen.insert(key).second;
  }

  bool signed_number(std::int64_t v) {
    Node n;
    n.kind = Kind::Signed;
    n.signed_value = v;
    return scalar(std::move(n));
  }
  bool unsigned_number(std::uint64_t v) {
    Node n;
    n.kind = Kind::Unsigned;
    n.unsigned_value = v;
    return scalar(std::move(n));
  }

  bool scalar(Node n) {
    // A scalar is reported once the reader has consumed it, so `at` is one past its last byte: 3
    // for the 12 in [12]. A container's `at` is the offset of its opening bracket.
    n.at = in_.Tell();
    place(std::move(n));
    return true;
  }

  Node* place(Node n) {
    if (stack_.empty()) {
      doc_.root = std::move(n);
      doc_.has_root = true;
      return &doc_.root;
    }
    // The parent does not grow again until this child is closed, so the pointer stays valid.
    auto& siblings = stack_.back().node->children;
    siblings.push_back(std::move(n));
    return &siblings.back();
  }

  // The iterative reader reports a bracket before it takes it.
  bool open(Kind kind) {
    const std::size_t bracket = in_.Tell();
    // 128 containers may be open at once. In a text of 129 opening brackets the last one, at
    // offset 128, is refused with the fault at 129.
    if (stack_.size() >= kMaxDepth) {
      doc_.fault = Fault{"recursion limit exceeded", bracket + 1};
      return false;
    }
    Node n;
    n.kind = kind;
    n.at = bracket;
    // place() runs before the push, while the top of the stack is still the parent that receives
    // this node.
    stack_.push_back(Frame{place(std::move(n)), {}});
    return true;
  }

  bool close() {
    // The closing bracket is not consumed yet either, hence the added one: in {} it stands at 1
    // and `end` becomes 2.
    stack_.back().node->end = in_.Tell() + 1;
    stack_.pop_back();
    return true;
  }

  // This must be the very stream the reader consumes, since all offsets come from its position.
  const rapidjson::MemoryStream& in_;
  // Frames point into this document's tree, so it must stay in place until parsing ends.
  Document& doc_;
  std::vector<Frame> stack_;
};

// The last byte before `offset` that is not white space, or '\0'.
char previous_token(std::string_view text, std::size_t offset) {
  while (offset > 0 && is_ws(text[offset - 1])) --offset;
  return offset == 0 ? '\0' : text[offset - 1];
}

// Whether the letters just before `offset` begin one of the literals true, false, null.
bool inside_literal(std::string_view text, std::size_t offset) {
  std::size_t start = offset;
  while (start > 0 && text[start - 1] >= 'a' && text[start - 1] <= 'z') --start;
  // Every word starts with an empty run, so without this check a fault with no letters before it
  // would count as inside a literal.
  if (start == offset) return false;
  const auto run = text.substr(start, offset - start);
  for (std::string_view word : {"true", "false", "null"}) {
    if (word.starts_with(run)) return true;
  }
  return false;
}

// The reader's fault in the usual wording, at the position a streaming reader reports it.
Fault syntax_fault(std::string_view text, rapidjson::ParseErrorCode code, std::size_t offset,
                   const Builder& b) {
  using rapidjson::ParseErrorCode;
  const std::size_t size = text.size();
  if (offset >= size) {
    // This comes before the look at the previous byte, because an unfinished string may itself end
    // in a comma or colon, as in ["a, where that byte is no separator.
    if (code == rapidjson::kParseErrorStringMissQuotationMark) {
      return {"EOF while parsing a string", size};
    }
    // After a separator a value is due, so [1, lacks a value, while [1 lacks the rest of its list.
    const char prev = previous_token(text, size);
    if (code == rapidjson::kParseErrorDocumentEmpty || prev == ',' || prev == ':') {
      return {"EOF while parsing a value", size};
    }
    if (b.inside_object()) return {"EOF while parsing an object", size};
    if (b.inside_array()) return {"EOF while parsing a list", size};
    return {"EOF while parsing a value", size};
  }
  const auto c = static_cast<unsigned char>(text[offset]);
  const char prev = previous_token(text, offset);
  const bool closing = c == '}' || c == ']';
  switch (code) {
    case rapidjson::kParseErrorStringMissQuotationMark:
    case rapidjson::kParseErrorStringEscapeInvalid:
    case rapidjson::kParseErrorStringInvalidEncoding:
    case rapidjson::kParseErrorStringUnicodeEscapeInvalidHex:
      // The reader takes a NUL byte for the end of its input, so the missing-quote code can also
      // turn up here, before the real end of the text.
      if (c < 0x20) {
        return {"control character (\\u0000-\\u001F) found while parsing a string", offset + 1};
      }
      // When the offset is that of the backslash, the fault moves past the escaped character: in
      // "\q" the backslash is at 1 and the fault at 3.
      return {"invalid escape", c == '\\' ? offset + 2 : offset + 1};
    case rapidjson::kParseErrorStringUnicodeSurrogateInvalid:
      return {"lone leading surrogate in hex escape", offset + 1};
    case rapidjson::kParseErrorNumberTooBig:
      return {"number out of range", offset + 1};
    case rapidjson::kParseErrorNumberMissFraction:
    case rapidjson::kParseErrorNumberMissExponent:
      return {"invalid number", offset + 1};
    case rapidjson::kParseErrorObjectMissColon:
      return {"expected `:`", offset + 1};
    case rapidjson::kParseErrorObjectMissCommaOrCurlyBracket:
      return {"expected `,` or `}`", offset + 1};
    case rapidjson::kParseErrorArrayMissCommaOrSquareBracket:
      return {"expected `,` or `]`", offset + 1};
    case rapidjson::kParseErrorObjectMissName:
      // In {"a":1,} the brace at offset 7 follows a comma, so the fault is a trailing comma at 8
      // and not a bad key.
      if (closing && prev == ',') return {"trailing comma", offset + 1};
      return {"key must be a string", offset + 1};
    default:
      break;
  }
  if (closing && prev == ',') return {"trailing comma", offset + 1};
  // In [tru] the reader stops at offset 4 with the letters tru before it, which begin true, so the
  // fault is "expected ident" at 5.
  if (inside_literal(text, offset)) return {"expected ident", offset + 1};
  if (prev == '-') return {"invalid number", offset + 1};
  return {"expected value", offset + 1};
}

// How a value is named in "invalid type" messages, built from the same wording as the other
// readers of the application.
std::string unexpected(const Node& n) {
  switch (n.kind) {
    case Kind::Null:
      return jsonio::unexpected(jsonio::Json(nullptr));
    case Kind::Bool:
      return jsonio::unexpected(jsonio::Json(n.boolean));
    case Kind::Signed:
      return jsonio::unexpected(jsonio::Json(n.signed_value));
    case Kind::Unsigned:
      return jsonio::unexpected(jsonio::Json(n.unsigned_value));
    case Kind::Float:
      return jsonio::unexpected(jsonio::Json(n.float_value));
    case Kind::String:
      return jsonio::unexpected(jsonio::Json(n.text));
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return "unit value";
}

}  // namespace

Document parse(std::string_view text) {
  Document doc;
  rapidjson::MemoryStream in(text.data(), text.size());
  Builder builder(in, doc);
  rapidjson::Reader reader;
  // Stopping when done leaves text after the value to the check below. The iterative parser is
  // required by open() and close(): the recursive one consumes a bracket before reporting it,
  // which would shift their offsets by one.
  constexpr unsigned kFlags = rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseIterativeFlag |
                              rapidjson::kParseFullPrecisionFlag;
  const rapidjson::ParseResult r = reader.Parse<kFlags>(in, builder);
  // This must be tested first: a handler that returns false also leaves the reader in error, and
  // syntax_fault() would replace the builder's message with a general one.
  if (doc.fault) return doc;  // the builder stopped the reader
  if (r.IsError()) {
    doc.fault = syntax_fault(text, r.Code(), r.Offset(), builder);
    return doc;
  }
  // The reader stops after the root value, so in {} x the scan skips the space and reports the x
  // at offset 3 as 4.
  std::size_t i = in.Tell();
  while (i < text.size() && is_ws(text[i])) ++i;
  if (i < text.size()) doc.fault = Fault{"trailing characters", i + 1};
  return doc;
}

std::string describe(std::string_view text, const Fault& fault) {
  const auto p = jsonio::position_at(text, fault.offset);
  return fault.message + " at line " + std::to_string(p.line) + " column " +
         std::to_string(p.column);
}

Fault invalid_type(const Node& value, std::string_view what) {
  return {"invalid type: " + unexpected(value) + ", expected " + std::string(what), value.at};
}

Fault missing_field(const Node& object, std::string_view name) {
  // An object that was never closed has `end` at kOpen, the largest offset, so read() prefers the
  // fault that broke the text off.
  return {jsonio::missing_field(name), object.end};
}

Decoded<std::string> text(Node&& value) {
  // On a mismatch the node is left intact; on success its string is moved out.
  if (value.kind != Kind::String) return tl::make_unexpected(invalid_type(value, "a string"));
  return std::move(value.text);
}

Decoded<std::uint64_t> u64(const Node& value) {
  if (value.kind == Kind::Unsigned) return value.unsigned_value;
  if (value.kind == Kind::Signed) {
    // A Signed node can still be zero, since -0 arrives through the signed events; it is accepted
    // as 0. A negative number is an invalid value, while a float such as 5.0 is an invalid type.
    if (value.signed_value >= 0) return static_cast<std::uint64_t>(value.signed_value);
    return tl::make_unexpected(
        Fault{"invalid value: " + unexpected(value) + ", expected u64", value.at});
  }
  return tl::make_unexpected(invalid_type(value, "u64"));
}

Decoded<std::optional<std::string>> optional_text(Node&& value) {
  // Only null gives an empty optional; an empty string stays a present, empty text.
  if (value.is_null()) return std::optional<std::string>();
  auto t = text(std::move(value));
  if (!t) return tl::make_unexpected(std::move(t).error());
  return std::optional<std::string>(std::move(*t));
}

Decoded<std::vector<std::string>> text_list(Node&& value) {
  // list() stops at the first element that is not a string, so the fault is the earliest one in
  // the array.
  return list<std::string>(std::move(value), [](Node&& e) { return text(std::move(e)); });
}

}  // namespace strict_json
