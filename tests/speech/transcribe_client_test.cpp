// The transcription client against a real HTTP server on loopback: the multipart request as it
// goes over the wire, and every way the answer maps onto TranscribeError.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "speech/loopback_backend.h"
#include "speech/transcribe.h"

namespace {

using speech::transcribe::Api;
using speech::transcribe::Client;
using speech::transcribe::Network;
using speech::transcribe::RateLimited;
using speech::transcribe::TranscribeError;
using speech::transcribe::Unauthorized;
using testing_backend::Answer;
using testing_backend::LoopbackBackend;
using testing_backend::WirePart;

// A few bytes that a sloppy multipart writer would break: NUL, CR LF, a fake boundary.
std::string sample_wav() {
  std::string wav = "RIFF\x24\x00\x00\x00WAVEfmt ";
  wav.push_back('\0');
  // Neither 0xff nor 0xfe can occur in valid UTF-8, so a writer that handles the audio as text
  // would change these bytes as well.
  wav += "\r\n--boundary\r\n\xff\xfe";
  return wav;
}

std::vector<WirePart> parts_of(const testing_backend::Received& r) {
  return r.parts();
}

std::vector<std::string> names_of(const std::vector<WirePart>& parts) {
  std::vector<std::string> names;
  for (const auto& p : parts) names.push_back(p.name);
  return names;
}

// Gives the first part with this name, or nullptr when there is none. The pointer leads into the
// caller's vector, so that vector has to be a named local that outlives its use; passing the
// result of parts_of directly would leave it dangling.
const WirePart* find_part(const std::vector<WirePart>& parts, const std::string& name) {
  for (const auto& p : parts) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

// Pins down the complete request for the fullest call. The arguments after the audio are language,
// prompt, length in milliseconds and token; each has its own value here, so a mix-up between them
// shows.
TEST(TranscribeRequest, SendsEveryPartInOrder_WhenLanguageAndPromptAreGiven) {
  LoopbackBackend backend;
  backend.answer({200, R"({"text":"hello world"})"});
  const Client client(backend.base_url());
  EXPECT_EQ(client.url(), backend.base_url() + "/v1/transcribe");

  const auto result =
      client.transcribe_with_language(sample_wav(), "en", "Dictora, Quorbin", 1234, "tok-abc");
  // The streamed text is evaluated only if the assertion fails, so error() is not touched on a
  // result that holds a value.
  ASSERT_TRUE(result.has_value()) << result.error().debug();
  EXPECT_EQ(*result, "hello world");

  const auto got = backend.received();
  // ASSERT rather than EXPECT, because got[0] below needs the element to exist.
  ASSERT_EQ(got.size(), 1u);
  const auto& r = got[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/v1/transcribe");
  EXPECT_EQ(r.header("Authorization"), "Bearer tok-abc");
  // Counting catches a header that was sent twice, which looking up one value would not reveal.
  EXPECT_EQ(r.header_count("Authorization"), 1u);
  EXPECT_EQ(r.header("x-quorbin-duration-ms"), "1234");
  // value_or turns a missing header into an empty string, so the check fails in the normal way
  // instead of reading an empty optional.
  EXPECT_TRUE(r.header("Content-Type").value_or("").starts_with("multipart/form-data; boundary="));

  const auto parts = parts_of(r);
  // Compares the whole list, so an extra, missing or moved part fails here. It must stop the test,
  // since the checks below index parts 0 to 5 by this order.
  ASSERT_EQ(names_of(parts), (std::vector<std::string>{"model", "response_format", "temperature",
                                                       "file", "language", "prompt"}));
  EXPECT_EQ(parts[0].data, "whisper-large-v3");
  EXPECT_EQ(parts[1].data, "json");
  EXPECT_EQ(parts[2].data, "0");
  EXPECT_EQ(parts[3].data, sample_wav());
  EXPECT_EQ(parts[3].filename, "audio.wav");
  EXPECT_EQ(parts[3].content_type, "audio/wav");
  EXPECT_EQ(parts[4].data, "en");
  EXPECT_EQ(parts[5].data, "Dictora, Quorbin");
  // Index 3, the file, is left out: it alone carries a file name and a content type. The plain
  // form fields must have neither header attribute, not even an empty one.
  for (std::size_t i : {0u, 1u, 2u, 4u, 5u}) {
    EXPECT_FALSE(parts[i].content_type.has_value()) << parts[i].name;
    EXPECT_FALSE(parts[i].filename.has_value()) << parts[i].name;
  }
}

// The overload for unsigned bytes has to put the same data on the wire as the string one. Each
// char is converted to uint8_t on the way in, so 0xff stays 0xff even where char is signed.
TEST(TranscribeRequest, ByteSpanOverload_SendsTheSameBytes) {
  LoopbackBackend backend;
  const std::string wav = sample_wav();
  const std::vector<std::uint8_t> bytes(wav.begin(), wav.end());
  const auto result =
      Client(backend.base_url())
          .transcribe_with_language(std::span<const std::uint8_t>(bytes), "", "", 0, "t");
  ASSERT_TRUE(result.has_value());
  const auto parts = parts_of(backend.received().at(0));
  ASSERT_NE(find_part(parts, "file"), nullptr);
  EXPECT_EQ(find_part(parts, "file")->data, wav);
}

// One row: the language passed in, and the value expected on the wire. An empty optional means
// that the part must be absent, which is different from a part with empty data.
struct LanguageCase {
  std::string language;
  std::optional<std::string> sent;
};

// Trimming comes before the comparison with "auto": " auto " is left out just like "auto", and
// "de\n" goes out as "de". The comparison is case-sensitive, so "Auto" is sent as it stands.
TEST(TranscribeRequest, LanguagePart_IsTrimmed_AndLeftOutWhenEmptyOrAuto) {
  const std::vector<LanguageCase> cases = {
      {" en ", "en"},   {"en", "en"},       {"auto", std::nullopt},  {" auto ", std::nullopt},
      {"Auto", "Auto"}, {"", std::nullopt}, {" \t\n", std::nullopt}, {"de\n", "de"},
  };
  // All cases share one backend and run one after another, so request i belongs to case i. No
  // answer is set, and the test counts on the backend's default being a success.
  LoopbackBackend backend;
  const Client client(backend.base_url());
  for (const auto& c : cases) {
    ASSERT_TRUE(client.transcribe_with_language("x", c.language, "", 0, "t").has_value());
  }
  const auto got = backend.received();
  // Guards the indexing below: with a request missing, the pairs would shift and got[i] could run
  // past the end.
  ASSERT_EQ(got.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto parts = parts_of(got[i]);
    const WirePart* part = find_part(parts, "language");
    SCOPED_TRACE("language «" + cases[i].language + "»");
    if (cases[i].sent) {
      ASSERT_NE(part, nullptr);
      EXPECT_EQ(part->data, *cases[i].sent);
      // The prompt is empty in this test, so nothing may follow the language.
      EXPECT_EQ(names_of(parts).back(), "language");
    } else {
      EXPECT_EQ(part, nullptr);
      // What remains is model, response_format, temperature and file.
      EXPECT_EQ(names_of(parts).size(), 4u);
    }
  }
}

struct PromptCase {
  std::string prompt;
  bool sent;
};

// Whitespace only decides whether the prompt counts as blank; it is not trimmed off. "  Quorbin
// Dictora \n" must arrive with its leading spaces, its double space and its line break, unlike a
// language, which is sent trimmed.
TEST(TranscribeRequest, PromptPart_IsSentUnchanged_UnlessBlank) {
  const std::vector<PromptCase> cases = {
      {"", false},
      {"   ", false},
      {"\n\t ", false},
      {"  Quorbin  Dictora \n", true},
      {"Okay, so the screen says a few words.", true},
  };
  LoopbackBackend backend;
  const Client client(backend.base_url());
  for (const auto& c : cases) {
    ASSERT_TRUE(client.transcribe_with_language("x", "en", c.prompt, 0, "t").has_value());
  }
  const auto got = backend.received();
  ASSERT_EQ(got.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto parts = parts_of(got[i]);
    const WirePart* part = find_part(parts, "prompt");
    SCOPED_TRACE("prompt «" + cases[i].prompt + "»");
    if (cases[i].sent) {
      ASSERT_NE(part, nullptr);
      EXPECT_EQ(part->data, cases[i].prompt);
      // With "en" as the language, this also checks that the prompt comes after it.
      EXPECT_EQ(names_of(parts).back(), "prompt");
    } else {
      EXPECT_EQ(part, nullptr);
    }
  }
}

// A length of 0 leaves the header out instead of sending "0". The largest 64-bit value checks the
// formatting: as a signed number it would come out as -1, and through a double it would be rounded
// to 18446744073709551616.
TEST(TranscribeRequest, DurationHeader_IsSentOnlyForANonZeroLength) {
  LoopbackBackend backend;
  const Client client(backend.base_url());
  ASSERT_TRUE(client.transcribe_with_language("x", "en", "", 0, "t").has_value());
  ASSERT_TRUE(client.transcribe_with_language("x", "en", "", 1234, "t").has_value());
  ASSERT_TRUE(client.transcribe_with_language("x", "en", "", UINT64_C(18446744073709551615), "t")
                  .has_value());
  const auto got = backend.received();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].header_count("x-quorbin-duration-ms"), 0u);
  EXPECT_EQ(got[1].header("x-quorbin-duration-ms"), "1234");
  EXPECT_EQ(got[2].header("x-quorbin-duration-ms"), "18446744073709551615");
}

// The content type follows the extension of the name without regard to case: "Meeting.M4A" gives
// audio/mp4 although the data starts with ID3, the mark of an MP3 tag. The name itself keeps its
// capitals. This call takes no length, so the duration header must be absent, and "auto" drops the
// language part.
TEST(TranscribeRequest, FileUpload_UsesItsNameAndType_AndNoDuration) {
  LoopbackBackend backend;
  const Client client(backend.base_url());
  ASSERT_TRUE(
      client.transcribe_file("ID3data", "Meeting.M4A", "auto", "Quorbin", "tok").has_value());
  const auto got = backend.received();
  ASSERT_EQ(got.size(), 1u);
  const auto& r = got[0];
  EXPECT_EQ(r.header_count("x-quorbin-duration-ms"), 0u);
  EXPECT_EQ(r.header("Authorization"), "Bearer tok");
  const auto parts = parts_of(r);
  EXPECT_EQ(names_of(parts), (std::vector<std::string>{"model", "response_format", "temperature",
                                                       "file", "prompt"}));
  const WirePart* file = find_part(parts, "file");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->filename, "Meeting.M4A");
  EXPECT_EQ(file->content_type, "audio/mp4");
  EXPECT_EQ(file->data, "ID3data");
}

