// The update check through the real binary: the fake backend's manifest, then the fake GitHub REST
// listener and the fake GitHub download listener, each scripted to answer, fail once, fail twice,
// send garbage or name the version in "tag_name".
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <memory>

#include "build_config.h"
#include "fakes/fake_services.h"
#include "support/app_harness.h"

namespace {

using namespace testsupport;

// These constants are initialized at run time in the order they stand here: kRepo has to come
// before the two paths built from it, and all of them before the table of cases that uses them.
const std::string kRepo = build_config::kReleaseRepo;
const std::string kMirrorPath = "/updates/latest.json";
// The fakes' listeners that the update sources point at.
const std::vector<std::string> kListeners = {"backend", "github_api", "github"};
const std::string kApiPath = "/repos/" + kRepo + "/releases/latest";
const std::string kDownloadPath = "/" + kRepo + "/releases/latest/download/latest.json";

// One application and one set of fakes for the whole suite; every test scripts the fakes anew.
class UpdateCheck : public ::testing::Test {
 protected:
  // gtest calls this once for the UpdateCheck tests and once more for the Sources tests, which
  // inherit it, so each of the two suites gets an application of its own. A start that fails
  // leaves client_ null, and SetUp then fails every test of the suite with the process's stderr.
  static void SetUpTestSuite() {
    fakes_ = std::make_unique<fakes::FakeServices>(
        fakes::FakeServices::Options{0, 0, {"github_api:0", "github:0"}});
    home_ = std::make_unique<TempHome>();
    app_ = std::make_unique<AppProcess>(*home_, Launch{});
    if (app_->wait_socket()) client_ = IpcClient::connect(home_->socket_path());
  }
  // The client goes first, then the application while its HOME and the fakes still exist. Clearing
  // client_ also matters for the next suite: a stale client would hide from SetUp that the new
  // application did not start.
  static void TearDownTestSuite() {
    client_.reset();
    app_.reset();
    home_.reset();
    fakes_.reset();
  }
  void SetUp() override {
    ASSERT_NE(client_, nullptr) << app_->stderr_text();
    fakes_->reset();
    // The application and its log live on from test to test, so the lines already there are
    // counted here and skipped later.
    warn_lines_before_ = warn_lines().size();
  }

  // The command's answer object ({"ok"} or {"err"}).
  static Json fetch() { return client_->command("cmd_fetch_latest_version", Json::object(), 60s); }

  static std::vector<std::string> warn_lines() {
    std::vector<std::string> out;
    for (auto& l : log_lines(*home_))
      if (l.find("update check failed") != std::string::npos) out.push_back(l);
    return out;
  }
  // The WARN lines of this test, once `n` of them reached the file.
  std::vector<std::string> new_warn_lines(std::size_t n) const {
    // The answer can arrive before the log lines do, so this polls. With 5 lines counted in SetUp
    // and 7 in the log now, the last 2 are returned. Running out of time is not reported here: the
    // caller gets the lines that came and compares their number.
    std::vector<std::string> lines;
    eventually([&] {
      auto all = warn_lines();
      lines.assign(all.begin() + static_cast<long>(warn_lines_before_), all.end());
      return lines.size() >= n;
    });
    return lines;
  }
  // The fakes are reset in SetUp, so requests of earlier tests do not add to this figure.
  static std::size_t hits(const std::string& listener, const std::string& path) {
    return fakes_->requests(listener, path).size();
  }

