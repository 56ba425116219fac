/*
 * Turns JSON text into ordered values with positioned errors, and turns values back into text.
 * parse_document runs the library's SAX parser over an iterator that counts the bytes it hands
 * out; a Builder receives the events and reads that shared counter to place values, note member
 * ranges and record syntax errors and repeated keys. parse_strict and parse_value differ in
 * whether a repeated key is an error. The other functions mostly work on finished values:
 * templates shared by the sorted and the ordered value type, behind pairs of plain overloads, word
 * type errors, decode simple values and write them out.
 */
#include "core/jsonio.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>

#include "core/json_sax.h"

namespace jsonio {
namespace {

using sax::CountingIterator;
using sax::is_number_byte;
using sax::is_ws;

// Picks the wording by searching the library's exception text, so the order of the tests matters
// and reworded library messages would change the result. Faults inside a string come before the
// general end-of-input tests: an escape cut short by the end of the text is still "invalid
// escape".
std::string syntax_message(std::string_view text, std::size_t offset, bool at_eof,
                           const std::string& what, const std::string& last_token) {
  auto has = [&](std::string_view s) { return what.find(s) != std::string::npos; };
  at_eof = at_eof || has("unexpected end of input");
  if (has("missing closing quote") && at_eof) return "EOF while parsing a string";
  if (has("control character"))
    return "control character (\\u0000-\\u001F) found while parsing a string";
  if (has("ill-formed UTF-8")) return "invalid unicode code point";
  if (has("surrogate")) return "lone leading surrogate in hex escape";
  if (has("after backslash") || has("must be followed by 4 hex")) return "invalid escape";
  if (at_eof) {
    if (has("while parsing object")) return "EOF while parsing an object";
    if (has("while parsing array")) return "EOF while parsing a list";
    return "EOF while parsing a value";
  }
  if (has("invalid number")) return "invalid number";
  if (has("invalid literal")) {
    // The first letter decides: `[tru]` starts like a literal and gives "expected ident", `[xyz]`
    // gives "expected value".
    const char c = last_token.empty() ? '\0' : last_token.front();
    return (c == 't' || c == 'f' || c == 'n') ? "expected ident" : "expected value";
  }
  if (has("object separator")) return "expected `:`";
  // A closing bracket right after a comma.
  if (!last_token.empty() && (last_token.back() == '}' || last_token.back() == ']')) {
    // offset counts the bracket as read, so the bracket is at offset - 1. In `[1, ]` offset is 5:
    // i starts at 4, steps back over the space to 3, and text[2] is the comma.
    std::size_t i = offset == 0 ? 0 : offset - 1;
    while (i > 0 && is_ws(text[i - 1])) --i;
    if (i > 0 && text[i - 1] == ',') return "trailing comma";
  }
  // The library's "while parsing object key" also contains "while parsing object", so this test
  // must come first.
  if (has("object key")) return "key must be a string";
  if (has("while parsing object")) return "expected `,` or `}`";
  if (has("while parsing array")) return "expected `,` or `]`";
  return "expected value";
}

Error make_error(std::string_view text, std::string message, std::size_t offset) {
  return Error{std::move(message), position_at(text, offset), offset};
}

// Builds the ordered tree from SAX events and records positions and repeated keys.
class Builder {
 public:
  using string_t = Ordered::string_t;
  using binary_t = Ordered::binary_t;

  // Keeps a reference to the counter, not its value: the iterator advances it between events, so
  // the counter and the document must outlive the builder.
  Builder(std::string_view text, const std::size_t& consumed, Document& doc)
      : text_(text), consumed_(consumed), doc_(doc) {}

