// The vocabulary profile of the successful transcripts: size, coverage of the most frequent
// words, new words per window of counted words, top and rare words and the rank-frequency curve.
// A pure function of the history entries; nothing is stored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/jsonio.h"
#include "history/history.h"

namespace insights::vocabulary {

struct VocabWindow {
  std::size_t index = 0;      // from 1, oldest first
  std::int64_t end_unix = 0;  // Unix seconds of the transcript during which the window filled up
  std::string end_date;       // its local "%Y-%m-%d", "" when not representable
  std::size_t distinct = 0;   // different words in the window
  std::size_t fresh = 0;      // of those, the ones in no earlier window
  friend bool operator==(const VocabWindow&, const VocabWindow&) = default;
};

struct VocabWord {
  std::string word;
  std::uint32_t count = 0;
  friend bool operator==(const VocabWord&, const VocabWord&) = default;
};

struct RankPoint {
  std::size_t rank = 0;
  std::uint32_t count = 0;
  friend bool operator==(const RankPoint&, const RankPoint&) = default;
};

struct VocabProfile {
  std::size_t total_words = 0;
  std::size_t distinct_words = 0;
  std::size_t used_once = 0;
  std::size_t coverage_50 = 0;
  std::size_t coverage_80 = 0;
  std::size_t coverage_90 = 0;
  std::vector<VocabWindow> windows;
  std::size_t window_words = 0;
  std::vector<VocabWord> top_content;     // the 12 most frequent words that are no stop words
  std::vector<VocabWord> top_overall;     // the 12 most frequent words
  std::vector<std::string> rare_content;  // up to 24 recent words used once, 4+ characters
  std::vector<RankPoint> curve;           // the 150 most frequent words
  friend bool operator==(const VocabProfile&, const VocabProfile&) = default;
};

// Function words left out of the content lists (they still count everywhere else).
extern const std::array<std::string_view, 142> STOP_WORDS_EN;
extern const std::array<std::string_view, 82> STOP_WORDS_LT;

bool is_stop_word(std::string_view word);

// The profile of the successful entries with words (any order in, oldest first by a stable
// sort), in windows of `window_words` counted words (0 counts as 1).
VocabProfile build_profile(const std::vector<history::Entry>& entries, std::size_t window_words);

jsonio::Ordered to_json(const VocabProfile& profile);

}  // namespace insights::vocabulary
