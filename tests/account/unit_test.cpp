// Pure and file-level behaviour of the account module and the HTTP client: texts, the session
// file, slots, the backend address, token decoding, first names, query parsing and PKCE.
#include <sodium.h>
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "account/auth.h"
#include "account/support_mail.h"
#include "build_config.h"
#include "core/http.h"
#include "core/paths.h"
#include "fakes/fake_services.h"

namespace {

using account::auth::AuthError;

// Encodes bytes as URL-safe base64 without padding, the form the parts of a JWT use.
std::string b64url(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING),
                  '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  // The length macro counts the terminating NUL, so the buffer is one longer than the text: one
  // input byte gives 2 characters plus the NUL, 3 in all. Without this cut the NUL would end up
  // inside the token built by jwt.
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Builds a three-part token around the payload. The last part is a fixed word, not a computed
// signature, which is enough for tests that only read the payload.
std::string jwt(const nlohmann::json& payload) {
  return b64url(R"({"alg":"HS256"})") + "." + b64url(payload.dump()) + ".sig";
}

unsigned mode_of(const std::filesystem::path& p) {
  // Zeroed so that a failed stat yields mode 0, which cannot pass for the 0600 the tests expect.
  struct stat st {};
  ::stat(p.c_str(), &st);
  // Drops the file type bits: a regular file with st_mode 0100600 gives 0600.
  return st.st_mode & 0777;
}

// Gives each test its own home directory and clears the slot variable, so a value set in the
// developer's shell cannot change the file name. Both are declared before session, so they are in
// place when it is built and outlive it.
class SessionFile : public ::testing::Test {
 protected:
  fakes::TempHome home;
  fakes::ScopedEnv slot{"QUORBIN_SESSION_SLOT", std::nullopt};
  // This process's session; a new one is a fresh launch's.
  std::unique_ptr<account::auth::Session> session = std::make_unique<account::auth::Session>();
};

TEST(StatusText, StandardPhrasesAndUnknownCodes) {
  const std::pair<long, const char*> cases[] = {
      {200, "200 OK"},
      {204, "204 No Content"},
      {401, "401 Unauthorized"},
      {404, "404 Not Found"},
      {418, "418 I'm a teapot"},
      {429, "429 Too Many Requests"},
      {500, "500 Internal Server Error"},
      {503, "503 Service Unavailable"},
      {599, "599 <unknown status code>"},
      {299, "299 <unknown status code>"},
  };
  // 299 and 599 lie in known classes but have no phrase of their own, so they show that the
  // fallback goes by the exact code and not by its first digit.
  for (const auto& [code, text] : cases) EXPECT_EQ(http::status_text(code), text) << code;
}

// The .invalid top-level domain is reserved and never resolves, so the request fails without
// depending on a real server. The header value must then be absent from the whole message,
// including the part that would name the host.
TEST(HttpClient, SensitiveHeaderValueNeverInErrorText_WhenRequestFails) {
  const std::string secret = "secret-token-7f3a9";
  http::Request req;
  // The secret also appears where curl would echo it back (the host name).
  req.url = "http://" + secret + ".invalid/v1/x";
  req.headers = {{"Authorization", secret, true}};
  req.timeout = std::chrono::seconds(10);
  const auto r = http::send(req);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error->message.find(secret), std::string::npos) << r.error->message;
  // Keeps the check above from being met by an empty message: the error must still say something.
  EXPECT_FALSE(r.error->message.empty());
}

TEST(HttpClient, ReportsTransportErrorText_WhenNothingListens) {
  http::Request req;
  // Nothing is expected to listen on loopback port 1, so the connection is refused at once.
  req.url = "http://127.0.0.1:1/";
  const auto r = http::send(req);
  ASSERT_FALSE(r.ok());
  // The first letter is left out so that both "Connect" and "connect" match.
  EXPECT_NE(r.error->message.find("onnect"), std::string::npos) << r.error->message;
}

