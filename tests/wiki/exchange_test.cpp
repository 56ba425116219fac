// The language-model exchange and the day ingestion against the real fake backend on loopback,
// with real files in a temporary folder. Each plan request (max_tokens 900) and write request
// (max_tokens 4000) to /v1/notes is scripted on its own.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/logging.h"
#include "fakes/fake_services.h"
#include "wiki/chat.h"
#include "wiki/ingest.h"
#include "wiki/state.h"

namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;

// Binary mode keeps line feeds and UTF-8 bytes as they are on disk, so the exact-text checks below
// compare real bytes. A file that is not there reads as an empty string instead of throwing, which
// then fails the comparison with the expected text.
std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Wraps `content` in the shape that the decoder reads, choices[0].message.content. The id, index,
// role and usage keys are extras that a successful decode has to pass over.
json chat_reply(const std::string& content) {
  // The brace depth matters to the json initializer: a list whose elements are all pairs with a
  // string first becomes an object, so the extra level around index and message is what makes
  // "choices" an array with one object in it.
  return {{"id", "cmpl-1"},
          {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}}}},
          {"usage", {{"total_tokens", 10}}}};
}

// Gives n different words joined by single blanks, without one at either end: words(3) is "w0 w1
// w2". The tests use it to land exactly on a word count, such as 39 against 40.
std::string words(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += (i ? " w" : "w") + std::to_string(i);
  return out;
}

// Gives each test its own fake backend, temporary folder and environment. Rules are tried in the
// order they were added, and one with a count gives way to the next when it is used up, so the
// order of the script calls in a test is part of its meaning.
class WikiExchange : public ::testing::Test {
 protected:
  // Answers the plan (900) or write (4000) requests with a chat reply carrying `content`.
  void script(std::uint32_t max_tokens, const std::string& content, int times = -1) {
    json rule = {{"path", "/v1/notes"},
                 {"json", {{"max_tokens", max_tokens}}},
                 {"body", chat_reply(content)}};
    // With the default of -1 the key is left out and the rule carries no limit. A positive count
    // lets a later rule take over after that many replies.
    if (times > 0) rule["times"] = times;
    fakes_.add_rule(rule);
  }
  // Unlike script(), this rule does not look at max_tokens, so it answers plan and write requests
  // alike. Added before a script() rule, it takes the first request whatever its kind.
  void script_status(int status, const std::string& body, int times = -1) {
    json rule = {{"path", "/v1/notes"}, {"status", status}, {"body", body}};
    if (times > 0) rule["times"] = times;
    fakes_.add_rule(rule);
  }
  // Returns the recorded requests of one kind in the order they arrived, which lets a test count
  // plan and write requests separately.
  json notes(std::uint32_t max_tokens) {
    json out = json::array();
    for (const auto& r : fakes_.requests("backend", "/v1/notes")) {
      // The object test has to come first, because looking up a key in a json value that is not an
      // object throws.
      if (r["json"].is_object() && r["json"]["max_tokens"] == max_tokens) out.push_back(r);
    }
    return out;
  }

  // Must stay the first member: members are built in declaration order, and backend_ below takes
  // its URL from this running backend. Destruction runs the other way, so the backend outlives
  // both environment settings.
  fakes::FakeServices fakes_{fakes::FakeServices::Options{0, 0, {}}};
  fakes::ScopedEnv backend_{"QUORBIN_BACKEND_URL", fakes_.backend_url()};
  fakes::ScopedEnv step_{"DICTORA_TEST_WIKI_BACKOFF_MS", "1"};
  fakes::TempDir tmp_;
  // Just a path below the temporary folder; nothing here creates it. A test therefore starts with
  // no wiki at all, and the first save has to make the folders.
  std::filesystem::path dir_ = tmp_.path() / "wiki";
};

TEST_F(WikiExchange, RateLimitedOnce_ThenAnswered_SameBodyEachAttempt) {
  // The single 429 has to be scripted before the unlimited answer. The first attempt uses it up,
  // and the second falls through to the 900 rule.
  script_status(429, "slow down", 1);
  script(900, "{\"ok\": true}");
  const auto r = wiki::chat_json("tok-1", "SYS", "USER", 900);
  ASSERT_TRUE(r) << r.error().with_cause();
  EXPECT_EQ(*r, "{\"ok\": true}");
  const auto sent = fakes_.requests("backend", "/v1/notes");
  // Stops the test here if there were fewer than two requests, since the next lines index sent[0]
  // and sent[1].
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["body"], sent[1]["body"]);
  // Ties the bytes on the wire to chat_request_body, so the request sent is exactly the text that
  // the builder returns for the same three arguments.
  EXPECT_EQ(sent[0]["body"], wiki::chat_request_body("SYS", "USER", 900));
  EXPECT_EQ(sent[0]["headers"]["authorization"], "Bearer tok-1");
  EXPECT_EQ(sent[0]["headers"]["content-type"], "application/json");
  EXPECT_EQ(sent[0]["method"], "POST");
}

