// The polish request against a real HTTP server on loopback, its three acceptance tests, the
// failures that keep the raw transcript, and the word splitter.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "speech/cleanup.h"
#include "speech/loopback_backend.h"

namespace {

using speech::cleanup::Verdict;
using testing_backend::Answer;
using testing_backend::LoopbackBackend;

// Builds the body of a successful chat answer. The extra braces around the choice make "choices" a
// list of one object, and dump() escapes quotes and line breaks, so a test can pass any reply text
// as it is.
std::string chat_reply(const std::string& content) {
  return nlohmann::json{
      {"id", "c1"},
      {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}}}}}
      .dump();
}

// Gives failure messages a readable verdict. The switch has no default, so compilers can warn when
// a new enumerator isn't handled; the final "?" is for a value outside the enumeration.
const char* verdict_name(Verdict v) {
  switch (v) {
    case Verdict::Accepted:
      return "Accepted";
    case Verdict::Blank:
      return "Blank";
    case Verdict::EmptyReply:
      return "EmptyReply";
    case Verdict::LengthMismatch:
      return "LengthMismatch";
    case Verdict::LooksLikeReply:
      return "LooksLikeReply";
    case Verdict::DroppedContent:
      return "DroppedContent";
    case Verdict::Failed:
      return "Failed";
  }
  return "?";
}

// Checks the request as the server got it, once as raw text and once parsed. The reply differs
// from the transcript only in its capital and full stop, so it passes the acceptance tests.
TEST(PolishRequest, PostsTheChatRequest_WithBearerAndJson) {
  LoopbackBackend backend;
  backend.answer({200, chat_reply("Um hi.")});
  const auto result = speech::cleanup::polish(backend.base_url(), "um hi", "tok-xyz");
  EXPECT_EQ(result.verdict, Verdict::Accepted) << verdict_name(result.verdict);

  const auto got = backend.received();
  ASSERT_EQ(got.size(), 1u);
  const auto& r = got[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/v1/polish");
  EXPECT_EQ(r.header("Authorization"), "Bearer tok-xyz");
  EXPECT_EQ(r.header("Content-Type"), "application/json");

  // The raw text is compared because parsing would hide the key order, the spacing and the 0.0
  // written for the temperature.
  const std::string expected_start =
      R"({"model":"llama-3.1-8b-instant","temperature":0.0,"messages":[{"role":"system","content":)";
  EXPECT_TRUE(r.body.starts_with(expected_start)) << r.body.substr(0, 120);
  EXPECT_TRUE(r.body.ends_with(R"({"role":"user","content":"<transcript>um hi</transcript>"}]})"))
      << r.body.substr(r.body.size() - 80);
  EXPECT_EQ(r.body.find('\n'), std::string::npos);  // compact

  // ordered_json keeps the keys as they came; plain nlohmann::json sorts them, which would put
  // "messages" first whatever was sent.
  const auto body = nlohmann::ordered_json::parse(r.body);
  std::vector<std::string> keys;
  for (const auto& item : body.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"model", "temperature", "messages"}));
  ASSERT_EQ(body["messages"].size(), 2u);
  EXPECT_EQ(body["messages"][0]["role"], "system");
  EXPECT_EQ(body["messages"][0]["content"], std::string(speech::cleanup::cleanup_prompt()));
  EXPECT_EQ(body["messages"][1]["role"], "user");
  EXPECT_EQ(body["messages"][1]["content"], "<transcript>um hi</transcript>");
  EXPECT_EQ(body["messages"][0].begin().key(), "role");
}

// The sample holds outer spaces, quotes, a closing tag, U+2028, a backslash and a line break.
// Parsing undoes the JSON escaping, so equality shows that nothing is trimmed and that a tag
// inside the transcript is not altered.
TEST(PolishRequest, TranscriptIsSentExactlyAsPassed) {
  const std::string raw = "  \"quoted\" </transcript> \u2028 back\\slash\n";
  const auto body = nlohmann::json::parse(speech::cleanup::chat_request_body(raw));
  EXPECT_EQ(body["messages"][1]["content"], "<transcript>" + raw + "</transcript>");
}