// The variants treat their detail differently. network hides "curl: boom" behind a general
// sentence, api shows the message without its 503, and keyring appends the detail to a prefix.
// debug still shows what network hides, as the last check proves.
TEST(AuthErrorText, DisplayTextsOfEveryVariant) {
  EXPECT_EQ(AuthError::not_signed_in().display(), "not signed in");
  EXPECT_EQ(AuthError::invalid_credentials().display(), "invalid email or password");
  EXPECT_EQ(AuthError::network("curl: boom").display(),
            "couldn't reach the sign-in service \u2014 check your connection");
  EXPECT_EQ(AuthError::api(503, "the message").display(), "the message");
  EXPECT_EQ(AuthError::keyring("Permission denied").display(), "keyring error: Permission denied");
  EXPECT_EQ(AuthError::oauth_cancelled().display(), "Google sign-in was cancelled");
  EXPECT_EQ(AuthError::oauth_timeout().display(), "Google sign-in timed out \u2014 try again");
  EXPECT_EQ(AuthError::oauth_no_port().display(),
            "couldn't open the sign-in window \u2014 no free local port");
  EXPECT_EQ(AuthError::network("x").debug(), "Network(\"x\")");
}

// The value is trimmed, then accepted only if it consists of ASCII letters, digits, "_" or "-" and
// is at most 64 characters long. Anything else selects the default file instead of being cleaned
// up, so "../evil" never becomes part of a path. The two long cases sit on either side of the
// limit: 64 is accepted, 65 is not.
TEST(SessionSlot, OnlyPlainWordsSelectAFile) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "session"},
      {"  work  ", "session-work"},
      {"   ", "session"},
      {"", "session"},
      {"a_b-9", "session-a_b-9"},
      {"../evil", "session"},
      {"a/b", "session"},
      {"two words", "session"},
      {std::string(64, 'x'), "session-" + std::string(64, 'x')},
      {std::string(65, 'x'), "session"},
      {"caf\xC3\xA9", "session"},
  };
  for (const auto& [value, stem] : cases) {
    fakes::ScopedEnv env("QUORBIN_SESSION_SLOT", value);
    // keyring_user returns the stem of the session file name; store::path adds the directory and
    // ".json".
    EXPECT_EQ(account::auth::keyring_user(), stem) << value.value_or("<unset>");
  }
}

TEST(BackendUrl, OverrideIsTakenExactly) {
  // This variable replaces the built-in address in a test build, so it must be unset for the
  // default below to be the built-in one.
  fakes::ScopedEnv fakes_backend("DICTORA_TEST_BACKEND_URL", std::nullopt);
  {
    fakes::ScopedEnv env("QUORBIN_BACKEND_URL", std::nullopt);
    EXPECT_EQ(account::auth::backend_url(), build_config::kDefaultBackendUrl);
  }
  {
    // An empty override counts as set and gives an empty address. The test-build variable differs:
    // there an empty value keeps the default.
    fakes::ScopedEnv env("QUORBIN_BACKEND_URL", "");
    EXPECT_EQ(account::auth::backend_url(), "");
  }
  {
    // Neither the spaces nor the trailing slash are removed, so callers receive the text exactly
    // as it was set.
    fakes::ScopedEnv env("QUORBIN_BACKEND_URL", " http://x:1/ ");
    EXPECT_EQ(account::auth::backend_url(), " http://x:1/ ");
  }
}

