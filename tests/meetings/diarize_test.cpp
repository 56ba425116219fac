// The diarization client against the fake backend on a loopback port of its own: the request
// (URL forms, headers, body), the reply forms and every error form.
#include "meetings/diarize.h"

#include <fstream>

#include <gtest/gtest.h>

#include <memory>

#include "fakes/fake_services.h"

namespace {

using nlohmann::json;

// One fake backend serves the whole suite, and each test begins by resetting it and fetching a
// token. Tests script an answer, call the client through run() and then look at the result or at
// the request the fake recorded.
class Diarize : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    fakes_ = std::make_unique<fakes::FakeServices>(fakes::FakeServices::Options{0, 0, {}});
  }
  static void TearDownTestSuite() { fakes_.reset(); }
  void SetUp() override {
    fakes_->reset();
    token_ = fakes_->control("POST", "tokens", {{"email", "ada@example.org"}})["access_token"];
  }

  // One scripted answer of /v1/diarize.
  void answer(int status, const std::string& body, const std::string& content_type = "") {
    json rule = {{"path", "/v1/diarize"}, {"status", status}, {"body", body}};
    // The type is left out when none is given, so the fake answers with its own default.
    if (!content_type.empty()) rule["content_type"] = content_type;
    fakes_->add_rule(rule);
  }

  tl::expected<std::vector<meetings::Segment>, std::string> run(std::string language = "auto",
                                                                std::uint64_t ms = 1000) {
    // The length is passed because the bytes include a zero, at which a plain C string would end
    // after "RIFF". The client has to send all nine.
    return meetings::diarize::diarize(std::string("RIFF\0\x01wav", 9), token_, language, ms);
  }

  // The newest request; a test that makes several calls checks each right after it is made.
  json last_request() { return fakes_->requests("backend", "/v1/diarize").back(); }

  static inline std::unique_ptr<fakes::FakeServices> fakes_;
  // Built anew with each test object, after the suite's setup has started the fake, so the address
  // is known by then.
  fakes::ScopedEnv backend_{"QUORBIN_BACKEND_URL", fakes_ ? fakes_->backend_url() : ""};
  std::string token_;
};

TEST_F(Diarize, Request_UrlHeadersAndBody) {
  // "auto" and an empty language send no query at all, but the match is exact: "Auto" goes out as
  // it stands. Reserved characters are escaped (& as %26, = as %3D, space as %20, # as %23), so
  // the value stays one parameter.
  const std::pair<std::string, std::string> languages[] = {
      {"auto", ""},
      {"", ""},
      {"lt", "language=lt"},
      {"Auto", "language=Auto"},
      {"en&x=1 #", "language=en%26x%3D1%20%23"}};
  for (const auto& [language, query] : languages) {
    ASSERT_TRUE(run(language)) << language;
    EXPECT_EQ(last_request()["query"], query) << language;
  }
  // A duration of zero is still sent as a header, not left out.
  ASSERT_TRUE(run("lt", 0));
  const json r = last_request();
  EXPECT_EQ(r["headers"]["x-quorbin-duration-ms"], "0");
  EXPECT_EQ(r["headers"]["content-type"], "audio/wav");
  EXPECT_EQ(r["headers"]["authorization"], "Bearer " + token_);
  // The nine bytes in base64, with the zero and the 0x01 in the middle intact.
  EXPECT_EQ(r["body_b64"], "UklGRgABd2F2");
  ASSERT_TRUE(run("lt", 125000));
  EXPECT_EQ(last_request()["headers"]["x-quorbin-duration-ms"], "125000");
  EXPECT_EQ(meetings::diarize::request_url("http://h", "lt"), "http://h/v1/diarize?language=lt");
}

