// The coach's pieces without the backend: the corpus limits, the newest transcript cut to fit,
// the exact request body and user message, and every kind of reply.
#include <gtest/gtest.h>

#include "insights/coach.h"
#include "insights/fillers.h"

namespace {

using insights::language::build_corpus;
using insights::language::CoachCorpus;

// `words` is stored apart from `text` and need not match it, so a test can give "a b c" a count of
// 1000. With `ok` false the entry gets an error, which keeps it out of the corpus however many
// words it has.
history::Entry entry(std::string text, std::uint64_t words, bool ok = true) {
  history::Entry e;
  e.text = std::move(text);
  e.word_count = words;
  if (!ok) e.error = "failed";
  return e;
}

// Single blanks go between the words and none at the end, so `words(10)` is 49 bytes and trimming
// leaves it as it is.
std::string words(int n, std::string_view w = "word") {
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i > 0) s += ' ';
    s += w;
  }
  return s;
}

TEST(CoachPrompt, Is4591BytesOn64Lines) {
  const auto p = insights::language::coach_prompt();
  EXPECT_EQ(p.size(), 4591u);
  // The text does not end in a newline, so 63 newlines make 64 lines.
  EXPECT_EQ(std::count(p.begin(), p.end(), '\n'), 63);
  EXPECT_TRUE(p.starts_with("You are a HARSH but caring English-speaking coach."));
  EXPECT_TRUE(p.ends_with("  ]\n}"));
}

// The input is already newest first. The two-word entry and the failed one take no number, so the
// third entry becomes [1]. Two words are too few to qualify and three are enough, as the last
// check and the other kept entries show.
TEST(CoachCorpus, QualifyingEntriesNewestFirst_NumberedFromOne) {
  const auto c = build_corpus({entry("  two words\n", 2), entry("lost one two three", 4, false),
                               entry("  Um, so like this.  \n", 4), entry("older one here", 3)});
  EXPECT_EQ(c.text, "[1] Um, so like this.\n[2] older one here\n");
  // The filler text holds the same trimmed transcripts without their numbers, each followed by one
  // blank, so the last word of one does not run into the first of the next.
  EXPECT_EQ(c.filler_text, "Um, so like this. older one here ");
  EXPECT_EQ(c.transcript_count, 2u);
  EXPECT_EQ(c.word_sum, 7u);
  EXPECT_EQ(build_corpus({entry("a b", 2), entry("x y z", 3, false)}).transcript_count, 0u);
}

TEST(CoachCorpus, AtMost60Transcripts) {
  // Seventy entries of ten words stay far below the other two limits: the 60 kept pieces come to
  // 600 words and about 3,300 bytes. The count alone ends this corpus.
  std::vector<history::Entry> entries(70, entry(words(10), 10));
  const auto c = build_corpus(entries);
  EXPECT_EQ(c.transcript_count, 60u);
  EXPECT_EQ(c.word_sum, 600u);
  EXPECT_NE(c.text.find("[60] "), std::string::npos);
  EXPECT_EQ(c.text.find("[61] "), std::string::npos);
}

TEST(CoachCorpus, EndsAfterTheEntryThatPasses1999Words) {
  // The stored counts decide here, not the three words in each text. The sum is tested after an
  // entry is added: 1000 goes on, 2000 stops, and the third entry is left out.
  auto c = build_corpus({entry("a b c", 1000), entry("d e f", 1000), entry("g h i", 1000)});
  EXPECT_EQ(c.transcript_count, 2u);
  EXPECT_EQ(c.word_sum, 2000u);
  // 1,999 words do not end it; the next qualifying entry does.
  c = build_corpus({entry("a b c", 1999), entry("d", 1), entry("d e f", 3), entry("g h i", 5)});
  EXPECT_EQ(c.transcript_count, 2u);
  // 1999 + 3 = 2002. The one-word entry in between is skipped without adding to the sum, and the
  // entry of five comes after the limit has been passed.
  EXPECT_EQ(c.word_sum, 2002u);
}

TEST(CoachCorpus, ByteBudgetIsInclusive_AndAPieceThatDoesNotFitEndsIt) {
  // "[1] " + text + "\n" = 14,000 bytes exactly.
  auto c = build_corpus({entry(std::string(13995, 'a'), 3), entry("x y z", 3)});
  EXPECT_EQ(c.text.size(), 14000u);
  EXPECT_EQ(c.transcript_count, 1u);
  // A second piece that would reach 14,001 bytes is left out, and so is every later one.
  c = build_corpus({entry(std::string(7000, 'a'), 3), entry(std::string(6991, 'b'), 3),
                    entry("short one here", 3)});
  // The first piece takes 4 + 7000 + 1 = 7005 bytes and the second would add 6996, which makes
  // 14,001. The short third piece would still fit, but the search for pieces stops at the first
  // that does not.
  EXPECT_EQ(c.transcript_count, 1u);
  EXPECT_EQ(c.text.size(), 7005u);
}