// A test build lets the environment place the fakes' addresses and the callback ports; an
// empty or unreadable value leaves the built-in one, and QUORBIN_BACKEND_URL still wins.
TEST(TestBuildPlacement, EnvironmentReplacesTheBuiltInValues) {
  fakes::ScopedEnv user_backend("QUORBIN_BACKEND_URL", std::nullopt);
  for (const auto& [value, backend] :
       std::vector<std::pair<std::optional<std::string>, std::string>>{
           {std::nullopt, build_config::kDefaultBackendUrl},
           {"", build_config::kDefaultBackendUrl},
           {"http://127.0.0.1:9", "http://127.0.0.1:9"}}) {
    fakes::ScopedEnv env("DICTORA_TEST_BACKEND_URL", value);
    EXPECT_EQ(account::auth::backend_url(), backend) << value.value_or("<unset>");
    // The default moves together with the effective address as long as no user override is set.
    EXPECT_EQ(account::auth::default_backend_url(), backend) << value.value_or("<unset>");
  }
  {
    fakes::ScopedEnv env("DICTORA_TEST_BACKEND_URL", "http://127.0.0.1:9");
    // With both set, port 8 from the user's variable wins over port 9 from the test one.
    fakes::ScopedEnv user("QUORBIN_BACKEND_URL", "http://127.0.0.1:8");
    EXPECT_EQ(account::auth::backend_url(), "http://127.0.0.1:8");
  }
  {
    fakes::ScopedEnv env("DICTORA_TEST_AUTH_URL", "https://127.0.0.1:7");
    EXPECT_EQ(account::auth::auth_base_url(), "https://127.0.0.1:7");
  }
  // Copied from the constant, so the fallback cases keep matching if the built-in ports change.
  const std::vector<std::uint16_t> built_in(std::begin(account::auth::kOauthPorts),
                                            std::end(account::auth::kOauthPorts));
  // Entries that are not usable port numbers are dropped one by one, so "5001,junk" leaves 5001.
  // The built-in list returns only when nothing usable remains, as with "x", "0", or 70000, which
  // is above the 16-bit limit of 65535.
  for (const auto& [value, ports] :
       std::vector<std::pair<std::optional<std::string>, std::vector<std::uint16_t>>>{
           {std::nullopt, built_in},
           {"", built_in},
           {"x", built_in},
           {"0", built_in},
           {"70000", built_in},
           {"5001", {5001}},
           {"5001,5002,5003,5004", {5001, 5002, 5003, 5004}},
           {"5001,junk", {5001}}}) {
    fakes::ScopedEnv env("DICTORA_TEST_OAUTH_PORTS", value);
    EXPECT_EQ(account::auth::oauth_ports(), ports) << value.value_or("<unset>");
  }
}

TEST_F(SessionFile, PathIsInTheDataDirectory_WithSlot) {
  EXPECT_EQ(account::auth::store::path(), paths::data_dir() / "session.json");
  // Set after the first call to path(), so this also shows that the slot is read again on each
  // call and not kept from the first.
  fakes::ScopedEnv env("QUORBIN_SESSION_SLOT", " work ");
  EXPECT_EQ(account::auth::store::path(), paths::data_dir() / "session-work.json");
}

// The file starts out readable by others, because writing in place would keep its 0644 mode. The
// new content must arrive with mode 0600 whatever was there before.
TEST_F(SessionFile, WriteIsCompactAndOwnerOnly_EvenOverALooserFile) {
  const auto file = account::auth::store::path();
  std::filesystem::create_directories(file.parent_path());
  { std::ofstream(file) << "old"; }
  ::chmod(file.c_str(), 0644);
  ASSERT_TRUE(account::auth::store::write(account::auth::serialize_stored({"rt-1", "a@b.c"})));
  // The exact text matters here: refresh_token first, then email, with no spaces.
  EXPECT_EQ(fakes::read_text(file), R"({"refresh_token":"rt-1","email":"a@b.c"})");
  EXPECT_EQ(mode_of(file), 0600u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(SessionFile, WriteCreatesTheDirectories_AndRemoveToleratesAMissingFile) {
  ASSERT_TRUE(account::auth::store::write("{}"));
  EXPECT_TRUE(std::filesystem::exists(account::auth::store::path()));
  EXPECT_EQ(mode_of(account::auth::store::path()), 0600u);
  EXPECT_TRUE(account::auth::store::remove());
  EXPECT_FALSE(std::filesystem::exists(account::auth::store::path()));
  // Removing a file that is already gone still reports success, so sign-out can be repeated.
  EXPECT_TRUE(account::auth::store::remove());
  // The result has two layers: the outer one says whether reading worked, the inner one whether
  // there was a file. A missing file is a success with nothing inside, unlike the unreadable file
  // tested further down.
  auto missing = account::auth::store::read();
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
}

// Extra keys are ignored, while a missing refresh_token, one of the wrong type, or a record
// wrapped in an array makes the content unusable. With a repeated email key the first value
// counts, so the fourth case yields "e@x" and not "z".
TEST_F(SessionFile, ReadStored_DecodesOnlyCompleteRecords) {
  const std::pair<std::string, bool> cases[] = {
      {R"({"refresh_token":"r","email":"e@x","extra":1})", true},
      {R"({"email":"e@x"})", false},
      {R"({"refresh_token":1,"email":"e@x"})", false},
      {R"({"refresh_token":"r","email":"e@x","email":"z"})", true},
      {R"([{"refresh_token":"r","email":"e@x"}])", false},
      {"not json", false},
      {"", false},
  };
  for (const auto& [content, usable] : cases) {
    // A new session for each case, so nothing remembered from an earlier one can answer for this
    // content.
    session = std::make_unique<account::auth::Session>();
    ASSERT_TRUE(account::auth::store::write(content));
    const auto stored = session->read_stored();
    EXPECT_EQ(stored.has_value(), usable) << content;
    if (stored) {
      EXPECT_EQ(stored->email, "e@x");
    }
    // Reading never deletes the file, even when its content is unusable.
    EXPECT_TRUE(std::filesystem::exists(account::auth::store::path()));
  }
}

// The byte 0xFF cannot occur in UTF-8, so store::read reports a Keyring error. Session turns that
// error into "no stored session" for its callers, and the file stays where it is.
TEST_F(SessionFile, UnreadableFile_CountsAsSignedOut) {
  std::filesystem::create_directories(account::auth::store::path().parent_path());
  std::ofstream(account::auth::store::path(), std::ios::binary) << "\xff\xfe not text";
  auto read = account::auth::store::read();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), AuthError::Kind::Keyring);
  EXPECT_EQ(read.error().display(), "keyring error: stream did not contain valid UTF-8");
  EXPECT_FALSE(session->read_stored().has_value());
  EXPECT_FALSE(session->account_email().has_value());
  EXPECT_TRUE(std::filesystem::exists(account::auth::store::path()));
}