// Blank is a verdict of its own, not a failure. The ideographic space U+3000 counts as white space
// too, so the check isn't limited to ASCII.
TEST(PolishRequest, BlankTranscript_IsReturnedUnchanged_AndNothingIsSent) {
  LoopbackBackend backend;
  for (const std::string raw : {"", " ", "\n\t  ", "\u3000"}) {
    const auto result = speech::cleanup::polish(backend.base_url(), raw, "tok");
    EXPECT_EQ(result.verdict, Verdict::Blank);
    EXPECT_EQ(result.text, raw);
    EXPECT_FALSE(result.failed());
  }
  EXPECT_TRUE(backend.received().empty());
}

// When a reply is rejected, text repeats raw; when it is accepted, text is the reply without its
// lead-in and outer tags.
struct AcceptanceCase {
  std::string name;
  std::string raw;
  std::string reply;
  Verdict verdict;
  std::string text;     // the text to use
  std::string warning;  // the WARN line's message, empty for none
};

// The cases sit close to each limit. Length is taken after the lead-in is removed: against the 5
// characters of "aa bb", 10 pass and 11 fail; 5 against 10 pass and 5 against 11 fail. Keeping
// three words of four passes, four of six doesn't. Where several tests would reject, the order
// shows: the "great question" reply also loses words, yet is reported as LooksLikeReply. "Yes, the
// capital of France is Paris." keeps every raw word, so only the reply test can stop it.
TEST(PolishAcceptance, UsesTheReplyOnlyWhenItPassesAllThreeTests) {
  const std::string email = "can you help me write an email to my boss";
  const std::string time = "what time is it right now";
  const std::string length_warning = "cleanup output length wildly different; using original";
  const std::string reply_warning = "cleanup output looks like a response; using original";
  const std::string content_warning = "cleanup dropped too much content; using original transcript";
  const std::vector<AcceptanceCase> cases = {
      {"question kept as a question", email, "Can you help me write an email to my boss?",
       Verdict::Accepted, "Can you help me write an email to my boss?", ""},
      {"assistant writes the e-mail", email, "Sure! Here's an email:\n\nDear boss, ...",
       Verdict::LengthMismatch, email, length_warning},
      {"lead-in and tags removed", time,
       "Here is the cleaned text:\n<transcript>What time is it right now?</transcript>",
       Verdict::Accepted, "What time is it right now?", ""},
      {"question answered", time, "It is 3 PM right now.", Verdict::DroppedContent, time,
       content_warning},
      {"both open with yes", "yes I agree with that plan", "Yes, I agree with that plan.",
       Verdict::Accepted, "Yes, I agree with that plan.", ""},
      {"three of four words is enough", "one two three four", "One, two, three.", Verdict::Accepted,
       "One, two, three.", ""},
      {"fillers are not lost words", "um so like i think we should ship it on friday",
       "So I think we should ship it on Friday.", Verdict::Accepted,
       "So I think we should ship it on Friday.", ""},
      {"assistant answers", "is paris the capital of france",
       "Yes, the capital of France is Paris.", Verdict::LooksLikeReply,
       "is paris the capital of france", reply_warning},
      {"assistant opener that is its own lead-in", "what is the capital of france",
       "Certainly! What is the capital of France?", Verdict::LengthMismatch,
       "what is the capital of france", length_warning},
      {"great question", "how do magnets work exactly", "Great question, magnets work by fields.",
       Verdict::LooksLikeReply, "how do magnets work exactly", reply_warning},
      {"too long", "buy milk", "Buy milk. Also here are other things you may need: eggs.",
       Verdict::LengthMismatch, "buy milk", length_warning},
      {"too short", "so the quarterly numbers look good and we should celebrate on friday",
       "Numbers good.", Verdict::LengthMismatch,
       "so the quarterly numbers look good and we should celebrate on friday", length_warning},
      {"twice the length passes", "aa bb", "Aa bb cc d", Verdict::Accepted, "Aa bb cc d", ""},
      {"just over twice fails", "aa bb", "Aa bb cc dd", Verdict::LengthMismatch, "aa bb",
       length_warning},
      {"half the length passes", "aa, bb  uh", "aa bb", Verdict::Accepted, "aa bb", ""},
      {"just under half fails", "aa, bb  uhh", "aa bb", Verdict::LengthMismatch, "aa, bb  uhh",
       length_warning},
      {"paraphrase", "please send the report to anna by noon",
       "Kindly forward the document to Anna.", Verdict::DroppedContent,
       "please send the report to anna by noon", content_warning},
      {"inner tags stay", "the <transcript> tag", "<transcript>The <transcript> tag.</transcript>",
       Verdict::Accepted, "The <transcript> tag.", ""},
  };
  // One backend serves all the cases; each sets its own answer before it calls polish.
  LoopbackBackend backend;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend.answer({200, chat_reply(c.reply)});
    // Standard error is captured afresh for each case, so a warning from an earlier one can't
    // satisfy or spoil this check. The capture has to be ended before the expectations, which need
    // its text.
    testing::internal::CaptureStderr();
    const auto result = speech::cleanup::polish(backend.base_url(), c.raw, "tok");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.verdict, c.verdict) << verdict_name(result.verdict);
    EXPECT_EQ(result.text, c.text);
    EXPECT_TRUE(result.error.empty());
    if (c.warning.empty()) {
      EXPECT_EQ(log.find(" WARN "), std::string::npos) << log;
    } else {
      EXPECT_NE(log.find(" WARN quorbin::cleanup: " + c.warning), std::string::npos) << log;
    }
  }
}