  static inline std::unique_ptr<fakes::FakeServices> fakes_;
  static inline std::unique_ptr<TempHome> home_;
  static inline std::unique_ptr<AppProcess> app_;
  static inline std::unique_ptr<IpcClient> client_;
  std::size_t warn_lines_before_ = 0;
};

struct Hits {
  std::string listener;
  std::string path;
  // Compared exactly: 0 says that the source must not be asked at all.
  std::size_t count;
};

// One scripted run of the check and what must come of it. A source absent from `hits` is not
// compared, so an empty list checks no request counts.
struct SourceCase {
  std::string name;
  std::vector<Json> rules;
  Json version;                     // the answer, or null for the error below
  std::vector<std::string> warned;  // `source="label" attempt=N` of each WARN line, in order
  std::vector<Hits> hits;
  std::string error_part = {};  // a part of every WARN line's error field, when set
};

// Answers 503 to the first `times` requests. After that the next rule for the same path takes
// over, which is how a case lets attempt 0 fail and attempt 1 succeed.
Json fail(const std::string& listener, const std::string& path, int times) {
  return {{"listener", listener}, {"method", "GET"}, {"path", path},
          {"status", 503},        {"body", "busy"},  {"times", times}};
}
// Has no `times`, so it serves both attempts. A string body goes out as it stands, which lets a
// case send broken JSON; a null body is turned into a dropped connection by the test.
Json answer(const std::string& listener, const std::string& path, Json body) {
  return {{"listener", listener}, {"method", "GET"}, {"path", path}, {"body", std::move(body)}};
}
// Attempts count from 0: the label "GitHub" with 1 gives `source="GitHub" attempt=1`, which is the
// second try.
std::string warned(const std::string& label, int attempt) {
  return "source=\"" + label + "\" attempt=" + std::to_string(attempt);
}

const std::string kM0 = warned("update mirror", 0), kM1 = warned("update mirror", 1);
const std::string kA0 = warned("GitHub API", 0), kA1 = warned("GitHub API", 1);
const std::string kG0 = warned("GitHub", 0), kG1 = warned("GitHub", 1);

// A path without a rule is answered with 404, so EverySourceFailsTwice needs no rules and yields
// six WARN lines, two for each source in the order mirror, API, download. Two mirror and two API
// failures give four lines before the download's 3.0.0 is taken. In GarbageJson the body is 19
// characters long and lacks its closing brace, hence column 19 in the error. A reply that parses
// but holds no string version is retried like a failed request.
const SourceCase kSourceCases[] = {
    {"MirrorAnswers",
     {answer("backend", kMirrorPath, {{"version", "v1.3.0"}, {"notes", "fixes"}})},
     "1.3.0",
     {},
     {{"backend", kMirrorPath, 1}, {"github_api", kApiPath, 0}, {"github", kDownloadPath, 0}}},
    {"MirrorFailsOnce",
     {fail("backend", kMirrorPath, 1), answer("backend", kMirrorPath, {{"version", "1.2.0"}})},
     "1.2.0",
     {kM0},
     {{"backend", kMirrorPath, 2}, {"github_api", kApiPath, 0}},
     "HTTP 503 Service Unavailable"},
    {"MirrorFailsTwice_ApiTagNameWithLeadingV",
     {fail("backend", kMirrorPath, 2),
      answer("github_api", kApiPath, {{"tag_name", "v2.0.0"}, {"name", "Dictora 2"}})},
     "2.0.0",
     {kM0, kM1},
     {{"backend", kMirrorPath, 2}, {"github_api", kApiPath, 1}, {"github", kDownloadPath, 0}},
     "HTTP 503 Service Unavailable"},
    {"ApiFailsOnce",
     {fail("backend", kMirrorPath, 2), fail("github_api", kApiPath, 1),
      answer("github_api", kApiPath, {{"tag_name", "v2.1.0"}})},
     "2.1.0",
     {kM0, kM1, kA0},
     {{"github_api", kApiPath, 2}, {"github", kDownloadPath, 0}}},
    {"ApiFailsTwice_DownloadAnswers",
     {fail("backend", kMirrorPath, 2), fail("github_api", kApiPath, 2),
      answer("github", kDownloadPath, {{"version", "3.0.0"}})},
     "3.0.0",
     {kM0, kM1, kA0, kA1},
     {{"github_api", kApiPath, 2}, {"github", kDownloadPath, 1}}},
    {"DownloadFailsOnce",
     {fail("backend", kMirrorPath, 2), fail("github_api", kApiPath, 2),
      fail("github", kDownloadPath, 1), answer("github", kDownloadPath, {{"version", "3.0.1"}})},
     "3.0.1",
     {kM0, kM1, kA0, kA1, kG0},
     {{"github", kDownloadPath, 2}}},
    {"EverySourceFailsTwice",
     {},
     nullptr,
     {kM0, kM1, kA0, kA1, kG0, kG1},
     {{"backend", kMirrorPath, 2}, {"github_api", kApiPath, 2}, {"github", kDownloadPath, 2}},
     "HTTP 404 Not Found"},
    {"GarbageJson_IsAFailedAttempt",
     {answer("backend", kMirrorPath, "{\"version\": \"1.0.0\""),
      answer("github_api", kApiPath, {{"tag_name", "v2.2.0"}})},
     "2.2.0",
     {kM0, kM1},
     {{"backend", kMirrorPath, 2}, {"github_api", kApiPath, 1}},
     "error=\"EOF while parsing an object at line 1 column 19\""},
    {"NumericVersion_IsNoVersion_TagNameNotLookedAt",
     {answer("backend", kMirrorPath, {{"version", 13}, {"tag_name", "v9.9.9"}}),
      answer("github_api", kApiPath, {{"tag_name", "v4.0.0"}})},
     "4.0.0",
     {kM0, kM1},
     {{"backend", kMirrorPath, 2}},
     "error=\"no version in response\""},
    {"NullVersionAndNoMembers_AreNoVersion",
     {answer("backend", kMirrorPath, {{"version", nullptr}}),
      answer("github_api", kApiPath, {{"name", "v1"}}),
      answer("github", kDownloadPath, Json::array({"v1.0.0"}))},
     nullptr,
     {kM0, kM1, kA0, kA1, kG0, kG1},
     {},
     "error=\"no version in response\""},
    {"EveryLeadingLowerCaseVIsRemoved",
     {answer("backend", kMirrorPath, {{"version", "vv1.4.0"}})},
     "1.4.0",
     {},
     {}},
    {"UpperCaseVIsKept",
     {answer("backend", kMirrorPath, {{"version", "V1.5.0"}})},
     "V1.5.0",
     {},
     {}},
    {"DroppedConnection_IsAFailedAttempt",
     {answer("backend", kMirrorPath, nullptr),
      answer("github_api", kApiPath, {{"tag_name", "v6.0.0"}})},
     "6.0.0",
     {kM0, kM1},
     {{"backend", kMirrorPath, 2}}},
    {"DownloadRedirect_IsFollowed",
     {fail("backend", kMirrorPath, 2),
      fail("github_api", kApiPath, 2),
      {{"listener", "github"},
       {"path", kDownloadPath},
       {"status", 302},
       {"headers", {{"Location", "/assets/7/latest.json"}}},
       {"body", ""}},
      answer("github", "/assets/7/latest.json", {{"version", "7.0.0"}})},
     "7.0.0",
     {kM0, kM1, kA0, kA1},
     {{"github", kDownloadPath, 1}, {"github", "/assets/7/latest.json", 1}}},
};

class Sources : public UpdateCheck, public ::testing::WithParamInterface<SourceCase> {};

// Runs one row of the table: the rules go to the fakes, one command triggers the check, then the
// answer, the WARN lines and the request counts are compared.
TEST_P(Sources, EachSourceTriedTwice_FirstVersionWins) {
  const auto& c = GetParam();
  // Copied, since the table is const and the rule may be rewritten below.
  for (Json r : c.rules) {
    // A null body stands for a connection closed without an answer.
    if (r.contains("body") && r["body"].is_null()) {
      r.erase("body");
      r["drop"] = true;
    }
    // Added in table order: for one path, an earlier rule is used until it has run out.
    fakes_->add_rule(r);
  }
  Json reply = fetch();
  if (c.version.is_null()) {
    // The answer has the same text whatever went wrong; the cause of each attempt is looked for in
    // the log lines below.
    EXPECT_EQ(reply.value("err", Json()), Json("couldn't reach the update service"))
        << reply.dump();
  } else {
    EXPECT_EQ(reply.value("ok", Json()), c.version) << reply.dump();
  }

  auto lines = new_warn_lines(c.warned.size());
  // Has to be fatal: the loop below indexes c.warned by the position of the log line.
  ASSERT_EQ(lines.size(), c.warned.size()) << ::testing::PrintToString(lines);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_NE(lines[i].find(" WARN quorbin::ipc: update check failed "), std::string::npos)
        << lines[i];
    EXPECT_NE(lines[i].find(c.warned[i]), std::string::npos) << lines[i];
    // Each attempt must have gone to one of the fakes and not to a public address. The slash after
    // the listener's address ends the port number: without it, port 4000 would also match 40001.
    const bool names_a_fake =
        std::any_of(kListeners.begin(), kListeners.end(), [&](const std::string& listener) {
          return lines[i].find(" url=\"" + fakes_->url_of(listener) + "/") != std::string::npos;
        });
    EXPECT_TRUE(names_a_fake) << lines[i];
    EXPECT_NE(lines[i].find(" error=\""), std::string::npos) << lines[i];
    if (!c.error_part.empty()) {
      EXPECT_NE(lines[i].find(c.error_part), std::string::npos) << lines[i];
    }
  }
  for (const auto& h : c.hits) EXPECT_EQ(hits(h.listener, h.path), h.count) << h.listener << h.path;
}