// The name holds a quote, which could end the filename attribute early, and line breaks, which
// could start a new header or the part's data. The part list, the data and the type must come out
// as for an ordinary name. The ".mp3" in the middle does not count as the extension, hence
// application/octet-stream.
TEST(TranscribeRequest, FileNameWithQuotesAndLineBreaks_StaysInsideItsPart) {
  LoopbackBackend backend;
  const Client client(backend.base_url());
  ASSERT_TRUE(client.transcribe_file("data", "evil\".mp3\r\nX-Injected: 1\r\n\r\nx", "en", "", "t")
                  .has_value());
  const auto got = backend.received();
  ASSERT_EQ(got.size(), 1u);
  const auto parts = parts_of(got[0]);
  EXPECT_EQ(names_of(parts), (std::vector<std::string>{"model", "response_format", "temperature",
                                                       "file", "language"}));
  const WirePart* file = find_part(parts, "file");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->data, "data");
  EXPECT_EQ(file->content_type, "application/octet-stream");
  // Searches the raw body, not the parsed parts, so it also covers text that the parser might have
  // skipped over.
  EXPECT_EQ(got[0].body.find("\r\nX-Injected"), std::string::npos);
}

// Here the caller gives name, type and length directly, and they must reach the wire without being
// derived again.
TEST(TranscribeRequest, Inner_SendsTheGivenNameTypeAndLength) {
  LoopbackBackend backend;
  const Client client(backend.base_url());
  ASSERT_TRUE(
      client.transcribe_inner("wav", "audio.wav", "audio/wav", "fr", "p", 5000, "tok").has_value());
  const auto got = backend.received();
  ASSERT_EQ(got.size(), 1u);
  const auto& r = got[0];
  EXPECT_EQ(r.header("x-quorbin-duration-ms"), "5000");
  const auto parts = parts_of(r);
  const WirePart* file = find_part(parts, "file");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->filename, "audio.wav");
  EXPECT_EQ(file->content_type, "audio/wav");
}