TEST(CoachCorpus, NewestTranscriptLongerThanTheBudget_IsCutAtACharacter) {
  // 5,000 three-byte characters: 15,000 bytes of text.
  std::string dashes;
  for (int i = 0; i < 5000; ++i) dashes += "\xE2\x80\x94";
  // Number and newline take 5 of the 14,000 bytes, which leaves 13,995 for text. A first piece
  // that is too long is cut instead of dropped, since otherwise the corpus would be empty; the
  // entry after it gets no room.
  auto c = build_corpus({entry(dashes, 5000), entry("next one here", 3)});
  EXPECT_EQ(c.transcript_count, 1u);
  // "[1] " + 4,665 characters (13,995 bytes) + "\n"; the fillers and words are those sent.
  EXPECT_EQ(c.text, "[1] " + dashes.substr(0, 13995) + "\n");
  EXPECT_EQ(c.filler_text, dashes.substr(0, 13995) + " ");
  // After a cut the words are counted again from what is left. The dashes contain no blank, so
  // they make one word, not the stored 5000.
  EXPECT_EQ(c.word_sum, 1u);

  // 1,000 times "so um like word " (15,999 bytes trimmed, 4,000 stored words): 874 whole rounds
  // and "so um like " fit.
  std::string rounds;
  for (int i = 0; i < 1000; ++i) rounds += "so um like word ";
  c = build_corpus({entry(rounds, 4000)});
  // A round is 16 bytes: 874 rounds take 13,984 and "so um like " the other 11. The cut text is
  // not trimmed again, so its last blank stays, and the filler text then ends in two.
  const std::string sent = rounds.substr(0, 13995);
  EXPECT_TRUE(sent.ends_with("word so um like "));
  EXPECT_EQ(c.text, "[1] " + sent + "\n");
  EXPECT_EQ(c.filler_text, sent + " ");
  EXPECT_EQ(c.word_sum, 874u * 4 + 3);
  const auto fillers = insights::language::count_fillers(c.filler_text);
  ASSERT_EQ(fillers.size(), 3u);
  // 874 whole rounds and the partial one give 875 of each filler. Counting the uncut transcript
  // would give 1000.
  for (const auto& f : fillers) EXPECT_EQ(f.count, 875u) << f.word;
}

TEST(CoachRequest, UserMessageAndBodyAreExact) {
  CoachCorpus c;
  c.text = "[1] hi there you\n";
  // The count goes into the sentence as a bare number, so one transcript still reads "these 1
  // recent voice transcripts".
  c.transcript_count = 1;
  const auto message = insights::language::user_message(1765000000123456789, c);
  EXPECT_EQ(message,
            "Request id: 1765000000123456789\nAnalyze these 1 recent voice transcripts from a "
            "learner. Be harsh but specific. The score MUST reflect this specific sample "
            "\xE2\x80\x94 do not anchor to previous scores.\n\n[1] hi there you\n");
  nlohmann::json prompt = std::string(insights::language::coach_prompt());
  nlohmann::json user = message;
  // The comparison is of text, not of parsed JSON, so the order of the keys and the spelling of
  // 0.85 and 0.95 count as well. The two `json` values serve just to escape the prompt and the
  // message as JSON strings.
  EXPECT_EQ(insights::language::request_body(message),
            R"({"model":"llama-3.3-70b-versatile","temperature":0.85,"top_p":0.95,)"
            R"("response_format":{"type":"json_object"},"messages":[{"role":"system","content":)" +
                prompt.dump() + R"(},{"role":"user","content":)" + user.dump() + "}]}");
  // The id differs from run to run, so a lower bound is checked. A clock value in seconds or
  // milliseconds would be far too small to pass.
  EXPECT_GT(insights::language::request_id_now(), 1'700'000'000'000'000'000);
}