TEST_F(WikiExchange, ErrorStatuses_Table) {
  // A 429 is tried again up to four attempts in total, and the error carries the body of the last
  // one, "r4". The fifth reply is a 200, so one attempt too many would turn the expected failure
  // into a success. The other statuses end the call after one attempt. An empty body still leaves
  // the colon and blank at the end of the text, and a code without a standard name gets a
  // placeholder.
  const struct {
    std::vector<std::pair<int, std::string>> replies;
    std::size_t attempts;
    std::string error;
  } cases[] = {
      {{{429, "r1"}, {429, "r2"}, {429, "r3"}, {429, "r4"}, {200, "never"}},
       4,
       "wiki API 429 Too Many Requests: r4"},
      {{{503, "{\"error\": \"down\"}"}},
       1,
       "wiki API 503 Service Unavailable: {\"error\": \"down\"}"},
      {{{401, ""}}, 1, "wiki API 401 Unauthorized: "},
      {{{599, "x"}}, 1, "wiki API 599 <unknown status code>: x"},
  };
  for (const auto& c : cases) {
    // Clears both rules and recorded requests. Without it the unused 200 of the first case would
    // answer the second one, and the attempt counts would add up across cases.
    fakes_.reset();
    for (const auto& [status, body] : c.replies) script_status(status, body, 1);
    const auto r = wiki::chat_json("t", "s", "u", 4000);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().text, c.error);
    EXPECT_EQ(fakes_.requests("backend", "/v1/notes").size(), c.attempts) << c.error;
  }
}

TEST_F(WikiExchange, ErrorBody_ReadByTheDeclaredCharset) {
  // The fake sends the UTF-8 bytes C3 A9 while the header declares another charset. If the client
  // ignored the header, the error text would simply read "café" and the check below would fail.
  fakes_.add_rule({{"path", "/v1/notes"},
                   {"status", 500},
                   {"content_type", "text/plain; charset=ISO-8859-1"},
                   {"body", "caf\u00e9"}});
  const auto r = wiki::chat_json("t", "s", "u", 900);
  ASSERT_FALSE(r);
  // The UTF-8 bytes of "é" read as Latin-1 are two characters.
  EXPECT_EQ(r.error().text, "wiki API 500 Internal Server Error: caf\u00c3\u00a9");
}

TEST_F(WikiExchange, UndecodableOrEmptyReplies) {
  // Two rules with one use each, so the first call meets the null content and the second the empty
  // choices. A retry after the failed decoding would reach the second rule and succeed, so the
  // failure asserted below also shows that there is none.
  fakes_.add_rule({{"path", "/v1/notes"},
                   {"times", 1},
                   {"body", json{{"choices", {{{"message", {{"content", nullptr}}}}}}}}});
  fakes_.add_rule(
      {{"path", "/v1/notes"}, {"times", 1}, {"body", json{{"choices", json::array()}}}});
  auto r = wiki::chat_json("t", "s", "u", 900);
  ASSERT_FALSE(r);
  // The general text and the decoder's detail are kept apart: `text` stays the same for a bad
  // reply, and `cause` says what was wrong with it.
  EXPECT_EQ(r.error().text, "error decoding response body");
  EXPECT_EQ(r.error().cause, "invalid type: null, expected a string");
  r = wiki::chat_json("t", "s", "u", 900);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "");
}

TEST_F(WikiExchange, NoReply_TheClientErrorNamesTheUrl_NoRetry) {
  // Replaces the fixture's backend URL for this test. With nothing listening on that loopback
  // port, the connection fails before there is any HTTP status to report.
  fakes::ScopedEnv closed("QUORBIN_BACKEND_URL", "http://127.0.0.1:1");
  const auto r = wiki::chat_json("t", "s", "u", 900);
  ASSERT_FALSE(r);
  // Compares the beginning alone, because what follows the URL comes from the network layer and
  // can differ between systems.
  EXPECT_TRUE(
      r.error().text.starts_with("error sending request for url (http://127.0.0.1:1/v1/notes)"))
      << r.error().text;
}