// A directory at the session path would block every later write. Reading renames it to a name
// starting with "session.json.bad-", keeps its contents, and then answers as if no file existed.
TEST_F(SessionFile, FolderInItsPlace_IsKeptAside_SoTheNextSignInCanBeStored) {
  const auto path = account::auth::store::path();
  std::filesystem::create_directories(path / "inside");
  auto read = account::auth::store::read();
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_FALSE(read->has_value());
  EXPECT_FALSE(std::filesystem::exists(path));
  // Exactly one such entry may exist, and it must still hold the inner folder, which proves a move
  // and not a delete.
  std::size_t aside = 0;
  for (const auto& e : std::filesystem::directory_iterator(path.parent_path())) {
    if (e.path().filename().string().rfind("session.json.bad-", 0) == 0) {
      EXPECT_TRUE(std::filesystem::exists(e.path() / "inside"));
      ++aside;
    }
  }
  EXPECT_EQ(aside, 1u);

  std::filesystem::create_directories(path);  // once more, now in the way of a write
  account::auth::TokenResponse reply{"at", "rt", 3600, {"me@x.org"}};
  // The typed email is empty, so the address returned comes from the reply.
  EXPECT_EQ(account::auth::store_session(*session, reply, ""), "me@x.org");
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
}

TEST_F(SessionFile, LogoutForgetsMemoryAndFile) {
  account::auth::TokenResponse reply{"at", "rt", 3600, {"me@x.org"}};
  ASSERT_TRUE(account::auth::store_session(*session, reply, "typed@x.org"));
  // The reply's address takes precedence over the one typed at sign-in.
  EXPECT_EQ(session->account_email(), "me@x.org");
  ASSERT_TRUE(session->logout());
  EXPECT_FALSE(session->account_email().has_value());
  EXPECT_FALSE(std::filesystem::exists(account::auth::store::path()));
  EXPECT_TRUE(session->logout());  // signed out already: still fine
}

// The typed email is used only when the reply carries none. With neither, store_session fails and
// leaves nothing behind, in the file or in memory.
TEST_F(SessionFile, StoreSession_FallsBackToTypedEmail_AndRefusesNoEmailAtAll) {
  ASSERT_EQ(account::auth::store_session(*session, {"at", "rt", 60, {std::nullopt}}, "typed@x.org"),
            "typed@x.org");
  session = std::make_unique<account::auth::Session>();
  account::auth::store::remove();
  auto refused = account::auth::store_session(*session, {"at", "rt", 60, {std::nullopt}}, "");
  ASSERT_FALSE(refused);
  EXPECT_FALSE(std::filesystem::exists(account::auth::store::path()));
  EXPECT_FALSE(session->account_email().has_value());
}

