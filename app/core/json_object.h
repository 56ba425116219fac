// Strict reading of records that refuse a repeat only of the keys they read (the language
// model's replies): a key that the record reads may appear only once in its object (other keys
// may repeat, as they are skipped), a missing required key or a value of another type refuses the
// whole record. Messages follow the reader's usual wording ("missing field `title`", "duplicate
// field `slug`", "invalid type: null, expected a string").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/jsonio.h"

namespace jsonio::strict {

template <class T>
using Read = tl::expected<T, std::string>;

// One JSON text read by the shared reader: its value (the first value of a repeated key kept)
// and the paths of every key given twice in one object ("pages[].title").
using Document = jsonio::Document;

// The whole text as one JSON value (only white space may follow it), nested no deeper than the
// shared reader allows.
Read<Document> parse(std::string_view text);

// An object of the document at `path` ("" for the top level).
class Object {
 public:
  // `what` names the record in a type error ("struct PlanResponse").
  static Read<Object> of(const Document& doc, const jsonio::Ordered& value, std::string path,
                         std::string_view what);

  // The value of `key`: null when absent; an error when given twice.
  Read<const jsonio::Ordered*> find(std::string_view key) const;
  // The value of a required key: an error when absent or given twice.
  Read<const jsonio::Ordered*> need(std::string_view key) const;

  Read<std::string> text(std::string_view key) const;                         // required
  Read<std::string> text_or_empty(std::string_view key) const;                // defaulted
  Read<bool> boolean_or_false(std::string_view key) const;                    // defaulted
  Read<std::vector<std::string>> texts_or_empty(std::string_view key) const;  // defaulted

  // The path of an element of the list under `key` ("pages[]").
  std::string element_path(std::string_view key) const;
  const Document& document() const { return *doc_; }

 private:
  Object(const Document& doc, const jsonio::Ordered& value, std::string path)
      : doc_(&doc), value_(&value), path_(std::move(path)) {}
  std::string key_path(std::string_view key) const;

  const Document* doc_;
  const jsonio::Ordered* value_;
  std::string path_;
};

}  // namespace jsonio::strict