TEST_F(WikiExchange, TooLittleMaterial_MarkedWithoutRequestOrLogEntry) {
  // 39 words is one below the minimum; the next test passes with 40. No rule is scripted, as the
  // day has to be settled before the backend is asked. It is still marked as processed, so it does
  // not stay pending.
  auto r = wiki::ingest_day(dir_, "t", "2025-03-01", words(39));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "skipped (too little material)");
  EXPECT_EQ(wiki::load_state(dir_).processed_dates, Strings{"2025-03-01"});
  EXPECT_FALSE(std::filesystem::exists(dir_ / "log.md"));
  EXPECT_TRUE(fakes_.requests("backend", "/v1/notes").empty());
}

TEST_F(WikiExchange, PlanSkips_MarkedAndLogged) {
  // The reply sits in a code fence, so the JSON has to be cut out before parsing. It also names a
  // page to read and one to create: `skip` wins over both, and no write request follows.
  script(900,
         "```json\n{\"skip\": true, \"read_slugs\": [\"a\"], \"new_pages\": [{\"slug\": "
         "\"b\"}]}\n```");
  auto r = wiki::ingest_day(dir_, "t", "2025-03-01", words(40));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(*r, "skipped (nothing worth keeping)");
  EXPECT_EQ(slurp(dir_ / "log.md"),
            "## [2025-03-01] ingest | skipped \u2014 nothing worth keeping\n");
  EXPECT_EQ(wiki::load_state(dir_).processed_dates, Strings{"2025-03-01"});
  EXPECT_TRUE(notes(4000).empty());
  // An empty wiki: the catalog says so.
  const auto plan = notes(900);
  ASSERT_EQ(plan.size(), 1u);
  // Message 0 is the system prompt and message 1 the user text, both here and in the write
  // request.
  EXPECT_EQ(plan[0]["json"]["messages"][1]["content"],
            wiki::plan_message("(the wiki is empty \u2014 this is the first ingest)", "2025-03-01",
                               words(40)));
  EXPECT_EQ(plan[0]["json"]["messages"][0]["content"], wiki::plan_prompt());
}

TEST_F(WikiExchange, PlanAndWrite_PagesSavedLoggedMarked) {
  // The ingested day, 2025-03-02, lies between the two sources of this page and before its
  // `updated` date. That shows two rules in the saved file: the new day is appended to the sources
  // without sorting, and `updated` takes the ingested day even when it is the earlier one.
  wiki::Page existing{"garden-plan", "Garden plan",
                      "project",     {"garden"},
                      "Beds.",       {"2025-03-01", "2025-03-04"},
                      "2025-03-04",  "Old body with [[tomatoes]]."};
  ASSERT_TRUE(wiki::save_page(dir_, existing));
  // "Garden Plan" has to be turned into the slug garden-plan before it finds the saved page.
  // "missing" finds none and leaves no trace in the write request.
  script(
      900,
      R"({"read_slugs": ["Garden Plan", "missing"], "new_pages": [{"slug": "Tomato Notes", "title": "T", "type": "idea"}]})");
  json pages = json::array();
  // The slug again resolves to garden-plan, so this entry replaces the existing page and takes
  // over its sources. The tag "##" is empty once its hashes are gone and is dropped.
  pages.push_back({{"slug", "Garden plan"},
                   {"title", " Garden plan "},
                   {"type", "project"},
                   {"tags", {"#Garden", " Work ", "##", "Sleep"}},
                   {"summary", std::string(250, 's')},
                   {"body", "  New body, see [[tomato-notes]].  "}});
  pages.push_back({{"slug", "blank"}, {"title", "Blank"}, {"body", " \n "}});
  // The garden page and the blank one take the first two of the twelve places, so extra 0 to extra
  // 9 fill the rest and extra 10 to 12 fall away. The blank entry uses up a place although it is
  // not saved.
  for (int i = 0; i < 13; ++i) {
    pages.push_back({{"slug", "extra " + std::to_string(i)}, {"title", ""}, {"body", "B"}});
  }
  script(4000, "Sure:\n" + json{{"pages", pages}, {"log_entry", "  Added tomatoes.  "}}.dump() +
                   "\nDone.");

  // The words take 16,889 characters, so with the blank and the x run the material is 46,890 long.
  // The limit of 24,000 therefore falls inside the x run.
  const std::string material = words(3000) + " " + std::string(30000, 'x');
  auto r = wiki::ingest_day(dir_, "t", "2025-03-02", material);
  ASSERT_TRUE(r) << r.error().with_cause();
  // 15 entries: the first 12 are taken; the blank body is skipped and not counted.
  EXPECT_EQ(*r, "updated 11 pages");

  // The summary is cut to 200 characters plus a marker that starts with a line feed. In the file
  // that line feed is a blank, which keeps the summary on one line of the front matter.
  EXPECT_EQ(slurp(dir_ / "pages" / "garden-plan.md"),
            "---\ntitle: Garden plan\ntype: project\ntags: [garden, work, sleep]\nsummary: " +
                std::string(200, 's') +
                " [...truncated...]\nupdated: 2025-03-02\n"
                "sources: [2025-03-01, 2025-03-04, 2025-03-02]\n---\n\nNew body, see "
                "[[tomato-notes]].\n");
  // An empty title falls back to the slug with blanks for hyphens, and an absent type becomes
  // "concept".
  EXPECT_EQ(slurp(dir_ / "pages" / "extra-0.md"),
            "---\ntitle: extra 0\ntype: concept\ntags: []\nsummary: \nupdated: 2025-03-02\n"
            "sources: [2025-03-02]\n---\n\nB\n");
  EXPECT_TRUE(std::filesystem::exists(dir_ / "pages" / "extra-9.md"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "pages" / "extra-10.md"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "pages" / "blank.md"));
  EXPECT_EQ(wiki::load_pages(dir_).size(), 11u);
  EXPECT_EQ(slurp(dir_ / "log.md"), "## [2025-03-02] ingest | Added tomatoes.\n");
  EXPECT_EQ(wiki::load_state(dir_).processed_dates, Strings{"2025-03-02"});

  const auto plan = notes(900);
  const auto write = notes(4000);
  ASSERT_EQ(plan.size(), 1u);
  ASSERT_EQ(write.size(), 1u);
  const std::string cut = wiki::truncate_chars(material, 24000);
  // The 18 extra bytes are the truncation marker: one line feed and the 17 characters of
  // "[...truncated...]".
  ASSERT_EQ(cut.size(), 24000u + 18u);
  // The catalog shows the wiki as it was before the write: one page, with its old summary. Plan
  // and write requests carry the same catalog and the same cut material.
  const std::string catalog = "- [[garden-plan]] (project) tags: garden \u2014 Beds.";
  EXPECT_EQ(plan[0]["json"]["messages"][1]["content"],
            wiki::plan_message(catalog, "2025-03-02", cut));
  EXPECT_EQ(write[0]["json"]["messages"][0]["content"], wiki::write_prompt());
  EXPECT_EQ(write[0]["json"]["messages"][1]["content"],
            wiki::write_message(catalog,
                                "=== PAGE [[garden-plan]] (title: Garden plan, type: project, "
                                "tags: garden) ===\nOld body with [[tomatoes]].\n\n",
                                "[[tomato-notes]]", "2025-03-02", cut));
}

