/*
 * Turns JSON text into a flat vector of nodes and decodes values from it. The parser drives
 * Builder with events; Builder appends a node for each value, links siblings by index and keeps a
 * stack of the open containers, while a shared byte counter gives the nodes their offsets. The
 * first problem becomes the document's fault and ends the parse with a partial tree, so the fault
 * has to be checked before the values are used. The decoders then take one Value and return its
 * content or a fault placed at that node.
 */
#include "core/json_tree.h"

#include <algorithm>
#include <unordered_set>

#include "core/json_sax.h"
#include "core/jsonio.h"

namespace jsonio::tree {
namespace {

// From this many keys on, repeats are found through a hash set instead of a scan.
constexpr std::size_t kScanLimit = 16;

}  // namespace

// Builds the tree from nlohmann's SAX events; `consumed` says how far the lexer is.
class Builder {
 public:
  using string_t = Ordered::string_t;
  using binary_t = Ordered::binary_t;

  Builder(std::string_view text, const std::size_t& consumed, Document& doc)
      : text_(text), consumed_(consumed), doc_(doc) {}

  bool null() { return scalar(Node{}); }
  bool boolean(bool b) {
    Node n;
    n.kind = Kind::Bool;
    n.boolean = b;
    return scalar(n);
  }
  // nlohmann calls this for whole numbers written with a minus sign and number_unsigned for the
  // others; one too large for 64 bits arrives as a float.
  bool number_integer(std::int64_t v) {
    Node n;
    n.kind = Kind::Signed;
    n.signed_value = v;
    return number(n);
  }
  bool number_unsigned(std::uint64_t v) {
    Node n;
    n.kind = Kind::Unsigned;
    n.unsigned_value = v;
    return number(n);
  }
  bool number_float(double v, const string_t&) {
    Node n;
    n.kind = Kind::Float;
    n.float_value = v;
    return number(n);
  }
  bool string(string_t& s) {
    Node n;
    n.kind = Kind::String;
    // The node only views the text, so the stored string must stay in place for as long as the
    // tree is used.
    n.text = doc_.texts_.emplace_back(std::move(s));
    return scalar(n);
  }
  bool binary(binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Kind::Object); }
  bool start_array(std::size_t) { return open(Kind::Array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& k) {
    // Kept first: the set of seen keys views the kept copy, not the lexer's buffer.
    pending_key_ = doc_.texts_.emplace_back(std::move(k));
    if (repeated(stack_.back(), pending_key_)) {
      doc_.fault_ = Fault{duplicate_field(pending_key_), consumed_};
      return false;
    }
    return true;
  }

  bool parse_error(std::size_t read_total, const std::string& last_token,
                   const nlohmann::detail::exception& ex);

  bool inside(Kind kind) const { return !stack_.empty() && node(stack_.back().index).kind == kind; }

  // Just after the top-level value.
  std::size_t end() const { return end_; }

 private:
  // One open container. Index 0 can mean "no child" because the first node placed is the root,
  // which is nobody's child or sibling.
  struct Frame {
    std::uint32_t index;
    std::uint32_t last = 0;  // the latest child, 0 while there is none
    std::size_t count = 0;
    std::unordered_set<std::string_view> seen;  // filled once the object has kScanLimit keys
  };

  Node& node(std::uint32_t i) { return doc_.nodes_[i]; }
  const Node& node(std::uint32_t i) const { return doc_.nodes_[i]; }

  // Called before the key's value is placed, so count is the number of earlier keys. With up to 15
  // of them the chain is scanned; the 17th key is the first to find 16, and the set is filled from
  // the nodes before that key is tried.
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

  // Literals and strings are reported once taken.
  bool scalar(Node n) {
    n.at = consumed_;
    place(n);
    return true;
  }
  // The lexer reads one byte past a number unless the text ends there.
  bool number(Node n) {
    // In "[12,5]" the counter stands at 4 when 12 is reported, as the comma was taken too, so the
    // offset becomes 3. In a text that is just "12" nothing follows, and it stays 2.
    std::size_t end = consumed_;
    if (end > 0 && !(end == text_.size() && sax::is_number_byte(text_[end - 1]))) --end;
    n.at = end;
    place(n);
    return true;
  }

  // Hooks the node in as the latest child of the innermost container. The links are written before
  // the push, so the index is the position the node is about to get; parent.last spares a walk
  // along the siblings.
  std::uint32_t place(Node n) {
    const auto index = static_cast<std::uint32_t>(doc_.nodes_.size());
    if (stack_.empty()) {
      // For a container this is provisional: close overwrites it with the offset after the last
      // bracket.
      end_ = n.at;
    } else {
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

  // The lexer has taken the bracket.
  bool open(Kind kind) {
    const std::size_t bracket = consumed_ == 0 ? 0 : consumed_ - 1;
    if (stack_.size() >= kMaxDepth) {
      doc_.fault_ = Fault{"recursion limit exceeded", consumed_};
      return false;
    }
    Node n;
    n.kind = kind;
    n.at = bracket;
    // place runs while the stack still ends at the parent; pushing the frame first would make the
    // container its own child.
    stack_.push_back(Frame{place(n), 0, 0, {}});
    return true;
  }

  bool close() {
    node(stack_.back().index).end = consumed_;
    stack_.pop_back();
    if (stack_.empty()) end_ = consumed_;
    return true;
  }

  std::string_view text_;
  const std::size_t& consumed_;
  Document& doc_;
  std::vector<Frame> stack_;
  std::string_view pending_key_;  // the key whose value comes next
  std::size_t end_ = 0;
};

namespace {

// The last byte before `offset` that is not white space, or '\0'.
char previous_token(std::string_view text, std::size_t offset) {
  while (offset > 0 && sax::is_ws(text[offset - 1])) --offset;
  return offset == 0 ? '\0' : text[offset - 1];
}

// Whether the letters just before `offset` begin one of the literals true, false, null.
bool inside_literal(std::string_view text, std::size_t offset) {
  // For "trux" the lexer stops at the x, offset 3; the run before it is "tru", which begins
  // "true", so the answer is yes. In "[x" no letters precede the x, and it is no.
  std::size_t start = offset;
  while (start > 0 && text[start - 1] >= 'a' && text[start - 1] <= 'z') --start;
  if (start == offset) return false;
  const auto run = text.substr(start, offset - start);
  for (std::string_view word : {"true", "false", "null"}) {
    if (word.starts_with(run)) return true;
  }
  return false;
}

// The fault at the end of the text: what was left open.
Fault eof_fault(std::string_view text, bool in_string, bool in_object, bool in_array) {
  const std::size_t size = text.size();
  // An open string goes first, since its last byte may be a comma that says nothing about
  // structure. After that, "[1," lacks a value, while "[1" leaves the list open.
  if (in_string) return {"EOF while parsing a string", size};
  const char prev = previous_token(text, size);
  if (prev == ',' || prev == ':' || prev == '\0') return {"EOF while parsing a value", size};
  if (in_object) return {"EOF while parsing an object", size};
  if (in_array) return {"EOF while parsing a list", size};
  return {"EOF while parsing a value", size};
}

// The fault at byte `at`, which a streaming reader stops on; `what` is the lexer's complaint.
Fault byte_fault(std::string_view text, std::size_t at, std::string_view what) {
  auto has = [&](std::string_view s) { return what.find(s) != std::string_view::npos; };
  const std::size_t offset = at + 1;
  const char c = text[at];
  const bool after_comma = (c == '}' || c == ']') && previous_token(text, at) == ',';
  // The order of these tests matters. The message also names the context, so a bad escape inside a
  // key mentions both, and the lexer's own complaint has to win. "while parsing object" also
  // begins the separator and key messages, so it comes after them.
  if (has("control character")) {
    return {"control character (\\u0000-\\u001F) found while parsing a string", offset};
  }
  if (has("ill-formed UTF-8")) return {"invalid unicode code point", offset};
  if (has("surrogate")) return {"lone leading surrogate in hex escape", offset};
  if (has("after backslash") || has("must be followed by 4 hex")) return {"invalid escape", offset};
  if (has("invalid number")) return {"invalid number", offset};
  if (has("object separator")) return {"expected `:`", offset};
  // Ahead of the key test: in {"a":1,} the parser wants a key at the closing brace, index 7, and
  // this reports a trailing comma at offset 8 instead.
  if (after_comma) return {"trailing comma", offset};
  if (has("object key")) return {"key must be a string", offset};
  if (has("invalid literal")) {
    return {inside_literal(text, at) ? "expected ident" : "expected value", offset};
  }
  if (has("while parsing object")) return {"expected `,` or `}`", offset};
  if (has("while parsing array")) return {"expected `,` or `]`", offset};
  return {"expected value", offset};
}

}  // namespace

// `read_total` counts the bytes the lexer took (one more once it tried to read past the end);
// a whole string or number it did not expect starts `last_token`'s length back.
bool Builder::parse_error(std::size_t read_total, const std::string& last_token,
                          const nlohmann::detail::exception& ex) {
  const std::string_view what = ex.what();
  auto has = [&](std::string_view s) { return what.find(s) != std::string_view::npos; };
  if (read_total > text_.size() || has("unexpected end of input")) {
    doc_.fault_ =
        eof_fault(text_, has("missing closing quote"), inside(Kind::Object), inside(Kind::Array));
    return false;
  }
  std::size_t at = read_total == 0 ? 0 : read_total - 1;
  if (has("unexpected string literal") || has("unexpected number literal")) {
    // For {"a" "b"} the lexer has taken 8 bytes when "b" is refused, a token of 3 with its quotes,
    // so the fault moves back to index 5, the opening quote.
    at = read_total - std::min(read_total, last_token.size());
  }
  // An empty text was already reported above as end of input, so size() - 1 cannot wrap here.
  doc_.fault_ = byte_fault(text_, std::min(at, text_.size() - 1), what);
  return false;
}

namespace {

// How a value is named in "invalid type" messages, in the words of jsonio's other readers.
std::string unexpected_value(Value v) {
  const Node& n = v.node();
  switch (n.kind) {
    case Kind::Null:
      return unexpected(Json(nullptr));
    case Kind::Bool:
      return unexpected(Json(n.boolean));
    case Kind::Signed:
      return unexpected(Json(n.signed_value));
    case Kind::Unsigned:
      return unexpected(Json(n.unsigned_value));
    case Kind::Float:
      return unexpected(Json(n.float_value));
    case Kind::String:
      return unexpected(Json(std::string(n.text)));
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
  // A starting guess of one node per 24 bytes, 104 for a text of 2400; it only saves regrowth, and
  // a denser text still fits.
  doc.nodes_.reserve(text.size() / 24 + 4);
  std::size_t consumed = 0;
  Builder builder(text, consumed, doc);
  sax::CountingIterator first(text.data(), &consumed);
  sax::CountingIterator last(text.data() + text.size(), nullptr);
  try {
    // Not strict, so the parser stops after the first value and the tail is checked below, with
    // this reader's own message and offset.
    const bool ok = Ordered::sax_parse(first, last, &builder, Ordered::input_format_t::json,
                                       /*strict=*/false);
    if (!ok || doc.fault_) return doc;
  } catch (const std::exception&) {
    if (!doc.fault_) doc.fault_ = Fault{"expected value", consumed};
    return doc;
  }
  std::size_t i = builder.end();
  while (i < text.size() && sax::is_ws(text[i])) ++i;
  if (i < text.size()) doc.fault_ = Fault{"trailing characters", i + 1};
  return doc;
}

// The builder's count goes away with its frame, so this walks the children and costs time in
// proportion to them.
std::size_t Value::child_count() const {
  std::size_t n = 0;
  each_child([&](Value) { return ++n, true; });
  return n;
}

std::string describe(std::string_view text, const Fault& fault) {
  return Error{fault.message, position_at(text, fault.offset), fault.offset}.display();
}

// The offset is just past the end of a scalar but at the opening bracket of a list or object, as
// that is what each node keeps.
Fault invalid_type(Value value, std::string_view what) {
  return {"invalid type: " + unexpected_value(value) + ", expected " + std::string(what),
          value.node().at};
}

Fault missing_field(Value object, std::string_view name) {
  return {jsonio::missing_field(name), object.node().end};
}

Decoded<std::string> text(Value value) {
  if (value.kind() != Kind::String) return tl::make_unexpected(invalid_type(value, "a string"));
  return std::string(value.node().text);
}

// A signed node can still be valid: "-0" arrives as signed 0 and is read as 0, while -1 is an
// invalid value. A number such as 1.0, or one past 64 bits, is a float and so an invalid type.
Decoded<std::uint64_t> u64(Value value) {
  const Node& n = value.node();
  if (n.kind == Kind::Unsigned) return n.unsigned_value;
  if (n.kind == Kind::Signed) {
    if (n.signed_value >= 0) return static_cast<std::uint64_t>(n.signed_value);
    return tl::make_unexpected(
        Fault{"invalid value: " + unexpected_value(value) + ", expected u64", n.at});
  }
  return tl::make_unexpected(invalid_type(value, "u64"));
}

Decoded<bool> boolean(Value value) {
  if (value.kind() != Kind::Bool) return tl::make_unexpected(invalid_type(value, "a boolean"));
  return value.node().boolean;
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

}  // namespace jsonio::tree