TEST_F(Diarize, Replies_Table) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string error;  // empty: success
    std::size_t pieces = 0;
  };
  // Longer than the part an error message keeps, with white space at both ends to show that it is
  // trimmed before the cut.
  const std::string long_body = [] {
    std::string s = "  ";
    for (int i = 0; i < 1000; ++i) s += "\u0105";  // ą, two bytes each
    return s + "\n";
  }();
  std::string cut = "diarize API 500 Internal Server Error: ";
  // The limit is 300 characters, not bytes: these take 600 bytes, and a cut by bytes could split a
  // letter.
  for (int i = 0; i < 300; ++i) cut += "\u0105";
  // An error that is a string makes the reply a failure even when it is empty or pieces came with
  // it; null does not. Parse errors give the column where reading stopped: in "{} x" the extra
  // text is at column 4, and the "-5" ends at column 23. A number has to be a whole one that is
  // not negative.
  const Case cases[] = {
      {"empty object", 200, "{}", "", 0},
      {"two pieces", 200,
       R"({"error":null,"segments":[{"t_ms":0,"speaker":"s2","text":"a"},{"t_ms":5,"speaker":"x","text":"b"}]})",
       "", 2},
      {"white space around", 200, " \n {\"segments\":[]} \n", "", 0},
      {"error with pieces", 200,
       R"({"segments":[{"t_ms":0,"speaker":"s1","text":"a"}],"error":"gpu down"})",
       "diarization failed: gpu down"},
      {"empty error", 200, R"({"error":""})", "diarization failed: "},
      {"trailing text", 200, "{} x",
       "diarize response parse failed: trailing characters at line 1 column 4"},
      {"piece without speaker", 200, R"({"segments":[{"t_ms":0,"text":"a"}]})",
       "diarize response parse failed: missing field `speaker` at line 1 column 34"},
      {"negative t_ms", 200, R"({"segments":[{"t_ms":-5,"speaker":"a","text":"a"}]})",
       "diarize response parse failed: invalid value: integer `-5`, expected u64 at line 1 column "
       "23"},
      {"fraction t_ms", 200, R"({"segments":[{"t_ms":1.5,"speaker":"a","text":"a"}]})",
       "diarize response parse failed: invalid type: floating point `1.5`, expected u64 at line 1 "
       "column 24"},
      {"status 299", 299, "{}", "", 0},
      {"status 300", 300, "{}", "diarize API 300 Multiple Choices: {}"},
      {"long error body", 500, long_body, cut},
      {"empty error body", 500, "", "diarize API 500 Internal Server Error: "},
      {"unknown status", 599, "busy", "diarize API 599 <unknown status code>: busy"},
  };
  for (const auto& c : cases) {
    // Cleared so that the case before cannot answer in place of this one.
    fakes_->clear_rules();
    answer(c.status, c.body);
    auto r = run();
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ(r->size(), c.pieces) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
    }
  }
  fakes_->clear_rules();
  answer(
      200,
      R"({"segments":[{"t_ms":7,"speaker":"s2","text":" hi "},{"t_ms":3,"speaker":"S","text":"yo"}]})");
  auto r = run();
  ASSERT_TRUE(r);
  // Pieces keep the order and the exact text of the reply: 7 stays ahead of 3, and the spaces
  // around "hi" remain.
  EXPECT_EQ(*r, (std::vector<meetings::Segment>{{7, "s2", " hi "}, {3, "S", "yo"}}));
}

// The bodies are given in base64 because a lone 0xE4 is not valid UTF-8 and could not stand in a
// JSON string.
TEST_F(Diarize, ErrorBody_DecodedByTheCharsetOfItsContentType) {
  // "Zu spät" in ISO-8859-1: ä is the single byte 0xE4.
  fakes_->add_rule({{"path", "/v1/diarize"},
                    {"status", 503},
                    {"body_b64", "WnUgc3DkdA=="},
                    {"content_type", "text/plain; charset=ISO-8859-1"}});
  EXPECT_EQ(run().error(), "diarize API 503 Service Unavailable: Zu sp\u00e4t");
  // Without a charset the bytes are read as UTF-8; what does not decode becomes U+FFFD.
  fakes_->clear_rules();
  fakes_->add_rule({{"path", "/v1/diarize"},
                    {"status", 503},
                    {"body_b64", "WnUgc3DkdA=="},
                    {"content_type", "text/plain"}});
  // 0xE4 opens a longer UTF-8 sequence, but "t" cannot continue it. That one byte is replaced and
  // the "t" is kept.
  EXPECT_EQ(run().error(), "diarize API 503 Service Unavailable: Zu sp\ufffdt");
}