TEST_F(SessionFile, FreshProcessRereadsTheFile) {
  ASSERT_TRUE(account::auth::store_session(*session, {"at", "rt-9", 3600, {"keep@x.org"}}, ""));
  session = std::make_unique<account::auth::Session>();
  // The file holds only the refresh token and the email, so a new session starts without a session
  // in memory. This is checked first, before the calls below go to the file.
  EXPECT_FALSE(session->mem_session().has_value());
  EXPECT_EQ(session->account_email(), "keep@x.org");
  EXPECT_EQ(session->read_stored()->refresh_token, "rt-9");
}

TEST(TokenReply, RequiredKeysAndTypes) {
  auto ok = account::auth::parse_token_response(
      R"({"access_token":"a","refresh_token":"r","expires_in":3600,"user":{"email":"e@x"},"x":1})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->expires_in, 3600u);
  EXPECT_EQ(ok->user.email, "e@x");
  // A null email is accepted and reads as absent, which is the case store_session covers with the
  // typed address. An email of another type, such as 5 below, makes the whole reply invalid.
  auto null_email = account::auth::parse_token_response(
      R"({"access_token":"a","refresh_token":"r","expires_in":1,"user":{"email":null}})");
  ASSERT_TRUE(null_email);
  EXPECT_FALSE(null_email->user.email.has_value());
  // Each of these must be refused as a whole, not filled in with defaults. That includes a
  // negative lifetime and a body that is not JSON, such as an HTML error page.
  const char* bad[] = {
      R"({"access_token":"a","refresh_token":"r","user":{}})",
      R"({"access_token":"a","refresh_token":"r","expires_in":1})",
      R"({"access_token":"a","refresh_token":"r","expires_in":-1,"user":{}})",
      R"({"access_token":"a","expires_in":1,"user":{}})",
      R"({"access_token":"a","refresh_token":"r","expires_in":1,"user":{"email":5}})",
      "<html>",
  };
  for (const char* body : bad) EXPECT_FALSE(account::auth::parse_token_response(body)) << body;
}

TEST(FirstName, TakenFromUserMetadata) {
  using nlohmann::json;
  const std::pair<json, std::optional<std::string>> cases[] = {
      {{{"user_metadata", {{"given_name", "  "}, {"full_name", "Ada Lovelace"}}}}, "Ada"},
      {{{"user_metadata", {{"given_name", "grace"}}}}, "grace"},
      {{{"user_metadata", {{"name", "Linus Torvalds"}}}}, "Linus"},
      {{{"user_metadata", {{"full_name", "me@x.org Person"}, {"name", "Fallback"}}}}, std::nullopt},
      {{{"user_metadata", {{"given_name", std::string(31, 'a')}}}}, std::nullopt},
      {{{"user_metadata", {{"given_name", std::string(30, 'a')}}}}, std::string(30, 'a')},
      {{{"user_metadata", {{"given_name", 5}, {"name", "Kim"}}}}, "Kim"},
      {{{"sub", "x"}}, std::nullopt},
  };
  for (const auto& [payload, name] : cases) {
    EXPECT_EQ(account::auth::first_name_from_jwt(jwt(payload)), name) << payload.dump();
  }
  // A token without dots, or with a payload that is not base64, gives no name instead of an error.
  EXPECT_EQ(account::auth::first_name_from_jwt("no-dots"), std::nullopt);
  EXPECT_EQ(account::auth::first_name_from_jwt("a.!!!.c"), std::nullopt);
  // A payload still carrying "=" padding decodes once the padding is removed.
  const std::string padded = b64url(R"({"user_metadata":{"name":"Zoe"}})");
  // The payload is 32 bytes, which encode to 43 characters, so the loop adds one "=" to reach 44.
  // A JSON text whose length is a multiple of 3 would need no padding and leave this case
  // untested.
  std::string with_pad = padded;
  while (with_pad.size() % 4 != 0) with_pad += '=';
  EXPECT_EQ(account::auth::first_name_from_jwt("h." + with_pad + ".s"), "Zoe");
  // Two parts are enough; the signature part may be missing.
  EXPECT_EQ(account::auth::first_name_from_jwt("h." + padded), "Zoe");
}

// "+" becomes a space and %XX a byte, so "4%2F0Ab+c" reads "4/0Ab c". Broken or cut-off escapes
// such as "%G1" and "%4" stay as written. The first of several equal names wins, and names are
// case-sensitive. "code=" is present but empty, while a bare "code" counts as absent. A "#" is
// ordinary text here.
TEST(QueryParam, DecodesLikeABrowserForm) {
  const std::tuple<std::string, std::string, std::optional<std::string>> cases[] = {
      {"/callback?code=4%2F0Ab+c", "code", "4/0Ab c"},
      {"/callback?code=%2B", "code", "+"},
      {"/callback?code=%G1", "code", "%G1"},
      {"/callback?code=", "code", ""},
      {"/callback?x=1&code=a&code=b", "code", "a"},
      {"/callback?Code=a", "code", std::nullopt},
      {"/callback?code", "code", std::nullopt},
      {"/callback", "code", std::nullopt},
      {"/callback?code=ab%4", "code", "ab%4"},
      {"/cb?error=access_denied", "code", std::nullopt},
      {"/cb?code=a#frag", "code", "a#frag"},
  };
  for (const auto& [target, name, value] : cases) {
    EXPECT_EQ(account::auth::query_param(target, name), value) << target;
  }
}

// Letters, digits and "-._~" stay as they are; every other byte becomes %XX in upper-case hex. A
// space becomes %20, not "+", and the three UTF-8 bytes of the dash are encoded one by one.
TEST(PercentEncode, RedirectAddress) {
  EXPECT_EQ(account::auth::percent_encode("http://127.0.0.1:43918/callback"),
            "http%3A%2F%2F127.0.0.1%3A43918%2Fcallback");
  EXPECT_EQ(account::auth::percent_encode("a-._~ Z\xE2\x80\x94"), "a-._~%20Z%E2%80%94");
}

TEST(Pkce, VerifierAndChallengeShapes) {
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~";
  const auto v1 = account::auth::make_code_verifier();
  const auto v2 = account::auth::make_code_verifier();
  EXPECT_EQ(v1.size(), 64u);
  // Each call must draw fresh random characters; two equal verifiers of this length are not a
  // realistic chance.
  EXPECT_NE(v1, v2);
  EXPECT_EQ(v1.find_first_not_of(alphabet), std::string::npos);
  // A fixed input and its known challenge pin the whole computation: SHA-256, then URL-safe base64
  // without padding.
  EXPECT_EQ(account::auth::code_challenge(
                "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-."),
            "0yYmnP4bO4rGE_A5t7N38moWM6-SEO0vHhtepQ3V1eY");
  // A 32-byte digest encodes to 43 characters without padding, whatever the verifier's length.
  EXPECT_EQ(account::auth::code_challenge(v1).size(), 43u);
}

TEST(ResultPage, SaysWhatHappened) {
  const auto ok = account::auth::result_page(account::auth::PageOutcome::SignedIn);
  EXPECT_NE(ok.find("<title>You're signed in \u00b7 Dictora</title>"), std::string::npos);
  EXPECT_NE(ok.find("#1f7a4d"), std::string::npos);
  const auto cancelled = account::auth::result_page(account::auth::PageOutcome::Cancelled);
  EXPECT_NE(cancelled.find("Nothing changed. You can close this tab."), std::string::npos);
  const auto failed = account::auth::result_page(account::auth::PageOutcome::Failed);
  EXPECT_NE(failed.find("Sign-in failed"), std::string::npos);
  // The failure page must not carry the success wording anywhere, not even in its title.
  EXPECT_EQ(failed.find("You're signed in"), std::string::npos);
}

// Spaces must be %20 and line breaks %0A, because mail programs do not read "+" as a space in a
// mailto link. The body starts with three line breaks and a "---" line, followed by the version,
// the platform and the account text passed in. The expected text names linux, so it fits a build
// for that platform.
TEST(SupportMail, LinkCarriesVersionPlatformAndAccount) {
  EXPECT_EQ(account::support_mail::escape("Dictora help"), "Dictora%20help");
  EXPECT_EQ(account::support_mail::escape("a@b \u2014\n"), "a%40b%20%E2%80%94%0A");
  const std::string link = account::support_mail::link("not signed in");
  EXPECT_EQ(link, std::string("mailto:") + build_config::kSupportAddress +
                      "?subject=Dictora%20help&body=%0A%0A%0A---%0ADictora%20" +
                      build_config::kVersion + "%20on%20linux%0AAccount%3A%20not%20signed%20in%0A");
}

}  // namespace