// A page file that is a link (to a file outside the wiki) or not a regular file at all is never
// read: neither its name nor its text reaches the backend, and each is skipped with a WARN line.
TEST_F(WikiExchange, LinkedOrIrregularPageFiles_NeverReachTheBackend) {
  const auto log_dir = tmp_.path() / "logs";
  // Has to run before the ingestion, so that the WARN lines checked at the end land in this
  // folder.
  logging::init(log_dir);
  ASSERT_TRUE(wiki::save_page(
      dir_, {"garden-plan", "Garden plan", "project", {}, "Beds.", {}, "2025-03-01", "Old body."}));
  const auto outside = tmp_.path() / "private" / "diary.md";
  std::filesystem::create_directories(outside.parent_path());
  // Valid front matter on purpose: if the link were followed, this would load as a normal page and
  // its title and body could turn up in a request.
  const std::string secret =
      "---\ntitle: Diary of someone else\ntype: person\n---\n\nOUTSIDE-SECRET-4711\n";
  std::ofstream(outside, std::ios::binary) << secret;
  const auto pages = dir_ / "pages";
  std::filesystem::create_symlink(outside, pages / "diary.md");
  std::filesystem::create_symlink(outside.parent_path(), pages / "folder-link.md");
  ASSERT_EQ(::mkfifo((pages / "pipe.md").c_str(), 0600), 0);  // would block a plain open
  std::filesystem::create_directories(pages / "folder.md");

  // The plan asks for the skipped files by name, so the test also covers a model that requests
  // them. garden-plan is the control that a regular page still gets through.
  script(900, R"({"read_slugs": ["diary", "pipe", "folder", "garden-plan"], "new_pages": []})");
  script(4000, R"({"pages": [{"slug": "garden-plan", "title": "Garden plan", "body": "New."}],
                   "log_entry": "Garden."})");
  auto r = wiki::ingest_day(dir_, "t", "2025-03-02", words(50));
  ASSERT_TRUE(r) << r.error().with_cause();

  const auto sent = fakes_.requests("backend", "/v1/notes");
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& request : sent) {
    const std::string body = request["body"];
    EXPECT_EQ(body.find("OUTSIDE-SECRET"), std::string::npos) << body;
    EXPECT_EQ(body.find("Diary of someone else"), std::string::npos) << body;
    EXPECT_EQ(body.find("[[diary]]"), std::string::npos) << body;
    EXPECT_EQ(body.find("[[pipe]]"), std::string::npos) << body;
    EXPECT_NE(body.find("[[garden-plan]]"), std::string::npos) << body;
  }
  // The link target keeps its text and the link itself stays in place, so the ingestion neither
  // writes through it nor replaces it.
  EXPECT_EQ(slurp(outside), secret);
  EXPECT_TRUE(std::filesystem::is_symlink(pages / "diary.md"));
  EXPECT_EQ(wiki::load_pages(dir_).size(), 1u);

  // The log is read back from disk, so it must be flushed first or the latest lines could be
  // missing.
  ASSERT_TRUE(logging::flush());
  std::string log;
  for (const auto& e : std::filesystem::directory_iterator(log_dir)) log += slurp(e.path());
  for (const char* name : {"diary.md", "folder-link.md", "pipe.md", "folder.md"}) {
    bool warned = false;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
      // Message and path have to stand on the same line, and `|=` keeps an earlier match. The
      // "/pages/" in front of the name ties the match to the whole file name.
      warned |= line.find(" WARN quorbin::wiki: wiki page skipped: not a regular file") !=
                    std::string::npos &&
                line.find(std::string("/pages/") + name) != std::string::npos;
    }
    EXPECT_TRUE(warned) << name << " was skipped without a WARN line:\n" << log;
  }
}