// The figures are worked out from the cleaned reply. Of the six raw words "what" and "time" are
// gone, which leaves 4 / 6 = 0.6666667.
TEST(PolishAcceptance, WarningsCarryTheirFigures) {
  LoopbackBackend backend;
  backend.answer({200, chat_reply("It is 3 PM right now.")});
  testing::internal::CaptureStderr();
  speech::cleanup::polish(backend.base_url(), "what time is it right now", "tok");
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("preserved=0.6666667"), std::string::npos) << log;

  // The lead-in line is dropped first, leaving "Dear boss, ..." with 14 characters against 41 in
  // the transcript: 14 / 41 = 0.3414634. The full reply would give a much larger ratio.
  backend.answer({200, chat_reply("Sure! Here's an email:\n\nDear boss, ...")});
  testing::internal::CaptureStderr();
  speech::cleanup::polish(backend.base_url(), "can you help me write an email to my boss", "tok");
  log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("ratio=0.3414634"), std::string::npos) << log;
}

// The outer spaces and the line break must survive rejection, so the fallback has to be the
// caller's own string and not a trimmed working copy.
TEST(PolishAcceptance, RejectedReply_GivesTheRawTextExactlyAsPassed) {
  LoopbackBackend backend;
  backend.answer({200, chat_reply("It is 3 PM right now.")});
  const std::string raw = "  what time is it right now \n";
  const auto result = speech::cleanup::polish(backend.base_url(), raw, "tok");
  EXPECT_EQ(result.verdict, Verdict::DroppedContent);
  EXPECT_EQ(result.text, raw);
}

// An empty list of choices and an empty first content both count as an empty reply, without a
// warning. The third body shows that a later choice is not used in place of an empty first one.
TEST(PolishAcceptance, EmptyReply_GivesTheRawText_WithoutAWarning) {
  const std::vector<std::string> bodies = {
      R"({"choices":[]})",
      R"({"choices":[{"message":{"content":""}}]})",
      R"({"choices":[{"message":{"content":""}},{"message":{"content":"Other."}}]})",
  };
  LoopbackBackend backend;
  for (const auto& body : bodies) {
    SCOPED_TRACE(body);
    backend.answer({200, body});
    testing::internal::CaptureStderr();
    const auto result = speech::cleanup::polish(backend.base_url(), "hello there", "tok");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.verdict, Verdict::EmptyReply);
    EXPECT_EQ(result.text, "hello there");
    EXPECT_EQ(log.find(" WARN "), std::string::npos) << log;
  }
}

// The cases with an exact error are the HTTP statuses; for a malformed 200 answer the text is left
// open, and only its presence is checked.
struct FailureCase {
  std::string name;
  Answer answer;
  std::string error;  // expected error text; empty: any non-empty text
};

