/*
 * Reads JSON in two passes: a SAX walk collects the paths of keys repeated within one object, then
 * a normal parse builds the value tree. Both results travel together in the Document. Object looks
 * fields up by key and checks each path against the collected set, so a repeated key is an error
 * when that field is asked for, not at parse time. The typed readers all go through find, which is
 * where that check sits.
 */
#include "wiki/strict_json.h"

#include <vector>

namespace wiki::strict {
namespace {

// As deep as the application's readers go; a deeper reply is refused instead of exhausting memory.
constexpr std::size_t kMaxDepth = jsonio::kMaxDepth;

// Walks the SAX events only to record keys that repeat within one object.
class RepeatFinder {
 public:
  using Json = nlohmann::json;
  explicit RepeatFinder(std::set<std::string>& repeated) : repeated_(repeated) {}

  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(Json::number_integer_t) { return true; }
  bool number_unsigned(Json::number_unsigned_t) { return true; }
  bool number_float(Json::number_float_t, const Json::string_t&) { return true; }
  bool string(Json::string_t&) { return true; }
  bool binary(Json::binary_t&) { return true; }
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  // Keys are compared within their own frame, so equal names in different objects are no repeat.
  // In {"a":{"b":1,"b":2}} the key a sets child to "a", which becomes the inner frame's path; the
  // second b fails to insert and "a.b" is recorded.
  bool key(Json::string_t& k) {
    Frame& f = frames_.back();
    f.child = f.path.empty() ? k : f.path + "." + k;
    if (!f.keys.insert(k).second) repeated_.insert(f.child);
    return true;
  }
  // Ends the walk without keeping the message, because parse_document goes over the same text and
  // reports the syntax error.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }
  bool too_deep() const { return too_deep_; }

 private:
  struct Frame {
    bool object;
    std::string path;
    std::string child;  // the path of the value being read
    std::set<std::string> keys;
  };

  bool open(bool object) {
    // Tested before the push, so exactly kMaxDepth containers may be open at once and the next one
    // stops the walk. The flag tells this stop apart from one caused by a syntax error.
    if (frames_.size() == kMaxDepth) {
      too_deep_ = true;
      return false;
    }
    std::string path;
    if (!frames_.empty()) {
      Frame& parent = frames_.back();
      // Array elements carry no index: in {"p":[{"x":1},{"x":2}]} both objects have the path
      // "p[]". A repeat of x inside either one therefore marks "p[].x" for all elements.
      // element_path must spell paths the same way.
      path = parent.object ? parent.child : parent.path + "[]";
    }
    frames_.push_back(Frame{object, std::move(path), {}, {}});
    return true;
  }
  bool close() {
    frames_.pop_back();
    return true;
  }

  std::set<std::string>& repeated_;
  std::vector<Frame> frames_;
  bool too_deep_ = false;
};

}  // namespace

Read<Document> parse(std::string_view text) {
  if (!jsonio::is_valid_utf8(text)) return tl::make_unexpected(std::string(jsonio::kNotUtf8));
  Document doc;
  RepeatFinder finder(doc.repeated);
  nlohmann::json::sax_parse(text, &finder);
  // Checked before the tree is built, so text refused for its depth costs no second parse.
  if (finder.too_deep()) return tl::make_unexpected(std::string("recursion limit exceeded"));
  jsonio::Document parsed = jsonio::parse_document(text);
  if (parsed.syntax) return tl::make_unexpected(parsed.syntax->display());
  doc.value = std::move(parsed.value);
  return doc;
}

Read<Object> Object::of(const Document& doc, const jsonio::Ordered& value, std::string path,
                        std::string_view what) {
  if (!value.is_object()) return tl::make_unexpected(jsonio::invalid_type(value, what));
  return Object(doc, value, std::move(path));
}

std::string Object::key_path(std::string_view key) const {
  return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
}

std::string Object::element_path(std::string_view key) const {
  return key_path(key) + "[]";
}

// Three outcomes: an error for a repeated key, nullptr for an absent one, otherwise a pointer into
// the parsed value, which must outlive its use. A JSON null counts as present and gives a non-null
// pointer.
Read<const jsonio::Ordered*> Object::find(std::string_view key) const {
  if (doc_->repeated.contains(key_path(key))) {
    return tl::make_unexpected(jsonio::duplicate_field(key));
  }
  const auto it = value_->find(key);
  return it == value_->end() ? nullptr : &*it;
}

Read<const jsonio::Ordered*> Object::need(std::string_view key) const {
  auto v = find(key);
  if (v && *v == nullptr) return tl::make_unexpected(jsonio::missing_field(key));
  return v;
}

Read<std::string> Object::text(std::string_view key) const {
  auto v = need(key);
  if (!v) return tl::make_unexpected(v.error());
  return jsonio::as_text(**v);
}

// Absence alone gives the empty string; a key that is present, even with null, goes through
// as_text.
Read<std::string> Object::text_or_empty(std::string_view key) const {
  auto v = find(key);
  if (!v) return tl::make_unexpected(v.error());
  if (*v == nullptr) return std::string();
  return jsonio::as_text(**v);
}

Read<bool> Object::boolean_or_false(std::string_view key) const {
  auto v = find(key);
  if (!v) return tl::make_unexpected(v.error());
  if (*v == nullptr) return false;
  return jsonio::as_bool(**v);
}

Read<std::vector<std::string>> Object::texts_or_empty(std::string_view key) const {
  auto v = find(key);
  if (!v) return tl::make_unexpected(v.error());
  if (*v == nullptr) return std::vector<std::string>{};
  return jsonio::as_text_list(**v);
}

}  // namespace wiki::strict
