// The language coach's records: the graded analysis and the per-day point of the coach history,
// with their JSON forms (compact, keys in declared order, every key written) and their strict
// readers (unknown keys skipped; missing optional keys take their defaults).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/jsonio.h"
#include "insights/fillers.h"

namespace insights::language {

struct ScoreBreakdown {
  std::uint32_t vocabulary = 0;
  std::uint32_t grammar = 0;
  std::uint32_t fluency = 0;
  std::uint32_t fillers = 0;  // higher means fewer fillers
  std::uint32_t variety = 0;  // variety of sentence structure
  friend bool operator==(const ScoreBreakdown&, const ScoreBreakdown&) = default;
};

struct WeakPhrase {
  std::string phrase;
  std::string better;
  friend bool operator==(const WeakPhrase&, const WeakPhrase&) = default;
};

struct VocabSuggestion {
  std::string word;
  std::string part_of_speech;
  std::string definition;
  std::string example;
  std::string why;
  friend bool operator==(const VocabSuggestion&, const VocabSuggestion&) = default;
};

// One graded analysis. The first seven fields are required when reading; grades are stored as
// they came, without a range check.
struct LanguageAnalysis {
  std::uint32_t score = 0;
  ScoreBreakdown breakdown;
  std::string summary;
  std::vector<WordCount> top_filler_words;
  std::vector<WeakPhrase> weak_phrases;
  std::vector<std::string> actionable_advice;
  std::string encouragement;
  std::uint64_t transcript_count = 0;
  std::int64_t generated_at_unix = 0;
  std::vector<VocabSuggestion> vocabulary_suggestions;
  std::uint64_t corpus_word_count = 0;
  std::vector<WordCount> filler_counts;
  friend bool operator==(const LanguageAnalysis&, const LanguageAnalysis&) = default;
};

// One point of the coach history: at most one per local date.
struct HistoryPoint {
  std::uint32_t score = 0;
  std::string date_str;  // "%Y-%m-%d" of the day the analysis was saved
  std::int64_t generated_at_unix = 0;
  std::vector<WordCount> top_filler_words;
  std::uint64_t corpus_word_count = 0;
  std::vector<WordCount> filler_counts;
  friend bool operator==(const HistoryPoint&, const HistoryPoint&) = default;
};

// The day's point of an analysis.
HistoryPoint point_of(const LanguageAnalysis& analysis, std::string date);

jsonio::Ordered to_json(const LanguageAnalysis& analysis);
jsonio::Ordered to_json(const HistoryPoint& point);
jsonio::Ordered to_json(const std::vector<HistoryPoint>& points);

// Decoding a value that is already parsed.
tl::expected<LanguageAnalysis, std::string> analysis_from_json(const jsonio::Ordered& value);
tl::expected<std::vector<HistoryPoint>, std::string> history_from_json(
    const jsonio::Ordered& value);

// Parsing whole texts: one JSON value with nothing but white space around it, no key given
// twice. The error is the JSON reader's message.
tl::expected<LanguageAnalysis, std::string> parse_analysis(std::string_view text);
tl::expected<std::vector<HistoryPoint>, std::string> parse_history(std::string_view text);

}  // namespace insights::language