// The type must have text on both sides of a slash and no line break, since it becomes a header
// line of the file part. A bad one is reported as Network, the same kind as a failed connection.
TEST(TranscribeRequest, InvalidContentType_GivesNetwork_AndSendsNothing) {
  LoopbackBackend backend;
  const Client client(backend.base_url());
  for (const std::string type : {"audio/wav\r\nX-Evil: 1", "", "audio", "/wav", "audio/"}) {
    SCOPED_TRACE("type «" + type + "»");
    const auto result = client.transcribe_inner("x", "a.wav", type, "", "", 0, "t");
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is<Network>());
  }
  // Checked once after the loop: a single request from any of the five types would make it fail.
  EXPECT_TRUE(backend.received().empty());
}

// Each row sets exactly one of text and error. The test reads error without checking it when text
// is empty, so a row with neither would be undefined behaviour.
struct StatusCase {
  std::string name;
  Answer answer;
  std::optional<std::string> text;       // expected success text
  std::optional<TranscribeError> error;  // or expected error
};

TEST(TranscribeStatus, MapsEveryAnswer_OntoTextOrError) {
  // Builds a 429 answer that differs only in its Retry-After value.
  const auto rate_limited = [](std::string value) {
    return Answer{429, "slow down", "text/plain", {{"Retry-After", std::move(value)}}};
  };
  // An empty string in the text column is an expected success, while {} means no text expected;
  // the 202 row depends on that difference. " Done. Thanks for watching! " becomes "Done": the
  // credit line goes, and the full stop and spaces around it too. In the 429 rows,
  // 18446744073709551615 is kept because it just fits 64 bits, and one more falls back to 60.
  const std::vector<StatusCase> cases = {
      {"200 text", {200, R"({"text":"hello"})"}, "hello", {}},
      {"200 credit line cut", {200, R"({"text":" Done. Thanks for watching! "})"}, "Done", {}},
      {"200 extra keys", {200, R"({"text":"hi","x_groq":{"id":"1"},"n":2})"}, "hi", {}},
      {"202 empty text", {202, R"({"text":""})"}, "", {}},
      {"400", {400, "bad audio", "text/plain"}, {}, TranscribeError{Api{400, "bad audio"}}},
      {"401", {401, "token rejected", "text/plain"}, {}, TranscribeError{Unauthorized{}}},
      {"403",
       {403, R"({"error":"forbidden"})"},
       {},
       TranscribeError{Api{403, R"({"error":"forbidden"})"}}},
      {"413", {413, "too large", "text/plain"}, {}, TranscribeError{Api{413, "too large"}}},
      {"429 no header", {429, "", "text/plain"}, {}, TranscribeError{RateLimited{60}}},
      {"429 30", rate_limited("30"), {}, TranscribeError{RateLimited{30}}},
      {"429 +30", rate_limited("+30"), {}, TranscribeError{RateLimited{30}}},
      {"429 30s", rate_limited("30s"), {}, TranscribeError{RateLimited{60}}},
      {"429 -1", rate_limited("-1"), {}, TranscribeError{RateLimited{60}}},
      {"429 date",
       rate_limited("Wed, 21 Oct 2026 07:28:00 GMT"),
       {},
       TranscribeError{RateLimited{60}}},
      {"429 0", rate_limited("0"), {}, TranscribeError{RateLimited{0}}},
      {"429 max",
       rate_limited("18446744073709551615"),
       {},
       TranscribeError{RateLimited{UINT64_C(18446744073709551615)}}},
      {"429 overflow", rate_limited("18446744073709551616"), {}, TranscribeError{RateLimited{60}}},
      {"500", {500, "boom", "text/plain"}, {}, TranscribeError{Api{500, "boom"}}},
      {"502",
       {502, "<html>bad gateway</html>", "text/html"},
       {},
       TranscribeError{Api{502, "<html>bad gateway</html>"}}},
      {"503 empty body", {503, "", "text/plain"}, {}, TranscribeError{Api{503, ""}}},
      {"302 is not followed",
       {302, "moved", "text/plain", {{"Location", "/elsewhere"}}},
       {},
       TranscribeError{Api{302, "moved"}}},
  };
  LoopbackBackend backend;
  const Client client(backend.base_url());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to come before the call, since it replaces the answer of the previous case.
    backend.answer(c.answer);
    const auto result = client.transcribe_with_language("x", "en", "", 1000, "tok");
    if (c.text) {
      ASSERT_TRUE(result.has_value()) << result.error().debug();
      EXPECT_EQ(*result, *c.text);
    } else {
      // The result is dereferenced only when this assertion fails, which is exactly when it holds
      // a text.
      ASSERT_FALSE(result.has_value()) << *result;
      EXPECT_EQ(result.error(), *c.error) << result.error().debug();
      EXPECT_EQ(result.error().display(), c.error->display());
    }
  }
  EXPECT_EQ(backend.received().size(), cases.size());  // never retried by the client
}