TEST_F(Diarize, NoAnswer_TheClientsOwnText) {
  fakes_->add_rule({{"path", "/v1/diarize"}, {"drop", true}});
  auto dropped = run();
  ASSERT_FALSE(dropped);
  EXPECT_FALSE(dropped.error().empty());
  // Replaces the fixture's address for the rest of this test, so the next call does not reach the
  // fake.
  fakes::ScopedEnv nowhere("QUORBIN_BACKEND_URL", "http://127.0.0.1:1");
  auto refused = run();
  ASSERT_FALSE(refused);
  // The wording is the HTTP client's, so the test asks just for the address it tried and for a
  // single line.
  EXPECT_NE(refused.error().find("127.0.0.1"), std::string::npos) << refused.error();
  EXPECT_EQ(refused.error().find('\n'), std::string::npos);
}

// A separate encoder, so the expected upload does not depend on the code under test.
std::string base64(const std::string& bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // Three bytes make one 24-bit number. Each goes through uint8_t first, because a signed char
    // above 0x7F would be extended with ones and spoil the higher bits.
    const auto n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                   (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) | std::uint8_t(bytes[i + 2]);
    // Takes six bits at a time from the top, with shifts of 18, 12, 6 and 0.
    for (int k = 3; k >= 0; --k) out += kAlphabet[(n >> (6 * k)) & 63];
  }
  // One byte left over gives two letters and "==", two bytes give three letters and "=". The
  // uploads below reach each ending: 44 and 77 bytes leave two over, 320044 leaves one and 1048620
  // leaves none.
  if (i < bytes.size()) {
    std::uint32_t n = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) n |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

TEST(WavHeader, CanonicalFieldsLittleEndian) {
  const std::string h = meetings::diarize::wav_header(320000);
  ASSERT_EQ(h.size(), 44u);
  // The length is needed because the literal contains zeros. 320000 is 0x0004E200, stored low byte
  // first as 00 E2 04 00. The RIFF size is 36 more, so it starts with 24. The fields between
  // describe 16000 samples a second, one channel, 16 bits and 32000 bytes a second.
  const std::string expected(
      "RIFF\x24\xe2\x04\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00"
      "\x80\x3e\x00\x00\x00\x7d\x00\x00\x02\x00\x10\x00"
      "data\x00\xe2\x04\x00",
      44);
  EXPECT_EQ(h, expected);
  // 4294967259 + 36 is 4294967295, the largest value four bytes hold, so this is the longest data
  // whose RIFF size does not wrap.
  EXPECT_EQ(meetings::diarize::wav_header(4294967259u).substr(4, 4),
            std::string("\xff\xff\xff\xff", 4));
}

// The raw file goes up behind its header, read from disk as the upload goes: the same bytes as
// the whole WAV in memory, with the length the file's size gives.
TEST_F(Diarize, RawFile_StreamedBehindTheHeader) {
  support::TempDir dir;
  for (std::size_t size :
       {std::size_t{0}, std::size_t{33}, std::size_t{320000}, std::size_t{1} << 20}) {
    std::string raw(size, '\0');
    // 7919 is odd, so the low byte runs through all 256 values before it repeats. Bytes lost or
    // moved during streaming would show, which they would not in a file of zeros.
    for (std::size_t i = 0; i < size; ++i) raw[i] = static_cast<char>((i * 7919) & 0xff);
    const auto path = dir.path() / "m.others.pcm";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << raw;
    auto pieces = meetings::diarize::diarize_raw_file(path, token_, "lt");
    ASSERT_TRUE(pieces) << pieces.error();
    const json r = last_request();
    // With size 0 the header goes up alone, and the upload is still made.
    EXPECT_EQ(r["body_b64"],
              base64(meetings::diarize::wav_header(static_cast<std::uint32_t>(size)) + raw))
        << size;
    // 32000 bytes a second is 32 for each millisecond, rounded down: 33 bytes give 1 and 320000
    // give 10000.
    EXPECT_EQ(r["headers"]["x-quorbin-duration-ms"], std::to_string(size / 32));
    EXPECT_EQ(r["headers"]["content-type"], "audio/wav");
    EXPECT_EQ(r["query"], "language=lt");
  }
}

TEST_F(Diarize, RawFile_MissingFileIsAnError) {
  support::TempDir dir;
  auto pieces = meetings::diarize::diarize_raw_file(dir.path() / "none.others.pcm", token_, "auto");
  ASSERT_FALSE(pieces);
  EXPECT_EQ(pieces.error(), "No such file or directory");
  // The file has to be opened before the request starts, so a missing one never reaches the
  // backend.
  EXPECT_TRUE(fakes_->requests("backend", "/v1/diarize").empty());
}

}  // namespace