TEST_F(WikiExchange, EmptyPlanAndBlankLogEntry) {
  // An empty plan is not a skip: the write request still goes out, with placeholders for the
  // selected and the planned pages. The blank log entry is replaced by the result text, "updated 3
  // pages".
  script(900, "{}");
  script(
      4000,
      R"({"pages": [{"slug": "a", "title": "A", "body": "x"}, {"slug": "b", "title": "B", "body": "y"}, {"slug": "c", "title": "C", "body": "z"}], "log_entry": " "})");
  auto r = wiki::ingest_day(dir_, "t", "2025-03-02", words(50));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "updated 3 pages");
  EXPECT_EQ(slurp(dir_ / "log.md"), "## [2025-03-02] ingest | updated 3 pages\n");
  const std::string user = notes(4000)[0]["json"]["messages"][1]["content"];
  EXPECT_NE(user.find("(no existing pages selected)\nNEW PAGES PLANNED: (none)\n"),
            std::string::npos);
}

TEST_F(WikiExchange, FailedDays_StayPending_Table) {
  // The cases fail at different steps: reading the plan, reading the write reply, and finding no
  // pages in it. An absent page list counts the same as an empty one, while null is a parse error.
  const struct {
    std::string plan;
    std::string write;
    std::string error;
  } cases[] = {
      {"not json", "", "wiki plan parse: "},
      {"{}", R"({"pages": null})", "wiki write parse: invalid type: null, expected a sequence"},
      {"{}", R"({"pages": [{"slug": "a", "body": "x"}]})",
       "wiki write parse: missing field `title`"},
      {"{}", R"({"pages": [], "log_entry": "nothing"})", "wiki write returned no pages"},
      {"{}", R"({"log_entry": "nothing"})", "wiki write returned no pages"},
  };
  for (const auto& c : cases) {
    fakes_.reset();
    script(900, c.plan);
    script(4000, c.write);
    auto r = wiki::ingest_day(dir_, "t", "2025-03-02", words(50));
    ASSERT_FALSE(r) << c.error;
    // Compares the beginning alone, so the parser's own wording after "wiki plan parse: " is free
    // to change. All cases share dir_, so a failed one that left a mark or a log would show up
    // here.
    EXPECT_EQ(r.error().text.substr(0, c.error.size()), c.error) << r.error().text;
    EXPECT_TRUE(wiki::load_state(dir_).processed_dates.empty());
    EXPECT_FALSE(std::filesystem::exists(dir_ / "log.md"));
  }
  fakes_.reset();
  // Matches the first request, which is the plan. The HTTP error comes out of ingest_day
  // unchanged, without a "wiki plan" prefix.
  script_status(503, "down");
  auto r = wiki::ingest_day(dir_, "t", "2025-03-02", words(50));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "wiki API 503 Service Unavailable: down");
  EXPECT_TRUE(wiki::load_state(dir_).processed_dates.empty());
}

}  // namespace
