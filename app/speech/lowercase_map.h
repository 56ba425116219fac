// Full Unicode lower-casing that remembers where each lower-cased byte came from, so that a
// position found in the lower-cased text can be carried back to the original.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace speech::transcribe {

class LowercaseMap {
 public:
  explicit LowercaseMap(std::string_view source);

  const std::string& text() const { return lower_; }

  // The byte offset in the source of the character whose lower-case form covers byte `offset`
  // of text(); always the start of a character. text().size() maps to the source's size.
  std::size_t source_offset(std::size_t offset) const;

 private:
  std::string lower_;
  std::vector<std::size_t> source_;  // per byte of lower_, the start of its source character
  std::size_t source_size_ = 0;
};

}  // namespace speech::transcribe
