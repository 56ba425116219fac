/*
 * Parses a text once, then answers lookups of single keys on its objects, with each failure
 * returned as a message. An Object is a light view that keeps pointers to the document and to the
 * value, so both must outlive it. The typed readers all go through find, which catches repeats,
 * and add only the rule for an absent key.
 */
#include "core/json_object.h"

namespace jsonio::strict {
Read<Document> parse(std::string_view text) {
  if (!jsonio::is_valid_utf8(text)) return tl::make_unexpected(std::string(jsonio::kNotUtf8));
  jsonio::Document doc = jsonio::parse_document(text);
  if (doc.syntax) return tl::make_unexpected(doc.syntax->display());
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

Read<const jsonio::Ordered*> Object::find(std::string_view key) const {
  // Tested before the lookup, since the tree keeps the first of two values and would hide the
  // repeat. Elements of one list share a path such as "pages[].title", so a repeat in one element
  // refuses that key in all of them.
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

Read<std::string> Object::text_or_empty(std::string_view key) const {
  auto v = find(key);
  if (!v) return tl::make_unexpected(v.error());
  // Only an absent key takes the default; a JSON null arrives as a non-null pointer and is refused
  // as a wrong type.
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

}  // namespace jsonio::strict