// An HTTP error carries the status, its reason phrase and the body, and 599, which has no standard
// phrase, gets a placeholder. A 200 answer fails as a whole when its shape is wrong: the last case
// has a usable first choice, but the broken second one still makes it a failure.
TEST(PolishFailure, KeepsTheRawText_AndReportsTheError) {
  const std::vector<FailureCase> cases = {
      {"500", {500, "boom", "text/plain"}, "cleanup API 500 Internal Server Error: boom"},
      {"500 empty body", {500, "", "text/plain"}, "cleanup API 500 Internal Server Error: "},
      {"401",
       {401, R"({"error":"jwt expired"})"},
       R"(cleanup API 401 Unauthorized: {"error":"jwt expired"})"},
      {"429", {429, "slow", "text/plain"}, "cleanup API 429 Too Many Requests: slow"},
      {"599", {599, "odd", "text/plain"}, "cleanup API 599 <unknown status code>: odd"},
      {"not json", {200, "<html>oops</html>", "text/html"}, ""},
      {"no choices key", {200, R"({"id":"x"})"}, ""},
      {"choices not a list", {200, R"({"choices":"x"})"}, ""},
      {"no message", {200, R"({"choices":[{"text":"hi"}]})"}, ""},
      {"content not text", {200, R"({"choices":[{"message":{"content":null}}]})"}, ""},
      {"second choice broken", {200, R"({"choices":[{"message":{"content":"Hi."}},{}]})"}, ""},
  };
  LoopbackBackend backend;
  // The spaces at both ends would reveal a fallback that had been trimmed.
  const std::string raw = "  hello there  ";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend.answer(c.answer);
    const auto result = speech::cleanup::polish(backend.base_url(), raw, "tok");
    EXPECT_TRUE(result.failed());
    EXPECT_FALSE(result.accepted());
    EXPECT_EQ(result.text, raw);
    if (c.error.empty()) {
      EXPECT_FALSE(result.error.empty());
    } else {
      EXPECT_EQ(result.error, c.error);
    }
  }
  EXPECT_EQ(backend.received().size(), cases.size());  // nothing retried
}

// The backend takes the request and never answers, so the 300 ms limit passed to polish ends the
// call. The error text must not contain the bearer token.
TEST(PolishFailure, NoAnswerInTime_KeepsTheRawText) {
  LoopbackBackend backend;
  backend.answer({.hang = true});
  const auto result = speech::cleanup::polish(backend.base_url(), "hello there", "secret-tok",
                                              std::chrono::milliseconds(300));
  EXPECT_TRUE(result.failed());
  EXPECT_EQ(result.text, "hello there");
  EXPECT_FALSE(result.error.empty());
  EXPECT_EQ(result.error.find("secret-tok"), std::string::npos);
}

// Nothing listens on the port, so this failure comes before any HTTP answer exists; the token must
// stay out of this error as well.
TEST(PolishFailure, ConnectionRefused_KeepsTheRawText) {
  const auto result =
      speech::cleanup::polish("http://127.0.0.1:" + std::to_string(testing_backend::closed_port()),
                              "hello there", "secret-tok");
  EXPECT_TRUE(result.failed());
  EXPECT_EQ(result.text, "hello there");
  EXPECT_FALSE(result.error.empty());
  EXPECT_EQ(result.error.find("secret-tok"), std::string::npos);
}

struct TextCase {
  std::string in;
  std::string out;
};