  // null, booleans and strings end at the last byte the lexer has read, so the counter serves as
  // both the error offset and the end.
  bool null() { return put(Ordered(nullptr), consumed_, consumed_); }
  bool boolean(bool b) { return put(Ordered(b), consumed_, consumed_); }
  bool number_integer(std::int64_t v) { return put_number(Ordered(v)); }
  bool number_unsigned(std::uint64_t v) { return put_number(Ordered(v)); }
  bool number_float(double v, const string_t&) { return put_number(Ordered(v)); }
  bool string(string_t& s) { return put(Ordered(std::move(s)), consumed_, consumed_); }
  // JSON text has no binary values; returning false from an event stops the parse.
  bool binary(binary_t&) { return false; }

  bool start_object(std::size_t) { return open(Ordered::object()); }
  bool start_array(std::size_t) { return open(Ordered::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // Runs before the key's value arrives, so the repeat must be detected here, while the object
  // holds only earlier members; place then reads the flag. In `{"a":1,"a":2}` the second `a` is
  // flagged and 2 is dropped. Only the first repeat becomes the error, but the path of each one is
  // recorded.
  bool key(string_t& k) {
    Frame& f = stack_.back();
    f.key = k;
    f.repeated = f.node->contains(k);
    if (f.repeated) {
      if (!doc_.duplicate) doc_.duplicate = make_error(text_, duplicate_field(k), consumed_);
      doc_.repeated.insert(key_path(k));
    }
    return true;
  }

  bool parse_error(std::size_t read_total, const std::string& last_token,
                   const nlohmann::detail::exception& ex) {
    // The lexer counts its attempt to read past the end.
    const bool at_eof = read_total > text_.size();
    // An error at the end of input is placed just after the last byte, never beyond it.
    const std::size_t offset = std::min(consumed_, text_.size());
    doc_.syntax =
        make_error(text_, syntax_message(text_, offset, at_eof, ex.what(), last_token), offset);
    return false;
  }

 private:
  // One container that is still open. node stays valid because only the innermost container grows:
  // a parent gains its next element, which may move the earlier ones, only after this frame is
  // popped.
  struct Frame {
    Ordered* node;
    std::string key;
    bool repeated = false;
  };

  // The path of `key` in the innermost object: the keys of the enclosing objects joined by ".",
  // "[]" for each enclosing list. Worked out only for a repeated key.
  std::string key_path(const string_t& key) const {
    std::string path;
    // The innermost frame is left out, since `key` itself stands for it. In
    // `{"pages":[{"title":1,"title":2}]}` the outer object gives "pages", the list adds "[]", and
    // the result is "pages[].title".
    for (std::size_t i = 0; i + 1 < stack_.size(); ++i) {
      if (stack_[i].node->is_object()) {
        if (!path.empty()) path += '.';
        path += stack_[i].key;
      } else {
        path += "[]";
      }
    }
    if (!path.empty()) path += '.';
    return path + key;
  }

  bool put_number(Ordered v) {
    // The lexer reads one byte past a number unless the text ends there.
    std::size_t end = consumed_;
    // In `12,` the counter is 3 once the comma is read, so the number ends at 2. When `12` is the
    // whole text the counter is 2 and the last byte is a digit, so nothing is taken off. In `12 `
    // the counter also equals the size, but the space shows that one byte too many was read.
    if (end > 0 && !(end == text_.size() && is_number_byte(text_[end - 1]))) --end;
    return put(std::move(v), end, end);
  }

  // Places a value in its parent; returns the slot (null for a repeated key, whose value is
  // parsed but dropped).
  Ordered* place(Ordered v, std::size_t error_offset, std::size_t end_offset) {
    // With no open container this is the top-level value. The end stored for a container is
    // provisional until close overwrites it.
    if (stack_.empty()) {
      doc_.value = std::move(v);
      doc_.end = end_offset;
      return &doc_.value;
    }
    Frame& f = stack_.back();
    Ordered* slot = nullptr;
    std::optional<std::size_t> item;
    if (f.node->is_object()) {
      if (!f.repeated) {
        // An ordered object appends, so its size before the insertion is the new member's index.
        item = f.node->size();
        slot = &(*f.node)[f.key];
        *slot = std::move(v);
      } else {
        // A dropped container still needs a home, as its children will be placed into it. Each
        // gets its own allocation, so the address held by an open frame survives when scratch_
        // grows for a repeat nested inside.
        scratch_.push_back(std::make_unique<Ordered>(std::move(v)));
        slot = scratch_.back().get();
      }
    } else {
      item = f.node->size();
      f.node->push_back(std::move(v));
      slot = &f.node->back();
    }
    // One open frame means the parent is the top-level container. A repeated key is listed too,
    // but without an item.
    if (stack_.size() == 1) {
      doc_.members.push_back(
          Member{f.node->is_object() ? f.key : std::string(), item, error_offset, end_offset});
    }
    return slot;
  }

  bool put(Ordered v, std::size_t error_offset, std::size_t end_offset) {
    place(std::move(v), error_offset, end_offset);
    return true;
  }

  bool open(Ordered container) {
    const std::size_t bracket = consumed_ == 0 ? 0 : consumed_ - 1;
    const std::size_t depth = stack_.size();
    // depth counts the containers already open, so the 128th level is accepted and the 129th
    // refused.
    if (depth >= kMaxDepth) {
      // Stops the parse here: nothing deeper is ever built.
      doc_.syntax = make_error(text_, "recursion limit exceeded", consumed_);
      return false;
    }
    // A complaint about a container points at its opening bracket. The end starts out equal to it,
    // which lets container_text recognise a container that was never closed.
    Ordered* slot = place(std::move(container), bracket, bracket);
    stack_.push_back(Frame{slot, {}, false});
    // When the parent is the top-level container, place has just appended this one to members; its
    // index is kept so that close can fill in the end. SIZE_MAX marks other containers.
    member_open_.push_back(depth == 1 ? doc_.members.size() - 1 : SIZE_MAX);
    return true;
  }

  bool close() {
    // open pushes both stacks together, so they must be popped together, or ends would be written
    // to the wrong member.
    const std::size_t m = member_open_.back();
    member_open_.pop_back();
    stack_.pop_back();
    if (m != SIZE_MAX) doc_.members[m].end_offset = consumed_;
    if (stack_.empty()) doc_.end = consumed_;
    return true;
  }

  std::string_view text_;
  const std::size_t& consumed_;
  Document& doc_;
  std::vector<Frame> stack_;
  std::vector<std::size_t> member_open_;
  std::vector<std::unique_ptr<Ordered>> scratch_;
};

// Rust's Debug form of a string: quoted, with \" \\ \n \r \t \0 and \u{..} for other controls.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

// A float as Rust displays it: the shortest round-trip digits, never an exponent, and ".0" for a
// whole number.
std::string float_text(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string sci(buf, r.ptr);  // "-d.ddde+XX", or "inf"/"nan"
  const auto e = sci.find('e');
  if (e == std::string::npos) return sci;
  const bool negative = sci.front() == '-';
  std::string digits;
  for (char c : sci.substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
    if (c != '.') digits += c;
  }
  // The shortest digits, placed without an exponent (1e19 is 10000000000000000000.0).
  const long point = std::strtol(sci.c_str() + e + 1, nullptr, 10) + 1;
  std::string out = negative ? "-" : "";
  // point is the number of digits before the decimal point. 1e-07 gives digits "1" and point -6,
  // so six zeros follow "0."; 100 gives "1" and 3, so two zeros and ".0" are added; 1.5 gives "15"
  // and 1, so the digits are split.
  if (point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
  } else {
    out += digits.substr(0, point) + "." + digits.substr(point);
  }
  return out;
}

template <class J>
std::string unexpected_impl(const J& v) {
  using T = typename J::value_t;
  switch (v.type()) {
    case T::null:
      return "null";
    case T::boolean:
      return std::string("boolean `") + (v.template get<bool>() ? "true" : "false") + "`";
    case T::number_integer:
      return "integer `" + std::to_string(v.template get<std::int64_t>()) + "`";
    case T::number_unsigned:
      return "integer `" + std::to_string(v.template get<std::uint64_t>()) + "`";
    case T::number_float:
      return "floating point `" + float_text(v.template get<double>()) + "`";
    case T::string:
      return "string " + debug_quoted(v.template get_ref<const std::string&>());
    case T::array:
      return "sequence";
    case T::object:
      return "map";
    case T::binary:
      return "byte array";
    case T::discarded:
      break;
  }
  return "unit value";
}

template <class J>
Decoded<std::string> as_text_impl(const J& v) {
  if (v.is_string()) return v.template get<std::string>();
  return tl::make_unexpected(invalid_type(v, "a string"));
}

template <class J>
Decoded<bool> as_bool_impl(const J& v) {
  if (v.is_boolean()) return v.template get<bool>();
  return tl::make_unexpected(invalid_type(v, "a boolean"));
}

template <class J>
Decoded<std::uint64_t> as_unsigned_impl(const J& v, std::string_view expected) {
  // The parser stores non-negative whole numbers as unsigned; the signed branch serves negatives
  // and values built in code from signed integers. It must come second, because is_number_integer
  // is true for unsigned values as well.
  if (v.is_number_unsigned()) return v.template get<std::uint64_t>();
  if (v.is_number_integer()) {
    const auto i = v.template get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
    return tl::make_unexpected("invalid value: " + unexpected(v) + ", expected " +
                               std::string(expected));
  }
  // A float is refused even when it is whole: `5.0` gives "invalid type: floating point `5.0`,
  // expected u64".
  return tl::make_unexpected(invalid_type(v, expected));
}

template <class J>
Decoded<std::vector<std::string>> as_text_list_impl(const J& v) {
  if (!v.is_array()) return tl::make_unexpected(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    auto s = as_text_impl(e);
    // One bad element, null included, refuses the whole list, and the message describes that
    // element rather than the list.
    if (!s) return tl::make_unexpected(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

template <class J>
Decoded<std::optional<std::string>> as_optional_text_impl(const J& v) {
  // The explicit empty optional is a success that holds nothing, distinct from an error.
  if (v.is_null()) return std::optional<std::string>();
  auto s = as_text_impl(v);
  if (!s) return tl::make_unexpected(s.error());
  return std::optional<std::string>(std::move(*s));
}

template <class J>
Decoded<std::optional<bool>> as_optional_bool_impl(const J& v) {
  if (v.is_null()) return std::optional<bool>();
  auto b = as_bool_impl(v);
  if (!b) return tl::make_unexpected(b.error());
  return std::optional<bool>(*b);
}

template <class J>
std::string dump_impl(const J& v, int indent) {
  // The false leaves non-ASCII characters unescaped. The replace handler writes U+FFFD for
  // malformed UTF-8, where the library's default would throw.
  return v.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// Whether the library would write these bytes unchanged between quotes: valid UTF-8 with nothing
// to escape. Written without an early exit so that the compiler vectorises the scan.
bool is_plain_text(std::string_view s) {
  // Value 1 marks a byte that needs escaping, value 2 a byte outside ASCII. The UTF-8 check runs
  // only when the second is set and the first is not.
  unsigned flags = 0;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    flags |= (c < 0x20 || c == '"' || c == '\\') ? 1u : 0u;
    flags |= c >= 0x80 ? 2u : 0u;
  }
  return (flags & 1u) == 0 && ((flags & 2u) == 0 || is_valid_utf8(s));
}

template <class J>
void append_text(std::string& out, const std::string& s) {
  if (is_plain_text(s)) {
    out += '"';
    out += s;
    out += '"';
  } else {
    out += dump_impl(J(s), -1);
  }
}

// The compact form, byte for byte the library's: long texts (a history holds megabytes of them)
// are copied in one piece instead of passing the library's per-byte UTF-8 decoder; anything
// that needs escaping or replacing, and every number, is still written by the library.
template <class J>
void append_compact(std::string& out, const J& v) {
  // Recurses once per nesting level. Values from the reader are bounded by kMaxDepth; nothing here
  // bounds a value built in code.
  if (v.is_object()) {
    out += '{';
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out += ',';
      first = false;
      append_text<J>(out, it.key());
      out += ':';
      append_compact(out, it.value());
    }
    out += '}';
  } else if (v.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& item : v) {
      if (!first) out += ',';
      first = false;
      append_compact(out, item);
    }
    out += ']';
  } else if (v.is_string()) {
    append_text<J>(out, v.template get_ref<const std::string&>());
  } else {
    out += dump_impl(v, -1);
  }
}

template <class J>
std::string dump_compact_impl(const J& v) {
  std::string out;
  append_compact(out, v);
  return out;
}

}  // namespace

// Scans from the start of the text, so the cost grows with the offset. With a line break at index
// 1 and offset 5, line is 2, line_start is 2 and column is 3. An offset past the end is treated as
// the end.
Position position_at(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  Position p;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++p.line;
      line_start = i + 1;
    }
  }
  p.column = offset - line_start;
  return p;
}

std::string Error::display() const {
  if (!position) return message;
  return message + " at line " + std::to_string(position->line) + " column " +
         std::to_string(position->column);
}

Document parse_document(std::string_view text) {
  Document doc;
  std::size_t consumed = 0;
  Builder builder(text, consumed, doc);
  CountingIterator first(text.data(), &consumed);
  CountingIterator last(text.data() + text.size(), nullptr);
  try {
    // With strict off the library stops after one value, and the rest is checked below. That check
    // starts from doc.end because the counter may already be one byte past a number.
    const bool ok = Ordered::sax_parse(first, last, &builder, Ordered::input_format_t::json,
                                       /*strict=*/false);
    if (ok && !doc.syntax) {
      // Anything but white space after the value.
      std::size_t i = doc.end;
      while (i < text.size() && is_ws(text[i])) ++i;
      // In `12 x` doc.end is 2, the scan stops at x on index 3, and the error gets offset 4, which
      // counts x as read.
      if (i < text.size()) doc.syntax = make_error(text, "trailing characters", i + 1);
    }
  } catch (const std::exception& e) {
    // An error the builder has already recorded is kept, as it is more specific.
    if (!doc.syntax) doc.syntax = make_error(text, "expected value", consumed);
  }
  return doc;
}

// text must be the one doc was read from, since the stored offsets index into it. The result is a
// view into text and must not outlive its bytes.
std::optional<std::string_view> container_text(const Document& doc, std::string_view text,
                                               std::string_view key) {
  if (!doc.value.is_object()) return std::nullopt;
  for (const Member& m : doc.members) {
    // Entries without an item are skipped, so a repeated key yields its first occurrence, the one
    // whose value was kept.
    if (!m.item || m.key != key) continue;
    const auto& members = doc.value.get_ref<const Ordered::object_t&>();
    const auto& value = (members.begin() + static_cast<std::ptrdiff_t>(*m.item))->second;
    if (!value.is_object() && !value.is_array()) return std::nullopt;
    // An unclosed container still has equal offsets and yields none. In `{"a":[1]}` the offsets
    // are 5 and 8, which cut out `[1]`.
    if (m.end_offset > text.size() || m.error_offset >= m.end_offset) return std::nullopt;
    return text.substr(m.error_offset, m.end_offset - m.error_offset);
  }
  return std::nullopt;
}

tl::expected<Ordered, Error> parse_strict(std::string_view text) {
  Document doc = parse_document(text);
  const Error* first = nullptr;
  if (doc.syntax) first = &*doc.syntax;
  // A tie goes to the repeated key: in `{"a":1,"a"` both faults are at offset 10, and the
  // duplicate is reported.
  if (doc.duplicate && (first == nullptr || doc.duplicate->offset <= first->offset)) {
    first = &*doc.duplicate;
  }
  if (first != nullptr) return tl::make_unexpected(*first);
  return std::move(doc.value);
}

tl::expected<Json, Error> parse_value(std::string_view text) {
  Document doc = parse_document(text);
  if (doc.syntax) return tl::make_unexpected(std::move(*doc.syntax));
  // The conversion rebuilds the value with sorted keys, so document order is lost.
  return Json(std::move(doc.value));
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint32_t cp = 0;
    // 0xC0 and 0xC1 could only begin overlong forms, and lead bytes above 0xF4 lie past U+10FFFF,
    // so they fall through to the refusal.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end is refused before its absent bytes would be read.
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Some lead bytes still allow bad values: E0 80 80 decodes to 0, an overlong form; ED A0 80 to
    // 0xD800, a surrogate; F4 90 80 80 to 0x110000, out of range. Two-byte forms need no test,
    // since the smallest, C2 80, is already 0x80.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return false;
    }
    i += len;
  }
  return true;
}

