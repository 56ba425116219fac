/*
 * Asks a language model to grade recent dictations and returns its analysis with locally counted
 * figures added. analyze runs the path: build_corpus picks and numbers the transcripts,
 * user_message and request_body wrap them, http::send posts them and analysis_from_reply unwraps
 * the answer. One CoachCorpus serves both ends, since its text goes to the model while its
 * filler_text and word sum fill the counts in the result, so those describe what was sent. No
 * state is kept between calls, and a failed step comes back as an error text.
 */
#include "insights/coach.h"

#include <algorithm>
#include <chrono>

#include "core/http.h"
#include "core/json_fields.h"
#include "core/text.h"
#include "core/timeutil.h"

namespace insights::language {
namespace {

constexpr std::string_view kModel = "llama-3.3-70b-versatile";
// Written exactly as 0.85 and 0.95: doubles that print in their shortest form.
constexpr double kTemperature = 0.85;
constexpr double kTopP = 0.95;
constexpr std::string_view kQualifier = "recent";

// clang-format off
constexpr std::string_view kPrompt = R"prompt(You are a HARSH but caring English-speaking coach. The user dictates voice transcripts and wants to improve. Your job is to grade brutally and give CONCRETE, EXECUTABLE advice.

Scoring scale (0-100, be strict):
  0-30  = beginner; frequent errors, very limited vocabulary
  31-50 = functional but rough; heavy filler use, grammar mistakes, limited variety
  51-70 = intermediate; comprehensible, recurring issues with tense, articles, or word choice
  71-85 = strong; mostly clean grammar, decent vocabulary, occasional slips
  86-100 = near-native; nuanced word choice, varied sentence structure, almost no errors

Score based ONLY on what you actually see in THESE specific transcripts. Use the FULL 0-100 range with 1-point granularity (e.g. 47, 63, 81) — DO NOT default to round numbers like 50, 55, 60, 65. Before writing the score, mentally count: filler words per 100 words, grammar errors, vocabulary diversity. The final number should be the math, not a vibe. Two different corpora MUST produce different scores. Do not flatter — a 60 should feel earned, not given. Penalize: filler words, repetitive vocabulary, simple sentences only, missing articles, wrong tenses, awkward phrasing.

CRITICAL — advice STRUCTURE. Every actionable_advice item must follow this template:
  Sentence 1 (the ACTION): a short, plain-English imperative the user can do on their next recording. <= 15 words. No quotes, no metadata.
  Sentence 2+ (the WHY/HOW): the count, the user's quoted phrase, the replacement words, the worked example.

Sentence 1 must be readable in one glance. If a user only reads the first sentence, they should know exactly what to do.

BANNED generic phrases — never write advice like:
  - "practice without filler words by pausing"  (pause and then WHAT?)
  - "use more compound sentences"  (HOW? give an example)
  - "enhance vocabulary by learning new words"  (WHICH words?)
  - "use transitional phrases"  (LIST them: however, therefore, on the other hand)
  - "record yourself and listen"  (the user is already doing that)

GOOD advice examples (match this structure exactly — short action, then detail):
  - "Replace 'like' with 'quite' or 'really' in your next recording. You used 'like' 23 times. Example: 'I think it's like good' → 'I think it's quite good'."
  - "Start sentences with 'Therefore' or 'As a result' instead of 'so'. You opened 10 sentences with 'so'. Pick one alternative per recording until it feels natural."
  - "Combine two short sentences with 'because' or 'while' on your next recording. Your sentences average 10 words. Example: 'I went to the store. It was raining' → 'I went to the store while it was raining'."
  - "Drop 'kind of' and commit to the claim. You said 'kind of' 4 times. Example: 'it's kind of useful' → 'it's useful' or 'it's somewhat useful'."

VOCABULARY SUGGESTIONS — pick 5-6 words that:
  1. Fit naturally into the TOPICS the user actually discussed (not generic English words).
  2. Can concretely replace a filler word or weak phrase they used (e.g. "elaborate" instead of pausing with "uh").
  3. Move them from intermediate to strong vocabulary — real words a confident English speaker drops naturally.
  For each word: write the example sentence to sound like THEM, using their actual topics and sentence style, not a textbook.

Note: leave "top_filler_words" as an empty array []. Filler words are counted automatically by the app, not by you.

Output JSON only, matching this exact schema:
{
  "score": <0-100 overall>,
  "breakdown": {
    "vocabulary": <0-100>,
    "grammar": <0-100>,
    "fluency": <0-100>,
    "fillers": <0-100, higher = fewer fillers>,
    "variety": <0-100, sentence-structure variety>
  },
  "summary": "<2-3 sentences, blunt honest assessment of current level>",
  "top_filler_words": [],
  "weak_phrases": [{"phrase": "<actual weak/awkward phrase the user said>", "better": "<a concrete better alternative they can use instead>"}, ...up to 5],
  "actionable_advice": ["<concrete advice per the rules above — quote the user, give the fix, show a worked example>", ...3-5 items],
  "encouragement": "<one short, realistic sentence — no empty cheerleading>",
  "vocabulary_suggestions": [
    {
      "word": "<the word>",
      "part_of_speech": "<noun | verb | adjective | adverb | phrase>",
      "definition": "<one plain-English sentence>",
      "example": "<a sentence that sounds like the user's own speech and topics>",
      "why": "<one sentence: how this word fixes a specific habit or gap you saw in their transcripts>"
    },
    ...5-6 entries
  ]
})prompt";
// clang-format on

std::size_t char_boundary_at_or_before(std::string_view s, std::size_t at) {
  // A byte of the form 10xxxxxx, which the mask tests, continues a UTF-8 character, so stepping
  // back over such bytes lands on the first byte of one and a cut there splits nothing. In the
  // bytes 61 C3 A9 with at = 2, A9 is a continuation and C3 is not, so the result is 1. An at past
  // the end gives the whole length, which also keeps s[at] in range.
  if (at >= s.size()) return s.size();
  while (at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
  return at;
}

// The frame around a text: number 3 gives "[3] ", the text and a line break. An empty text gives
// the frame's own size, 5 bytes for a one-digit number, which build_corpus takes off its budget.
std::string piece(std::uint64_t number, std::string_view text) {
  return "[" + std::to_string(number) + "] " + std::string(text) + "\n";
}

}  // namespace

// Takes qualifying entries from the front of the list until a limit is hit. It stops at the first
// one that does not fit rather than trying a shorter one behind it, so the corpus has no gaps
// except entries skipped as failed or too short.
CoachCorpus build_corpus(const std::vector<history::Entry>& entries) {
  CoachCorpus c;
  for (const auto& e : entries) {
    if (!e.is_success() || e.word_count < kMinCoachWords) continue;
    std::string sent = text::trim(e.text);
    std::uint64_t words = e.word_count;
    const std::uint64_t number = c.transcript_count + 1;
    if (c.text.size() + piece(number, sent).size() > kCoachCorpusBytes) {
      if (c.transcript_count > 0) break;
      // The newest transcript alone is longer than the budget: send as much of it as fits
      // rather than an empty corpus, and count the fillers and words of what is sent.
      const std::size_t room = kCoachCorpusBytes - piece(number, "").size();
      sent.resize(char_boundary_at_or_before(sent, room));
      words = history::word_count(sent);
    }
    c.text += piece(number, sent);
    // Kept apart from text so that the numbers in brackets do not reach the filler count. The
    // space stops the last word of one transcript from joining the first of the next.
    c.filler_text += sent;
    c.filler_text += ' ';
    c.transcript_count += 1;
    c.word_sum += words;
    // Tested after the transcript is added, and the word limit must be exceeded, not just met. If
    // the limit were 100, transcripts of 60, 40 and 30 words would all go in, since 100 does not
    // stop the loop and 130 does.
    if (c.word_sum > kCoachWordLimit || c.transcript_count == kMaxCoachTranscripts) break;
  }
  return c;
}

std::string_view coach_prompt() {
  return kPrompt;
}

// The id comes first, so two requests made at different times over the same corpus still differ in
// their text. The count named here matches the numbers in corpus.text.
std::string user_message(std::int64_t request_id, const CoachCorpus& corpus) {
  std::string m = "Request id: " + std::to_string(request_id) + "\n";
  m += "Analyze these " + std::to_string(corpus.transcript_count) + " " + std::string(kQualifier);
  m += " voice transcripts from a learner. Be harsh but specific. The score MUST reflect this "
       "specific sample \u2014 do not anchor to previous scores.";
  m += "\n\n";
  m += corpus.text;
  return m;
}

std::string request_body(std::string_view user) {
  jsonio::Ordered format = jsonio::Ordered::object();
  // This asks for a JSON object but does not say which fields. Those are laid down in kPrompt, so
  // a change to the schema there has to go together with parse_analysis, which reads the answer.
  format["type"] = "json_object";
  jsonio::Ordered messages = jsonio::Ordered::array();
  for (const auto& [role, content] :
       {std::pair{"system", coach_prompt()}, std::pair{"user", user}}) {
    jsonio::Ordered m = jsonio::Ordered::object();
    m["role"] = role;
    m["content"] = std::string(content);
    messages.push_back(std::move(m));
  }
  jsonio::Ordered body = jsonio::Ordered::object();
  body["model"] = kModel;
  body["temperature"] = kTemperature;
  body["top_p"] = kTopP;
  body["response_format"] = std::move(format);
  body["messages"] = std::move(messages);
  return jsonio::dump_compact(body);
}

std::int64_t request_id_now() {
  using namespace std::chrono;
  // The system clock counts 64-bit nanoseconds on this platform; a clock before 1970 gives 0.
  const std::int64_t ns =
      duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  return ns < 0 ? 0 : ns;
}

// Unwraps two layers of JSON: the body is one document, and the content string inside it is a
// second one that parse_analysis reads. Figures from corpus are then put over the model's answer.
// The error wording differs by layer, so a caller can tell a bad body from a bad analysis.
tl::expected<LanguageAnalysis, std::string> analysis_from_reply(std::string_view body,
                                                                const CoachCorpus& corpus) {
  constexpr std::string_view kDecoding = "error decoding response body: ";
  auto reply = jsonio::parse_strict(body);
  if (!reply) return tl::make_unexpected(std::string(kDecoding) + reply.error().display());
  // The reply's shape: {"choices": [{"message": {"content": "..."}}]}, other keys skipped.
  namespace read = jsonio::fields;
  // The readers are built from the inside out: choices uses choice_content, which uses
  // message_content, and an inner error is handed up until it reaches shape.
  auto message_content = [](const read::Value& v) -> read::Read<std::string> {
    std::string text;
    auto r = read::Fields(v, "ResponseMessage").required("content", text, read::text).done();
    if (!r) return tl::make_unexpected(r.error());
    return text;
  };
  auto choice_content = [&](const read::Value& v) -> read::Read<std::string> {
    std::string text;
    auto r = read::Fields(v, "Choice").required("message", text, message_content).done();
    if (!r) return tl::make_unexpected(r.error());
    return text;
  };
  std::vector<std::string> contents;
  auto shape = read::Fields(*reply, "ChatResponse")
                   .required("choices", contents,
                             [&](const read::Value& v) { return read::list(v, choice_content); })
                   .done();
  if (!shape) return tl::make_unexpected(std::string(kDecoding) + shape.error());
  // An empty list has no front(), so it is tested first. Only the first choice is used.
  if (contents.empty() || contents.front().empty())
    return tl::make_unexpected(std::string("empty response from analysis API"));

  const std::string& content = contents.front();
  auto analysis = parse_analysis(content);
  if (!analysis) {
    return tl::make_unexpected("failed to parse analysis JSON: " + analysis.error() +
                               " \u2014 body: " + content);
  }
  const auto fillers = count_fillers(corpus.filler_text);
  // Replaces whatever the model put there. The min keeps the end in range when there are fewer
  // than kTopFillers, and since the first ones are taken, the order that count_fillers returns
  // decides which they are.
  analysis->top_filler_words.assign(
      fillers.begin(),
      fillers.begin() + static_cast<std::ptrdiff_t>(std::min(fillers.size(), kTopFillers)));
  analysis->filler_counts = fillers;
  analysis->transcript_count = corpus.transcript_count;
  analysis->corpus_word_count = corpus.word_sum;
  // Milliseconds to whole seconds: 1700000000999 becomes 1700000000.
  analysis->generated_at_unix = timeutil::now_unix_ms() / 1000;
  return std::move(*analysis);
}

tl::expected<LanguageAnalysis, std::string> analyze(const std::vector<history::Entry>& entries,
                                                    std::string_view token,
                                                    std::string_view base_url) {
  const CoachCorpus corpus = build_corpus(entries);
  // Ends before a request is built, so an empty corpus costs no call. It is empty when no entry is
  // a success with at least kMinCoachWords words.
  if (corpus.transcript_count == 0) {
    return tl::make_unexpected(
        std::string("not enough transcripts to analyze yet \u2014 record a few first"));
  }
  http::Request request;
  request.method = "POST";
  // base_url is expected without a slash at its end, or the path would start with two.
  request.url = std::string(base_url) + "/v1/coach";
  request.timeout = kCoachTimeout;
  request.headers.push_back({"Authorization", "Bearer " + std::string(token), true});
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = request_body(user_message(request_id_now(), corpus));

  const http::Result sent = http::send(request);
  if (!sent.ok()) return tl::make_unexpected(sent.error ? sent.error->message : "no response");
  const http::Response& response = *sent.response;
  // A status outside 200 to 299 is an error, so 302 and 429 both end here, and the server's body
  // goes into the text to show its reason.
  if (response.status < 200 || response.status > 299) {
    return tl::make_unexpected("language analysis API " + http::status_text(response.status) +
                               ": " + response.body);
  }
  return analysis_from_reply(response.body, corpus);
}

}  // namespace insights::language
