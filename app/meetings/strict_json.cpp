#include "meetings/strict_json.h"

#include <rapidjson/error/error.h>
#include <rapidjson/reader.h>
#include <rapidjson/stream.h>

#include <unordered_set>

#include "core/jsonio.h"

namespace meetings::strict_json {
namespace {

// As deep as the application's other readers go before they give up.
constexpr std::size_t kMaxDepth = jsonio::kMaxDepth;
// From this many keys on, repeats are found through a hash set instead of a scan.
constexpr std::size_t kScanLimit = 16;

bool is_ws(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_number_byte(char c) {
  return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

// Just after the string whose opening quote is at `quote` (the text is known to hold it whole).
std::size_t string_end(std::string_view text, std::size_t quote) {
  std::size_t i = quote + 1;
  while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
  return std::min(i + 1, text.size());
}

std::size_t number_end(std::string_view text, std::size_t start) {
  while (start < text.size() && is_number_byte(text[start])) ++start;
  return start;
}

}  // namespace

// Builds the tree from the reader's events; each event knows how far the reader is. Strings are
// views into the document's buffer, where the reader unescapes them in place.
class Builder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Builder> {
 public:
  Builder(std::string_view text, rapidjson::InsituStringStream& in, Document& doc)
      : text_(text), in_(in), doc_(doc) {}

  bool Null() { return scalar(Node{}); }
  bool Bool(bool b) {
    Node n;
    n.kind = Kind::Bool;
    n.boolean = b;
    return scalar(n);
  }
  bool Int(int v) { return signed_number(v); }
  bool Int64(std::int64_t v) { return signed_number(v); }
  bool Uint(unsigned v) { return unsigned_number(v); }
  bool Uint64(std::uint64_t v) { return unsigned_number(v); }
  bool Double(double v) {
    Node n;
    n.kind = Kind::Float;
    n.float_value = v;
    return number(n);
  }
  bool String(const char* s, rapidjson::SizeType length, bool) {
    Node n;
    n.kind = Kind::String;
    n.text = std::string_view(s, length);
    n.at = string_end(text_, in_.Tell());
    place(n);
    return true;
  }
  bool StartObject() { return open(Kind::Object); }
  bool StartArray() { return open(Kind::Array); }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool EndArray(rapidjson::SizeType) { return close(); }

  bool Key(const char* s, rapidjson::SizeType length, bool) {
    const std::string_view key(s, length);
    if (repeated(stack_.back(), key)) {
      doc_.fault_ = Fault{jsonio::duplicate_field(key), string_end(text_, in_.Tell())};
      return false;
    }
    pending_key_ = key;
    return true;
  }

  bool inside_object() const {
    return !stack_.empty() && node(stack_.back().index).kind == Kind::Object;
  }
  bool inside_array() const {
    return !stack_.empty() && node(stack_.back().index).kind == Kind::Array;
  }

 private:
  struct Frame {
    std::uint32_t index;
    std::uint32_t last = 0;  // the latest child, 0 while there is none
    std::size_t count = 0;
    std::unordered_set<std::string_view> seen;  // filled once the object has kScanLimit keys
  };

  Node& node(std::uint32_t i) { return doc_.nodes_[i]; }
  const Node& node(std::uint32_t i) const { return doc_.nodes_[i]; }

  bool repeated(Frame& f, std::string_view key) {
    if (f.count < kScanLimit) {
      for (std::uint32_t i = node(f.index).first; i != 0; i = node(i).next) {
        if (node(i).key == key) return true;
      }
      return false;
    }
    if (f.seen.empty()) {
      for (std::uint32_t i = node(f.index).first; i != 0; i = node(i).next)
        f.seen.insert(node(i).key);
    }
    return !f.seen.insert(key).second;
  }

  bool signed_number(std::int64_t v) {
    Node n;
    n.kind = Kind::Signed;
    n.signed_value = v;
    return number(n);
  }
  bool unsigned_number(std::uint64_t v) {
    Node n;
    n.kind = Kind::Unsigned;
    n.unsigned_value = v;
    return number(n);
  }

  // Literals are reported once taken; strings and numbers are read from a copy of the stream,
  // which still stands at their first byte, so their end is found in the text.
  bool scalar(Node n) {
    n.at = in_.Tell();
    place(n);
    return true;
  }
  bool number(Node n) {
    n.at = number_end(text_, in_.Tell());
    place(n);
    return true;
  }

  std::uint32_t place(Node n) {
    const auto index = static_cast<std::uint32_t>(doc_.nodes_.size());
    if (!stack_.empty()) {
      Frame& parent = stack_.back();
      if (node(parent.index).kind == Kind::Object) n.key = pending_key_;
      if (parent.last == 0) {
        node(parent.index).first = index;
      } else {
        node(parent.last).next = index;
      }
      parent.last = index;
      ++parent.count;
    }
    doc_.nodes_.push_back(n);
    return index;
  }

  // The iterative reader reports a bracket before it takes it.
  bool open(Kind kind) {
    const std::size_t bracket = in_.Tell();
    if (stack_.size() >= kMaxDepth) {
      doc_.fault_ = Fault{"recursion limit exceeded", bracket + 1};
      return false;
    }
    Node n;
    n.kind = kind;
    n.at = bracket;
    stack_.push_back(Frame{place(n), 0, 0, {}});
    return true;
  }

  bool close() {
    node(stack_.back().index).end = in_.Tell() + 1;
    stack_.pop_back();
    return true;
  }

  std::string_view text_;              // the original text, for positions
  rapidjson::InsituStringStream& in_;  // read only for its position
  Document& doc_;
  std::vector<Frame> stack_;
  std::string_view pending_key_;  // the key whose value comes next
};

namespace {

// The last byte before `offset` that is not white space, or '\0'.
char previous_token(std::string_view text, std::size_t offset) {
  while (offset > 0 && is_ws(text[offset - 1])) --offset;
  return offset == 0 ? '\0' : text[offset - 1];
}

// Whether the letters just before `offset` begin one of the literals true, false, null.
bool inside_literal(std::string_view text, std::size_t offset) {
  std::size_t start = offset;
  while (start > 0 && text[start - 1] >= 'a' && text[start - 1] <= 'z') --start;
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
    if (code == rapidjson::kParseErrorStringMissQuotationMark) {
      return {"EOF while parsing a string", size};
    }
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
      if (c < 0x20) {
        return {"control character (\\u0000-\\u001F) found while parsing a string", offset + 1};
      }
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
      if (closing && prev == ',') return {"trailing comma", offset + 1};
      return {"key must be a string", offset + 1};
    default:
      break;
  }
  if (closing && prev == ',') return {"trailing comma", offset + 1};
  if (inside_literal(text, offset)) return {"expected ident", offset + 1};
  if (prev == '-') return {"invalid number", offset + 1};
  return {"expected value", offset + 1};
}

// How a value is named in "invalid type" messages, built from the same wording as the other
// readers of the application.
std::string unexpected(Value v) {
  const Node& n = v.node();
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
      return jsonio::unexpected(jsonio::Json(std::string(n.text)));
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
  doc.buffer_.reserve(text.size() + 1);
  doc.buffer_.assign(text);
  doc.nodes_.reserve(text.size() / 24 + 4);
  rapidjson::InsituStringStream in(doc.buffer_.data());  // the buffer ends in its own NUL
  Builder builder(text, in, doc);
  rapidjson::Reader reader;
  constexpr unsigned kFlags = rapidjson::kParseInsituFlag | rapidjson::kParseStopWhenDoneFlag |
                              rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag;
  const rapidjson::ParseResult r = reader.Parse<kFlags>(in, builder);
  if (doc.fault_) return doc;  // the builder stopped the reader
  if (r.IsError()) {
    doc.fault_ = syntax_fault(text, r.Code(), r.Offset(), builder);
    return doc;
  }
  std::size_t i = in.Tell();
  while (i < text.size() && is_ws(text[i])) ++i;
  if (i < text.size()) doc.fault_ = Fault{"trailing characters", i + 1};
  return doc;
}

std::size_t Value::child_count() const {
  std::size_t n = 0;
  each_child([&](Value) { return ++n, true; });
  return n;
}

std::string describe(std::string_view text, const Fault& fault) {
  const auto p = jsonio::position_at(text, fault.offset);
  return fault.message + " at line " + std::to_string(p.line) + " column " +
         std::to_string(p.column);
}

Fault invalid_type(Value value, std::string_view what) {
  return {"invalid type: " + unexpected(value) + ", expected " + std::string(what),
          value.node().at};
}

Fault missing_field(Value object, std::string_view name) {
  return {jsonio::missing_field(name), object.node().end};
}

Decoded<std::string> text(Value value) {
  if (value.kind() != Kind::String) return tl::make_unexpected(invalid_type(value, "a string"));
  return std::string(value.node().text);
}

Decoded<std::uint64_t> u64(Value value) {
  const Node& n = value.node();
  if (n.kind == Kind::Unsigned) return n.unsigned_value;
  if (n.kind == Kind::Signed) {
    if (n.signed_value >= 0) return static_cast<std::uint64_t>(n.signed_value);
    return tl::make_unexpected(
        Fault{"invalid value: " + unexpected(value) + ", expected u64", n.at});
  }
  return tl::make_unexpected(invalid_type(value, "u64"));
}

Decoded<std::optional<std::string>> optional_text(Value value) {
  if (value.is_null()) return std::optional<std::string>();
  auto t = text(value);
  if (!t) return tl::make_unexpected(std::move(t).error());
  return std::optional<std::string>(std::move(*t));
}

Decoded<std::vector<std::string>> text_list(Value value) {
  return list<std::string>(value, [](Value e) { return text(e); });
}

}  // namespace meetings::strict_json
