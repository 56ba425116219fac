// The pure parts of meeting notes: the middle cut of long transcripts, the reading of the model's
// answer and the exact request body. The request itself is tested through the real binary.
#include "meetings/notes.h"

#include <gtest/gtest.h>

namespace {

// The limit counts bytes of transcript kept, not of the result. The cases below fix it at 100,000:
// a head of 30,000 and a tail of 70,000.
constexpr std::size_t kLimit = meetings::notes::kTranscriptLimit;
constexpr std::size_t kHead = meetings::notes::kHeadBytes;

TEST(NotesPrompt, TheFixedTexts) {
  // Sizes are in UTF-8 bytes, so each em dash counts as three. A change to the prompt's wording
  // has to update these numbers too.
  EXPECT_EQ(meetings::notes::kSystemPrompt.size(), 1278u);
  EXPECT_EQ(std::count(meetings::notes::kSystemPrompt.begin(), meetings::notes::kSystemPrompt.end(),
                       '\n'),
            13);
  EXPECT_TRUE(
      meetings::notes::kSystemPrompt.starts_with("You are an expert meeting-notes writer."));
  EXPECT_TRUE(meetings::notes::kSystemPrompt.ends_with(
      "Do not mention the transcript or these instructions."));
  EXPECT_NE(meetings::notes::kSystemPrompt.find("empty array \u2014 never invent tasks"),
            std::string::npos);
  // The offsets in the truncation test below rely on this length.
  EXPECT_EQ(meetings::notes::kMiddleOmitted.size(), 54u);
}

TEST(NotesTruncate, AtTheLimitAndAtCharacterBoundaries) {
  const std::string exact(kLimit, 'a');
  EXPECT_EQ(meetings::notes::truncate_middle(exact, kLimit, kHead), exact);

  // One byte over the limit is enough to cut. Byte 30,000 is dropped and the 54-byte marker takes
  // its place, so the result, 30,000 + 54 + 70,000, is longer than the input.
  std::string over(kLimit + 1, 'b');
  over.front() = 'H';
  over.back() = 'T';
  const std::string cut = meetings::notes::truncate_middle(over, kLimit, kHead);
  EXPECT_EQ(cut.size(), 100054u);
  EXPECT_EQ(cut.substr(0, kHead), over.substr(0, kHead));
  EXPECT_EQ(cut.substr(kHead, 54), meetings::notes::kMiddleOmitted);
  EXPECT_EQ(cut.substr(kHead + 54), over.substr(over.size() - 70000));

  // A two-byte character that begins at byte 29,999 goes whole into the head.
  std::string straddle(29999, 'x');
  straddle += "\xc4\x97";  // ė
  straddle += std::string(kLimit, 'y');
  const std::string head_cut = meetings::notes::truncate_middle(straddle, kLimit, kHead);
  // The head grows to finish a character: 29,999 + 2 = 30,001 bytes, one more than its share.
  EXPECT_EQ(head_cut.substr(0, 30001), straddle.substr(0, 30001));
  EXPECT_EQ(head_cut.substr(30001, 54), meetings::notes::kMiddleOmitted);

  // A character that begins one byte before L - 70,000 is left out of the tail.
  std::string tail(50000, 'p');
  const std::size_t total = 150000;
  const std::size_t tail_start = total - 70000;
  // The q's fill up to byte 79,998, so the two-byte character sits at 79,999 and 80,000, and the
  // tail's nominal start at 80,000 falls inside it.
  tail += std::string(tail_start - 1 - tail.size(), 'q');
  tail += "\xc4\x97";
  tail += std::string(total - tail.size(), 'r');
  ASSERT_EQ(tail.size(), total);
  const std::string tail_cut = meetings::notes::truncate_middle(tail, kLimit, kHead);
  // The tail's start moves forward to 80,001, never back, so the tail is one byte short of its
  // share.
  EXPECT_EQ(tail_cut.substr(kHead + 54), std::string(69999, 'r'));

  // A head longer than the limit keeps no tail.
  EXPECT_EQ(meetings::notes::truncate_middle("abcdef", 3, 5),
            std::string("abcde") += meetings::notes::kMiddleOmitted);
}

struct AnswerCase {
  const char* name;
  std::string content;
  std::string error;  // empty: parses
};

TEST(NotesParse, Answers_Table) {
  const std::string object = R"({"title":"Plan","tldr":"We planned."})";
  // The columns show what gets parsed. With two objects, the text runs from the first opening
  // brace to the last closing one, hence the trailing characters. Without a closing brace, column
  // 15 counts from the opening brace, past "notes: ". With the braces reversed, parsing starts at
  // the first character.
  const AnswerCase cases[] = {
      {"plain", object, ""},
      {"fenced", "```json\n" + object + "\n```", ""},
      {"prose around", "Here are the notes: " + object + " Hope this helps!", ""},
      {"blank title, real tldr", R"({"title":"  ","tldr":"x"})", ""},
      {"two objects", object + "\n" + object,
       "could not parse notes JSON: trailing characters at line 2 column 1"},
      {"empty", "", "could not parse notes JSON: EOF while parsing a value at line 1 column 0"},
      {"blank", " \n\t ",
       "could not parse notes JSON: EOF while parsing a value at line 1 column 0"},
      {"no tldr", R"({"title":"Plan"})",
       "could not parse notes JSON: missing field `tldr` at line 1 column 16"},
      {"closing brace before opening", "} no braces here {",
       "could not parse notes JSON: expected value at line 1 column 1"},
      {"no closing brace", R"(notes: {"title":"Plan")",
       "could not parse notes JSON: EOF while parsing an object at line 1 column 15"},
      {"empty notes", R"({"title":"  ","tldr":""})", "notes JSON was empty"},
      {"prose only", "I cannot help with that.",
       "could not parse notes JSON: expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto n = meetings::notes::parse_notes(c.content);
    if (c.error.empty()) {
      // The message is evaluated only on failure, when there is an error to read.
      EXPECT_TRUE(n.has_value()) << c.name << ": " << n.error();
    } else {
      ASSERT_FALSE(n.has_value()) << c.name;
      EXPECT_EQ(n.error(), c.error) << c.name;
    }
  }
  // Blankness is judged on trimmed text, but the fields are kept untrimmed.
  auto kept = meetings::notes::parse_notes(R"({"title":"  ","tldr":" x "})");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->title, "  ");
  EXPECT_EQ(kept->tldr, " x ");
}

TEST(NotesRequest, CompactBodyInByteOrderOfKeys) {
  const std::string body = meetings::notes::request_body("You: caf\u00e9 \"q\"\n");
  // The dump brings its own quotes and escapes, so the expected body adds none around it.
  std::string prompt = jsonio::dump_compact(jsonio::Json(meetings::notes::kSystemPrompt));
  EXPECT_EQ(body,
            R"({"max_tokens":1600,"messages":[{"content":)" + prompt +
                R"(,"role":"system"},{"content":"You: café \"q\"\n","role":"user"}],)"
                R"("model":"llama-3.3-70b-versatile","response_format":{"type":"json_object"},)"
                R"("temperature":0.2})");
  // The comparison above can't catch an escaped dash, as both sides use the same serializer. This
  // checks that it goes out as raw UTF-8.
  EXPECT_NE(body.find("empty array \u2014 never"), std::string::npos);
}

}  // namespace