// The templates are local to this source, so callers reach them through one overload for each
// value type.
std::string unexpected(const Json& v) {
  return unexpected_impl(v);
}
std::string unexpected(const Ordered& v) {
  return unexpected_impl(v);
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + unexpected(v) + ", expected " + std::string(expected);
}
std::string invalid_type(const Ordered& v, std::string_view expected) {
  return "invalid type: " + unexpected(v) + ", expected " + std::string(expected);
}
std::string missing_field(std::string_view name) {
  return "missing field `" + std::string(name) + "`";
}
std::string duplicate_field(std::string_view name) {
  return "duplicate field `" + std::string(name) + "`";
}
std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

Decoded<std::string> as_text(const Json& v) {
  return as_text_impl(v);
}
Decoded<std::string> as_text(const Ordered& v) {
  return as_text_impl(v);
}
Decoded<bool> as_bool(const Json& v) {
  return as_bool_impl(v);
}
Decoded<bool> as_bool(const Ordered& v) {
  return as_bool_impl(v);
}
Decoded<std::uint64_t> as_unsigned(const Json& v, std::string_view e) {
  return as_unsigned_impl(v, e);
}
Decoded<std::uint64_t> as_unsigned(const Ordered& v, std::string_view e) {
  return as_unsigned_impl(v, e);
}
Decoded<std::uint64_t> as_u64(const Json& v) {
  return as_unsigned_impl(v, "u64");
}
Decoded<std::uint64_t> as_u64(const Ordered& v) {
  return as_unsigned_impl(v, "u64");
}
Decoded<std::vector<std::string>> as_text_list(const Json& v) {
  return as_text_list_impl(v);
}
Decoded<std::vector<std::string>> as_text_list(const Ordered& v) {
  return as_text_list_impl(v);
}
Decoded<std::optional<std::string>> as_optional_text(const Json& v) {
  return as_optional_text_impl(v);
}
Decoded<std::optional<std::string>> as_optional_text(const Ordered& v) {
  return as_optional_text_impl(v);
}
Decoded<std::optional<bool>> as_optional_bool(const Json& v) {
  return as_optional_bool_impl(v);
}
Decoded<std::optional<bool>> as_optional_bool(const Ordered& v) {
  return as_optional_bool_impl(v);
}

std::string dump_compact(const Json& v) {
  return dump_compact_impl(v);
}
std::string dump_compact(const Ordered& v) {
  return dump_compact_impl(v);
}
// The library writes the whole indented form, so malformed UTF-8 is replaced here as well.
std::string dump_pretty(const Json& v) {
  return dump_impl(v, 2);
}
std::string dump_pretty(const Ordered& v) {
  return dump_impl(v, 2);
}

}  // namespace jsonio