// The case names become part of the test names, so gtest needs them unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, Sources, ::testing::ValuesIn(kSourceCases),
                         [](const auto& info) { return info.param.name; });

TEST_F(UpdateCheck, Requests_CarryTheUserAgent_AndRetryNoSoonerThan400ms) {
  // Two failures and one success make three requests, so the header checks cover a retry as well
  // as a change of source.
  fakes_->add_rule(fail("backend", kMirrorPath, 2));
  fakes_->add_rule(answer("github_api", kApiPath, {{"tag_name", "v2.0.0"}}));
  EXPECT_EQ(fetch().value("ok", Json()), Json("2.0.0"));

  Json mirror = fakes_->requests("backend", kMirrorPath);
  ASSERT_EQ(mirror.size(), 2u);
  // The times are in seconds; 0.39 leaves 10 ms of tolerance in what the fake recorded.
  EXPECT_GE(mirror[1]["time"].get<double>() - mirror[0]["time"].get<double>(), 0.39);
  Json all = mirror;
  for (auto& r : fakes_->requests("github_api", kApiPath)) all.push_back(Json(r));
  for (auto& r : all) {
    EXPECT_EQ(r["method"], "GET");
    EXPECT_EQ(r["headers"].value("user-agent", ""), "Dictora/0.2.4");
    EXPECT_FALSE(r["headers"].contains("authorization"));
    EXPECT_EQ(r["body"], "");
  }
}

TEST_F(UpdateCheck, MirrorFollowsTheBackendAddress) {
  // The mirror is the backend address's manifest: another listener through QUORBIN_BACKEND_URL.
  TempHome home;
  // A HOME of its own is needed: on the suite's HOME this launch would hand over to the
  // application already running there and end. `home` is declared first so that it outlives the
  // process.
  AppProcess app(home,
                 {.args = {}, .env = {{"QUORBIN_BACKEND_URL", fakes_->url_of("github_api")}}});
  ASSERT_TRUE(app.wait_socket()) << app.stderr_text();
  auto client = IpcClient::connect(home.socket_path());
  ASSERT_TRUE(client);
  // Here the github_api listener plays the backend, so the manifest path is scripted on it and the
  // count for the usual backend must stay 0.
  fakes_->add_rule(answer("github_api", kMirrorPath, {{"version", "8.0.0"}}));
  EXPECT_EQ(client->command("cmd_fetch_latest_version", Json::object(), 60s).value("ok", Json()),
            Json("8.0.0"));
  EXPECT_EQ(hits("backend", kMirrorPath), 0u);
}

}  // namespace