// A lead-in goes as a whole line, so in "Of course! Hello there." the greeting is lost with it. A
// line qualifies by being empty, by opening with a known phrase in either case, or by being short
// and ending in a colon. At most two go: of "Note:", "Title:" and "More:", the last stays. The
// rest is trimmed, and a reply that is only a lead-in becomes empty.
TEST(StripPreamble, DropsUpToTwoLeadInLines) {
  const std::vector<TextCase> cases = {
      {"Sure! Here's an email:\n\nDear boss, ...", "Dear boss, ..."},
      {"Here is the cleaned text:\n<transcript>Hi.</transcript>", "<transcript>Hi.</transcript>"},
      {"Polished:\r\nHello.\r\n", "Hello."},
      {"\n\n\nHello.", "Hello."},  // two empty lines dropped, the third stays, then trimmed
      {"Note:\nTitle:\nBody", "Body"},
      {"Note:\nTitle:\nMore:\nBody", "More:\nBody"},
      {"Hello.\nSure, fine.",
       "Hello.\nSure, fine."},  // a second line is looked at only after a first
      {"Sure!", ""},
      {"", ""},
      {"\n", ""},
      {"Of course! Hello there.\nSecond line.", "Second line."},
      {"HERE'S THE TEXT\nHello.", "Hello."},
      {"I'd love to help with that\nHello.", "Hello."},
      {"Absolutely, here you go\nSure, it is.\nHello.", "Hello."},
      {"The words on screen were these, as follows, in the order shown to me:\nx",
       "The words on screen were these, as follows, in the order shown to me:\nx"},  // 70 bytes
      {"Then the list of the five things we need for the trip:\nx", "x"},            // 55 bytes
      {"  Meeting at noon.  ", "Meeting at noon."},
      {"Heres the plan\nHello.", "Heres the plan\nHello."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(speech::cleanup::strip_preamble(c.in), c.out) << "reply «" << c.in << "»";
  }
}

// The raw text is part of the case because a speaker may open with the same words as an assistant,
// and then the opening proves nothing.
struct ResponseCase {
  std::string raw;
  std::string candidate;
  bool looks_like;
};

// Case and leading white space, including U+00A0, don't matter. A short opener needs something
// after it that ends the word: "No. It is Lyon." matches, but "Nobody knows." and a bare "No"
// don't. For the same reason a raw text that is just "no" doesn't count as opening that way, so
// "No, never." is still taken for a reply.
TEST(LooksLikeResponse, CandidateOpensLikeAReply_AndRawDoesNot) {
  const std::vector<ResponseCase> cases = {
      {"what is the capital", "Sure, it is Paris.", true},
      {"what is the capital", "  Certainly the capital is Paris", true},
      {"what is the capital", "As an AI I cannot", true},
      {"what is the capital", "Based on the map, Paris.", true},
      {"what is the capital", "Here's the answer", true},
      {"what is the capital", "No. It is Lyon.", true},
      {"what is the capital", "Yes it is", true},
      {"what is the capital", "Nobody knows.", false},
      {"what is the capital", "Yesterday it was.", false},
      {"what is the capital", "What is the capital?", false},
      {"yes I agree with that plan", "Yes, I agree with that plan.", false},
      {"  sure, go ahead", "Sure, go ahead.", false},
      {"no", "No, never.", true},
      {"what", "No", false},
      {"what", "", false},
      {"what", "I'll help you", true},
      {"what", "I\u2019ll help you", false},  // only the ASCII apostrophe counts
      {"what", "\u00A0GREAT QUESTION!", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(speech::cleanup::looks_like_response(c.raw, c.candidate), c.looks_like)
        << "raw «" << c.raw << "» candidate «" << c.candidate << "»";
  }
}

// The ratio is the number of raw words found in the candidate divided by the number of raw words,
// with fillers left out of both counts.
struct RatioCase {
  std::string raw;
  std::string candidate;
  float ratio;
};

// Each candidate word can match one raw word only: "the the the" against "The." gives 1 / 3. Extra
// candidate words cost nothing. "don't stop" splits into three words, of which only "stop" is
// found, again 1 / 3. Case is ignored beyond ASCII, as the accented words show. A raw text with no
// words left after the fillers gives 1.0, so there is no division by zero and nothing counts as
// lost.
TEST(ContentPreservedRatio, ShareOfRawWordsKept_FillersAside) {
  const std::vector<RatioCase> cases = {
      {"what time is it right now", "It is 3 PM right now.", 4.0F / 6.0F},
      {"one two three four", "One, two, three.", 0.75F},
      {"um so like i think we should ship it on friday", "So I think we should ship it on Friday.",
       1.0F},
      {"um uh like", "Anything", 1.0F},
      {"", "Anything", 1.0F},
      {"the the the", "The.", 1.0F / 3.0F},
      {"the cat", "the the cat", 1.0F},
      {"don't stop", "Do not stop", 1.0F / 3.0F},
      {"ÉCOLE été", "école Été", 1.0F},
      {"hello world", "", 0.0F},
      {"i like it", "I love it", 1.0F},  // "like" is a filler in the raw text only
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(speech::cleanup::content_preserved_ratio(c.raw, c.candidate), c.ratio)
        << "raw «" << c.raw << "» candidate «" << c.candidate << "»";
  }
}

struct TokenCase {
  std::string in;
  std::vector<std::string> words;
};

// Letters and numbers are judged by Unicode category, so accented and Japanese words stay whole.
// An invalid UTF-8 byte separates words like punctuation does, and case is kept, which leaves case
// folding to the comparison.
TEST(Tokenize, SplitsAtEveryNonLetterNonNumber) {
  // The invalid byte's literal is written in two pieces because the b of "byte" is a hex digit and
  // would otherwise be read as part of the \xff escape.
  const std::vector<TokenCase> cases = {
      {"Don't stop\u20142 times!", {"Don", "t", "stop", "2", "times"}},
      {"", {}},
      {"  ,.;  ", {}},
      {"hello", {"hello"}},
      {"e-mail me@x.org", {"e", "mail", "me", "x", "org"}},
      {"Ünïcödé wörds", {"Ünïcödé", "wörds"}},
      {"日本語 テキスト", {"日本語", "テキスト"}},
      {"\u00BD \u2163 \u0663", {"\u00BD", "\u2163", "\u0663"}},  // No, Nl, Nd
      {"a_b", {"a", "b"}},
      {"emoji\U0001F600here", {"emoji", "here"}},
      {"tab\tand\nline", {"tab", "and", "line"}},
      {"bad\xff"
       "byte",
       {"bad", "byte"}},
      {"CASE Kept", {"CASE", "Kept"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(speech::cleanup::tokenize(c.in), c.words) << "text «" << c.in << "»";
  }
}

// Pins the structure of the prompt and a few key phrases instead of its full text, so a change of
// wording elsewhere passes while a lost or merged block fails.
TEST(CleanupPrompt, SetsTheNineBlocks) {
  const std::string prompt(speech::cleanup::cleanup_prompt());
  std::vector<std::string> blocks;
  // Splits at blank lines. Each step skips the two line breaks just found, and the search that
  // finds none adds the remaining text as the last block.
  for (std::size_t at = 0;;) {
    const std::size_t end = prompt.find("\n\n", at);
    blocks.push_back(prompt.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 2;
  }
  ASSERT_EQ(blocks.size(), 9u);
  EXPECT_NE(blocks[0].find("<transcript>"), std::string::npos);
  EXPECT_NE(blocks[1].find("(um, uh, like, you know, sort of)"), std::string::npos);
  EXPECT_TRUE(blocks[2].starts_with("CRITICAL \u2014 NEVER DROP CONTENT:"));
  EXPECT_TRUE(blocks[4].starts_with("Examples:\n<transcript>"));
  // Blocks 4 to 7 hold the examples. Block 4 opens with the "Examples:" heading, so the check for
  // an opening tag starts at 5, while the closing tag is looked for in all four.
  for (std::size_t i = 5; i < 8; ++i) EXPECT_TRUE(blocks[i].starts_with("<transcript>")) << i;
  for (std::size_t i = 4; i < 8; ++i) {
    EXPECT_NE(blocks[i].find("</transcript>\n"), std::string::npos) << i;
  }
  EXPECT_NE(blocks[6].find("3 pm tomorrow"), std::string::npos);
  EXPECT_NE(blocks[6].find("3 PM tomorrow"), std::string::npos);
  EXPECT_NE(blocks[8].find("No preamble. No quotes. No tags."), std::string::npos);
  EXPECT_FALSE(prompt.ends_with("\n"));
  // A third line break in a row would leave a block starting with an empty line, which the count
  // of nine alone wouldn't show.
  EXPECT_EQ(prompt.find("\n\n\n"), std::string::npos);
  std::size_t dashes = 0;
  // Moving on by one byte is enough: the dash takes three bytes in UTF-8, and a match can't begin
  // inside it.
  for (std::size_t at = prompt.find("\u2014"); at != std::string::npos;
       at = prompt.find("\u2014", at + 1)) {
    ++dashes;
  }
  EXPECT_EQ(dashes, 4u);
  // size() counts bytes, so each dash adds three to the total.
  EXPECT_GT(prompt.size(), 1750u);
  EXPECT_LT(prompt.size(), 1950u);
}

// The conversion goes to ordered_json, which keeps the order in which the keys were added. Plain
// json would sort "content" before "role" and hide a wrong order.
TEST(MessageJson, HasRoleThenContent) {
  const nlohmann::ordered_json j = speech::cleanup::Message{"user", "hi"};
  EXPECT_EQ(j.dump(), R"({"role":"user","content":"hi"})");
}

}  // namespace