// A 200 status alone is not a success: the body must be a JSON object with a string under "text".
// {"text":5} fails on the type, and {"Text":"hi"} on the key, which is case-sensitive.
TEST(TranscribeStatus, UndecodableSuccessBody_GivesNetwork) {
  const std::vector<std::string> bodies = {
      "not json",    "{}", R"({"text":5})",    R"({"text":null})",         "[]",
      R"(["text"])", "",   R"({"Text":"hi"})", R"({"text":"unterminated)",
  };
  LoopbackBackend backend;
  const Client client(backend.base_url());
  for (const auto& body : bodies) {
    SCOPED_TRACE("body «" + body + "»");
    backend.answer({200, body});
    const auto result = client.transcribe_with_language("x", "en", "", 0, "tok");
    ASSERT_FALSE(result.has_value());
    // Must stop the test on failure, because get_if below is dereferenced without a null check.
    ASSERT_TRUE(result.error().is<Network>()) << result.error().debug();
    // The cause is kept in message, while display() gives the same general sentence whatever the
    // cause was.
    EXPECT_FALSE(result.error().get_if<Network>()->message.empty());
    EXPECT_EQ(result.error().display(), "couldn't reach Dictora \u2014 check your connection");
  }
}

TEST(TranscribeStatus, NoAnswerInTime_GivesNetwork) {
  LoopbackBackend backend;
  backend.answer({.hang = true});
  // The short limit of 300 ms keeps the test quick; the backend holds the request without
  // answering, so only this limit ends the call.
  const Client client(backend.base_url(), std::chrono::milliseconds(300));
  const auto result = client.transcribe_with_language("x", "en", "", 0, "secret-token");
  ASSERT_FALSE(result.has_value());
  ASSERT_TRUE(result.error().is<Network>()) << result.error().debug();
  // The message may end up in a log, so it must not contain the token that was sent.
  EXPECT_EQ(result.error().get_if<Network>()->message.find("secret-token"), std::string::npos);
}

