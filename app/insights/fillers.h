// Filler words ("um", "like", "you know" ...): the fixed table of 21 fillers, counting them in a
// text, and the filler timeline over the transcript history in windows of whole transcripts.
// Everything here is a pure function of its arguments.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.h"
#include "core/jsonio.h"
#include "history/history.h"

namespace insights::language {

// One counted filler: the row's label, its count and the row's tip.
struct WordCount {
  std::string word;
  std::uint32_t count = 0;
  std::string alternative;
  friend bool operator==(const WordCount&, const WordCount&) = default;
};

// One row of the filler table: a label, its lower-case forms (words of a form separated by
// single spaces) and the tip shown next to it.
struct Filler {
  std::string_view label;
  std::vector<std::string_view> forms;
  std::string_view alternative;
};

// The 21 fillers in table order, which is also the order of equal counts.
extern const std::array<Filler, 21> FILLERS;

// Counts every filler of the table in `text` (lower-cased, split into letter-and-digit tokens;
// multi-word forms may overlap); only fillers that occur, highest count first, ties in table
// order.
std::vector<WordCount> count_fillers(std::string_view text);

// One window of the timeline: whole transcripts holding at least the window's word count.
struct FillerWindow {
  std::size_t index = 0;        // from 1, oldest first
  std::int64_t end_unix = 0;    // Unix seconds of the transcript that closed the window
  std::string end_date;         // its local "%Y-%m-%d", "" when not representable
  std::size_t words = 0;        // sum of the stored word counts
  std::size_t transcripts = 0;  // transcripts in the window
  std::uint32_t total = 0;      // sum of the counts
  double rate = 0.0;            // total per 1000 words
  std::vector<WordCount> counts;
  friend bool operator==(const FillerWindow&, const FillerWindow&) = default;
};

// The successful, non-empty entries (any order in, oldest first by a stable sort) cut into
// consecutive windows of at least `window_words` stored words (0 counts as 1); a trailing window
// that has not filled up is dropped.
std::vector<FillerWindow> build_filler_timeline(const std::vector<history::Entry>& entries,
                                                std::size_t window_words);

// The field table of a WordCount, which the coach's records use too.
const jsonio::tree::Record<WordCount>& record_of(std::type_identity<WordCount>);

// Compact JSON forms, keys in declared order.
jsonio::Ordered to_json(const WordCount& count);
jsonio::Ordered to_json(const std::vector<WordCount>& counts);
jsonio::Ordered to_json(const FillerWindow& window);
jsonio::Ordered to_json(const std::vector<FillerWindow>& windows);

// Reading a WordCount back: "word" and "count" required, "alternative" may be absent (""), other
// keys skipped. The message names what was wrong.
tl::expected<WordCount, std::string> word_count_from_json(const jsonio::Ordered& value);

}  // namespace insights::language
