#include "insights/records.h"

#include "core/json_fields.h"

namespace language {
namespace {

namespace read = jsonio::fields;
using Value = jsonio::Ordered;

read::Read<std::vector<WordCount>> word_counts(const Value& v) {
  return read::list(v, word_count_from_json);
}

read::Read<std::vector<std::string>> texts(const Value& v) {
  return read::list(v, read::text);
}

read::Read<ScoreBreakdown> breakdown_from_json(const Value& v) {
  ScoreBreakdown b;
  auto r = read::Fields(v, "ScoreBreakdown")
               .required("vocabulary", b.vocabulary, read::u32)
               .required("grammar", b.grammar, read::u32)
               .required("fluency", b.fluency, read::u32)
               .required("fillers", b.fillers, read::u32)
               .required("variety", b.variety, read::u32)
               .done();
  if (!r) return tl::make_unexpected(r.error());
  return b;
}

read::Read<WeakPhrase> weak_phrase_from_json(const Value& v) {
  WeakPhrase p;
  auto r = read::Fields(v, "WeakPhrase")
               .required("phrase", p.phrase, read::text)
               .required("better", p.better, read::text)
               .done();
  if (!r) return tl::make_unexpected(r.error());
  return p;
}

read::Read<VocabSuggestion> suggestion_from_json(const Value& v) {
  VocabSuggestion s;
  auto r = read::Fields(v, "VocabSuggestion")
               .required("word", s.word, read::text)
               .required("part_of_speech", s.part_of_speech, read::text)
               .required("definition", s.definition, read::text)
               .required("example", s.example, read::text)
               .required("why", s.why, read::text)
               .done();
  if (!r) return tl::make_unexpected(r.error());
  return s;
}

read::Read<HistoryPoint> point_from_json(const Value& v) {
  HistoryPoint p;
  auto r = read::Fields(v, "HistoryPoint")
               .required("score", p.score, read::u32)
               .required("date_str", p.date_str, read::text)
               .required("generated_at_unix", p.generated_at_unix, read::i64)
               .optional("top_filler_words", p.top_filler_words, word_counts)
               .optional("corpus_word_count", p.corpus_word_count, read::u64)
               .optional("filler_counts", p.filler_counts, word_counts)
               .done();
  if (!r) return tl::make_unexpected(r.error());
  return p;
}

Value to_json(const ScoreBreakdown& b) {
  Value o = Value::object();
  o["vocabulary"] = b.vocabulary;
  o["grammar"] = b.grammar;
  o["fluency"] = b.fluency;
  o["fillers"] = b.fillers;
  o["variety"] = b.variety;
  return o;
}

Value to_json(const WeakPhrase& p) {
  Value o = Value::object();
  o["phrase"] = p.phrase;
  o["better"] = p.better;
  return o;
}

Value to_json(const VocabSuggestion& s) {
  Value o = Value::object();
  o["word"] = s.word;
  o["part_of_speech"] = s.part_of_speech;
  o["definition"] = s.definition;
  o["example"] = s.example;
  o["why"] = s.why;
  return o;
}

template <class T>
Value list_json(const std::vector<T>& items) {
  Value a = Value::array();
  for (const auto& item : items) a.push_back(to_json(item));
  return a;
}

template <class T, class F>
tl::expected<T, std::string> parse_whole(std::string_view text, F&& decode) {
  auto value = jsonio::parse_strict(text);
  if (!value) return tl::make_unexpected(value.error().display());
  return decode(*value);
}

}  // namespace

HistoryPoint point_of(const LanguageAnalysis& a, std::string date) {
  return HistoryPoint{
      a.score,        std::move(date), a.generated_at_unix, a.top_filler_words, a.corpus_word_count,
      a.filler_counts};
}

Value to_json(const LanguageAnalysis& a) {
  Value o = Value::object();
  o["score"] = a.score;
  o["breakdown"] = to_json(a.breakdown);
  o["summary"] = a.summary;
  o["top_filler_words"] = to_json(a.top_filler_words);
  o["weak_phrases"] = list_json(a.weak_phrases);
  o["actionable_advice"] = a.actionable_advice;
  o["encouragement"] = a.encouragement;
  o["transcript_count"] = a.transcript_count;
  o["generated_at_unix"] = a.generated_at_unix;
  o["vocabulary_suggestions"] = list_json(a.vocabulary_suggestions);
  o["corpus_word_count"] = a.corpus_word_count;
  o["filler_counts"] = to_json(a.filler_counts);
  return o;
}

Value to_json(const HistoryPoint& p) {
  Value o = Value::object();
  o["score"] = p.score;
  o["date_str"] = p.date_str;
  o["generated_at_unix"] = p.generated_at_unix;
  o["top_filler_words"] = to_json(p.top_filler_words);
  o["corpus_word_count"] = p.corpus_word_count;
  o["filler_counts"] = to_json(p.filler_counts);
  return o;
}

Value to_json(const std::vector<HistoryPoint>& points) {
  return list_json(points);
}

tl::expected<LanguageAnalysis, std::string> analysis_from_json(const Value& v) {
  LanguageAnalysis a;
  auto r = read::Fields(v, "LanguageAnalysis")
               .required("score", a.score, read::u32)
               .required("breakdown", a.breakdown, breakdown_from_json)
               .required("summary", a.summary, read::text)
               .required("top_filler_words", a.top_filler_words, word_counts)
               .required("weak_phrases", a.weak_phrases,
                         [](const Value& e) { return read::list(e, weak_phrase_from_json); })
               .required("actionable_advice", a.actionable_advice, texts)
               .required("encouragement", a.encouragement, read::text)
               .optional("transcript_count", a.transcript_count, read::u64)
               .optional("generated_at_unix", a.generated_at_unix, read::i64)
               .optional("vocabulary_suggestions", a.vocabulary_suggestions,
                         [](const Value& e) { return read::list(e, suggestion_from_json); })
               .optional("corpus_word_count", a.corpus_word_count, read::u64)
               .optional("filler_counts", a.filler_counts, word_counts)
               .done();
  if (!r) return tl::make_unexpected(r.error());
  return a;
}

tl::expected<std::vector<HistoryPoint>, std::string> history_from_json(const Value& v) {
  return read::list(v, point_from_json);
}

tl::expected<LanguageAnalysis, std::string> parse_analysis(std::string_view text) {
  return parse_whole<LanguageAnalysis>(text, analysis_from_json);
}

tl::expected<std::vector<HistoryPoint>, std::string> parse_history(std::string_view text) {
  return parse_whole<std::vector<HistoryPoint>>(text, history_from_json);
}

}  // namespace language