// A complete reply whose counts, totals and time are plainly wrong for the corpora below, so any
// of them that survives the local replacement shows up in a check.
const std::string kAnalysis =
    R"({"score":140,"breakdown":{"vocabulary":1,"grammar":2,"fluency":3,"fillers":4,"variety":5},)"
    R"("summary":"s","top_filler_words":[{"word":"model","count":99}],"weak_phrases":[],)"
    R"("actionable_advice":["a"],"encouragement":"e","transcript_count":7,"corpus_word_count":8,)"
    R"("generated_at_unix":9,"filler_counts":[{"word":"model","count":1}]})";

// `dump` quotes and escapes the content, so JSON inside it arrives as a string. The second choice
// holds text that is no JSON: reading it instead of the first would fail to parse.
std::string reply_with(const std::string& content) {
  nlohmann::json c = content;
  return R"({"id":"x","choices":[{"index":0,"message":{"role":"assistant","content":)" + c.dump() +
         "}},{\"message\":{\"content\":\"second\"}}]}";
}

TEST(CoachReply, LocalCountsReplaceTheModels) {
  CoachCorpus c;
  c.filler_text =
      "um um um like like so so basically actually literally literally yeah well well well ";
  c.transcript_count = 3;
  c.word_sum = 42;
  auto a = insights::language::analysis_from_reply(reply_with(kAnalysis), c);
  ASSERT_TRUE(a) << a.error();
  // The score is the model's own and passes through unchanged.
  EXPECT_EQ(a->score, 140u);
  EXPECT_EQ(a->filler_counts.size(), 8u);
  ASSERT_EQ(a->top_filler_words.size(), 6u);
  EXPECT_EQ(a->top_filler_words[0].word, "um");
  EXPECT_EQ(a->top_filler_words[1].word, "well");  // 3, after "um" in table order
  // Six of the eight fillers are kept, by count and then by table order: "um" and "well" with 3,
  // three words with 2, and one place for the words with 1, which "basically" takes.
  EXPECT_EQ(a->top_filler_words[5].word, "basically");
  EXPECT_EQ(a->transcript_count, 3u);
  EXPECT_EQ(a->corpus_word_count, 42u);
  EXPECT_GT(a->generated_at_unix, 1'700'000'000);

  // Without local fillers both lists come out empty; the model's entries are not used as a
  // fallback.
  c.filler_text = "none here ";
  a = insights::language::analysis_from_reply(reply_with(kAnalysis), c);
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->top_filler_words.empty());
  EXPECT_TRUE(a->filler_counts.empty());
}

TEST(CoachReply, ErrorTexts) {
  const CoachCorpus c;
  struct Case {
    std::string body;
    std::string error_start;
  };
  // The key must be in the reply even though its value is replaced by local counts.
  const std::string no_top = [] {
    std::string s = kAnalysis;
    const std::string key = R"("top_filler_words":[{"word":"model","count":99}],)";
    s.erase(s.find(key), key.size());
    return s;
  }();
  // Errors come from two stages: the outer reply gives "error decoding response body", the
  // analysis inside it "failed to parse analysis JSON". An empty content counts as an empty
  // response, but three blanks reach the parser and fail at column 3, and null is a decoding
  // error. Code fences and trailing words are not stripped.
  for (const auto& c2 : std::vector<Case>{
           {R"({"choices":[]})", "empty response from analysis API"},
           {reply_with(""), "empty response from analysis API"},
           {R"({"choices":[{"message":{"content":null}}]})", "error decoding response body: "},
           {R"({"choices":[{"message":{}}]})",
            "error decoding response body: missing field `content`"},
           {R"({"nochoices":1})", "error decoding response body: missing field `choices`"},
           {"not json", "error decoding response body: "},
           {reply_with("   "),
            "failed to parse analysis JSON: EOF while parsing a value at line 1 column 3 "
            "\xE2\x80\x94 "
            "body:    "},
           {reply_with("```json\n" + kAnalysis + "\n```"), "failed to parse analysis JSON: "},
           {reply_with(kAnalysis + " thanks"), "failed to parse analysis JSON: "},
           {reply_with(no_top),
            "failed to parse analysis JSON: missing field `top_filler_words` \xE2\x80\x94 body: " +
                no_top},
       }) {
    auto a = insights::language::analysis_from_reply(c2.body, c);
    ASSERT_FALSE(a) << c2.body;
    EXPECT_TRUE(a.error().starts_with(c2.error_start)) << a.error();
  }
  // The whole content follows the reader's error.
  const std::string fenced = "```json\n" + kAnalysis + "\n```";
  EXPECT_TRUE(insights::language::analysis_from_reply(reply_with(fenced), c)
                  .error()
                  .ends_with(" \xE2\x80\x94 body: " + fenced));
}

}  // namespace