// Nothing listens on the port, so the failure comes at connect, before any HTTP exchange. The
// error must still name a cause and leave out the token.
TEST(TranscribeStatus, ConnectionRefused_GivesNetwork) {
  const Client client("http://127.0.0.1:" + std::to_string(testing_backend::closed_port()));
  const auto result = client.transcribe_with_language("x", "en", "", 0, "secret-token");
  ASSERT_FALSE(result.has_value());
  ASSERT_TRUE(result.error().is<Network>()) << result.error().debug();
  const std::string& message = result.error().get_if<Network>()->message;
  EXPECT_FALSE(message.empty());
  EXPECT_EQ(message.find("secret-token"), std::string::npos);
  // Checked apart from message because debug() builds its own text around it.
  EXPECT_EQ(result.error().debug().find("secret-token"), std::string::npos);
}

// An empty optional stands for a missing header, as opposed to one that is present but empty. Both
// give 60.
struct RetryAfterCase {
  std::optional<std::string> header;
  std::uint64_t seconds;
};

// Accepted are digits alone, with at most one "+" before them: "+30" gives 30 and "007" gives 7.
// Spaces are not trimmed, so " 30" gives 60, as do a sign without digits, a fraction, a date and a
// number beyond 64 bits. "3\x80" covers a byte that is negative where char is signed, which the
// standard character functions do not accept.
TEST(RetryAfter, ParsesPlainDecimalSeconds_ElseSixty) {
  const std::vector<RetryAfterCase> cases = {
      {std::nullopt, 60},
      {"30", 30},
      {"+30", 30},
      {" 30", 60},
      {"30 ", 60},
      {"30s", 60},
      {"-1", 60},
      {"", 60},
      {"+", 60},
      {"++1", 60},
      {"0", 0},
      {"007", 7},
      {"3.5", 60},
      {"\t30", 60},
      {"3\x80", 60},
      {"Wed, 21 Oct 2026 07:28:00 GMT", 60},
      {"18446744073709551615", UINT64_C(18446744073709551615)},
      {"18446744073709551616", 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("header «" + c.header.value_or("<none>") + "»");
    std::optional<std::string_view> view;
    // The view borrows the string inside the case, which outlives the call. Without a header it
    // stays empty, so the parser can tell that apart from "".
    if (c.header) view = *c.header;
    EXPECT_EQ(speech::transcribe::parse_retry_after(view), c.seconds);
  }
}

// An error with both of its texts: display for the user, debug for diagnosis.
struct DisplayCase {
  TranscribeError error;
  std::string display;
  std::string debug;
};

// For Network and Api the display text hides the details, so a server's message never reaches the
// user; debug keeps them. Quotes inside a message are escaped there: boom "x" is printed as \"x\",
// which takes the extra backslashes in the literal.
TEST(TranscribeErrorText, DisplayTexts_AreTheUsersMessages) {
  const std::vector<DisplayCase> cases = {
      {TranscribeError{speech::transcribe::NotSignedIn{}}, "not signed in", "NotSignedIn"},
      {TranscribeError{Unauthorized{}}, "session expired \u2014 sign in again", "Unauthorized"},
      {TranscribeError{Network{"Connection refused"}},
       "couldn't reach Dictora \u2014 check your connection", "Network(\"Connection refused\")"},
      {TranscribeError{RateLimited{30}}, "rate limited; retry after 30s",
       "RateLimited { retry_after_seconds: 30 }"},
      {TranscribeError{Api{500, "boom \"x\""}},
       "transcription service error \u2014 please try again",
       "Api { status: 500, message: \"boom \\\"x\\\"\" }"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

}  // namespace
