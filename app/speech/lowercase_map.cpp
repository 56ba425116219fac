#include "speech/lowercase_map.h"

#include <algorithm>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/edits.h>
#include <unicode/stringpiece.h>

#include "core/text.h"

namespace speech::transcribe {

LowercaseMap::LowercaseMap(std::string_view source) : source_size_(source.size()) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Edits edits;
  icu::StringByteSink<std::string> sink(&lower_);
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(source.data(), source.size()), sink, &edits,
                            status);
  if (U_FAILURE(status)) {
    // Fall back to the shared helper and a one-to-one map, clamped to the source.
    lower_ = text::to_lower(source);
    source_.resize(lower_.size());
    for (std::size_t i = 0; i < lower_.size(); ++i) source_[i] = std::min(i, source.size());
    return;
  }
  source_.reserve(lower_.size());
  icu::Edits::Iterator it = edits.getFineIterator();
  while (it.next(status) && U_SUCCESS(status)) {
    const auto src = static_cast<std::size_t>(it.sourceIndex());
    const auto len = static_cast<std::size_t>(it.newLength());
    for (std::size_t k = 0; k < len; ++k) {
      if (it.hasChange()) {
        source_.push_back(src);  // fine edits: one changed character per span
        continue;
      }
      // Unchanged bytes map one to one; a continuation byte maps to its character's start.
      std::size_t at = src + k;
      while (at > src && (static_cast<unsigned char>(source[at]) & 0xC0) == 0x80) --at;
      source_.push_back(at);
    }
  }
  source_.resize(lower_.size(), source.size());
}

std::size_t LowercaseMap::source_offset(std::size_t offset) const {
  if (offset >= source_.size()) return source_size_;
  return source_[offset];
}

}  // namespace speech::transcribe
