/*
 * Maps the coach's records to JSON and back. Each record_of overload holds the field table of one
 * struct, and that table serves both writing and reading, so a key cannot differ between the two
 * directions. Nested records, such as the breakdown, have tables of their own. The parse functions
 * start from text and go through parse_whole, while the from_json functions start from a value
 * that is already parsed; both report a failure as a string.
 */
#include "insights/records.h"

#include "core/json_record.h"

namespace insights::language {

namespace tree = jsonio::tree;
using Value = jsonio::Ordered;

// The tag argument carries no data. It selects the overload for its struct, and argument-dependent
// lookup can find it through the struct's namespace, so the two belong in the same namespace. The
// order of the entries is the order of the keys in the output.
const tree::Record<ScoreBreakdown>& record_of(std::type_identity<ScoreBreakdown>) {
  static const tree::Record<ScoreBreakdown> r{
      "struct ScoreBreakdown",
      {tree::required<&ScoreBreakdown::vocabulary>("vocabulary"),
       tree::required<&ScoreBreakdown::grammar>("grammar"),
       tree::required<&ScoreBreakdown::fluency>("fluency"),
       tree::required<&ScoreBreakdown::fillers>("fillers"),
       tree::required<&ScoreBreakdown::variety>("variety")}};
  return r;
}

const tree::Record<WeakPhrase>& record_of(std::type_identity<WeakPhrase>) {
  static const tree::Record<WeakPhrase> r{"struct WeakPhrase",
                                          {tree::required<&WeakPhrase::phrase>("phrase"),
                                           tree::required<&WeakPhrase::better>("better")}};
  return r;
}

// An analysis may lack the whole suggestion list, but a suggestion that is present needs all five
// keys.
const tree::Record<VocabSuggestion>& record_of(std::type_identity<VocabSuggestion>) {
  static const tree::Record<VocabSuggestion> r{
      "struct VocabSuggestion",
      {tree::required<&VocabSuggestion::word>("word"),
       tree::required<&VocabSuggestion::part_of_speech>("part_of_speech"),
       tree::required<&VocabSuggestion::definition>("definition"),
       tree::required<&VocabSuggestion::example>("example"),
       tree::required<&VocabSuggestion::why>("why")}};
  return r;
}

// Text with only the seven required keys still decodes: the two counts and the time become 0, and
// the two optional lists stay empty. Adding a field as required would make stored text without it
// unreadable.
const tree::Record<LanguageAnalysis>& record_of(std::type_identity<LanguageAnalysis>) {
  static const tree::Record<LanguageAnalysis> r{
      "struct LanguageAnalysis",
      {tree::required<&LanguageAnalysis::score>("score"),
       tree::required<&LanguageAnalysis::breakdown>("breakdown"),
       tree::required<&LanguageAnalysis::summary>("summary"),
       tree::required<&LanguageAnalysis::top_filler_words>("top_filler_words"),
       tree::required<&LanguageAnalysis::weak_phrases>("weak_phrases"),
       tree::required<&LanguageAnalysis::actionable_advice>("actionable_advice"),
       tree::required<&LanguageAnalysis::encouragement>("encouragement"),
       tree::optional<&LanguageAnalysis::transcript_count>("transcript_count"),
       tree::optional<&LanguageAnalysis::generated_at_unix>("generated_at_unix"),
       tree::optional<&LanguageAnalysis::vocabulary_suggestions>("vocabulary_suggestions"),
       tree::optional<&LanguageAnalysis::corpus_word_count>("corpus_word_count"),
       tree::optional<&LanguageAnalysis::filler_counts>("filler_counts")}};
  return r;
}

// A point needs only its score, date and time; without the other keys it reads as one with no
// filler lists and a corpus count of 0.
const tree::Record<HistoryPoint>& record_of(std::type_identity<HistoryPoint>) {
  static const tree::Record<HistoryPoint> r{
      "struct HistoryPoint",
      {tree::required<&HistoryPoint::score>("score"),
       tree::required<&HistoryPoint::date_str>("date_str"),
       tree::required<&HistoryPoint::generated_at_unix>("generated_at_unix"),
       tree::optional<&HistoryPoint::top_filler_words>("top_filler_words"),
       tree::optional<&HistoryPoint::corpus_word_count>("corpus_word_count"),
       tree::optional<&HistoryPoint::filler_counts>("filler_counts")}};
  return r;
}

namespace {

template <class T>
tl::expected<T, std::string> parse_whole(std::string_view text) {
  // Two stages can fail, text to value and then value to T. The value is decoded only after the
  // first has succeeded, and the caller sees one error string either way.
  auto value = jsonio::parse_strict(text);
  if (!value) return tl::make_unexpected(value.error().display());
  return tree::Codec<T>::from(*value);
}

}  // namespace

// Fills the point by position, so the arguments must follow the member order of HistoryPoint. Both
// filler lists have the same type, and swapping them would still compile. The date is taken from
// the caller and not derived from generated_at_unix.
HistoryPoint point_of(const LanguageAnalysis& a, std::string date) {
  return HistoryPoint{
      a.score,        std::move(date), a.generated_at_unix, a.top_filler_words, a.corpus_word_count,
      a.filler_counts};
}

Value to_json(const LanguageAnalysis& a) {
  return tree::Codec<LanguageAnalysis>::write(a);
}

Value to_json(const HistoryPoint& p) {
  return tree::Codec<HistoryPoint>::write(p);
}

Value to_json(const std::vector<HistoryPoint>& points) {
  return tree::Codec<std::vector<HistoryPoint>>::write(points);
}

tl::expected<LanguageAnalysis, std::string> analysis_from_json(const Value& v) {
  return tree::Codec<LanguageAnalysis>::from(v);
}

// Gives the complete list or an error, never part of a list.
tl::expected<std::vector<HistoryPoint>, std::string> history_from_json(const Value& v) {
  return tree::Codec<std::vector<HistoryPoint>>::from(v);
}

tl::expected<LanguageAnalysis, std::string> parse_analysis(std::string_view text) {
  return parse_whole<LanguageAnalysis>(text);
}

tl::expected<std::vector<HistoryPoint>, std::string> parse_history(std::string_view text) {
  return parse_whole<std::vector<HistoryPoint>>(text);
}

}  // namespace insights::language
