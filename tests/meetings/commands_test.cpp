// The stored-meeting page commands through the real binary and its test socket, with meeting
// files in the account folder of a temporary HOME and the fake backend and authentication
// service on loopback: listing, opening, deleting, naming speakers, writing the notes again
// (the exact request and every error text), and the diagnostics count.
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "account/folders.h"
#include "fakes/fake_services.h"
#include "meetings/notes.h"
#include "support/app_harness.h"

namespace {

using namespace testsupport;
namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kEmail = "ada@example.org";
constexpr const char* kPassword = "correct horse";

// The folder may not exist before the first meeting is stored, so it is made here. The stream is a
// temporary that closes at the end of its statement, so the bytes are written out before the next
// command reads the file.
void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A stored meeting with two segments and earlier notes.
Json meeting_record(const std::string& id, std::uint64_t started) {
  // The order of the keys matters, because one test compares whole dumps as text. The spaces
  // around "Labas" are there to show that the notes request trims texts while the stored record
  // keeps them.
  return Json::parse(R"({"id":")" + id + R"(","started_at_ms":)" + std::to_string(started) +
                     R"(,"duration_ms":61000,"language":"lt","segments":[)"
                     R"({"t_ms":0,"speaker":"you","text":" Labas "},)"
                     R"({"t_ms":20000,"speaker":"s1","text":"Sveiki"}],"speaker_names":{},)"
                     R"("notes":{"title":"Old","tldr":"Earlier notes.","summary":"",)"
                     R"("key_topics":[],"action_items":["You: call"]},"notes_error":null})");
}

class MeetingCommands : public ::testing::Test {
 protected:
  // The user has to exist before a test signs in, and the socket has to be up before the client
  // connects. A fatal failure here keeps the test body from running.
  void SetUp() override {
    fakes_.add_user(kEmail, kPassword);
    app_ = std::make_unique<AppProcess>(home_, Launch{});
    ASSERT_TRUE(app_->wait_socket()) << app_->stderr_text();
    ipc_ = IpcClient::connect(home_.socket_path());
    ASSERT_TRUE(ipc_);
  }

  void sign_in() {
    ASSERT_EQ(ipc_->ok("cmd_login", {{"email", kEmail}, {"password", kPassword}}), kEmail);
  }
  // The account folder is named by a key made from the email, not by the email itself. A
  // signed-out app uses a folder of its own, so a test has to store its meetings for the state the
  // app is in.
  fs::path meetings_dir(bool signed_in = true) const {
    return home_.data_dir() / "accounts" /
           (signed_in ? account::folders::account_key(kEmail) : std::string("signed-out")) /
           "meetings";
  }
  // The file name comes from the record's own id, and the commands look a meeting up by that name.
  void store(const Json& meeting, bool signed_in = true) {
    write_file(meetings_dir(signed_in) / (meeting["id"].get<std::string>() + ".json"),
               meeting.dump(2));
  }
  // A stored meeting as the commands answer it: its record, and no notice of an unsaved one.
  static Json answered(Json meeting) {
    // Added last, since the dump of this record has to match the answer key for key.
    meeting["not_saved"] = nullptr;
    return meeting;
  }
  Json file_of(const std::string& id) {
    return Json::parse(read_file(meetings_dir() / (id + ".json")));
  }
  json notes_requests() {
    json out = json::array();
    for (const auto& r : fakes_.requests("backend", "/v1/notes")) out.push_back(r);
    return out;
  }
  // The next meeting-notes reply of the fake.
  void answer_notes(json rule) {
    // The rule names the token limit that the meeting-notes request carries, and it serves one
    // request. Each test case therefore gets its own answer and leaves none behind for the next.
    rule["path"] = "/v1/notes";
    rule["json"] = {{"max_tokens", 1600}};
    rule["times"] = 1;
    fakes_.add_rule(rule);
  }

  // Members are destroyed in reverse order: the connection goes first, then the app, and after it
  // the HOME folder and the services it was using.
  fakes::FakeServices fakes_;
  TempHome home_;
  std::unique_ptr<AppProcess> app_;
  std::unique_ptr<IpcClient> ipc_;
};

TEST_F(MeetingCommands, StoredMeetings_ListGetDeleteAndTheirErrors) {
  sign_in();
  EXPECT_EQ(ipc_->ok("cmd_list_meetings"), Json::array());
  store(meeting_record("20250301-100000", 1000));
  store(meeting_record("20250302-100000", 2000));
  // Cut off after the colon, this file is not valid JSON. The list and the diagnostics count leave
  // it out, while opening it by id reports the parse error.
  write_file(meetings_dir() / "broken.json", "{\"id\":");
  write_file(meetings_dir() / "20250301-100000.others.pcm", "raw");

  const Json rows = ipc_->ok("cmd_list_meetings");
  // The newest meeting comes first. Each row carries counts in place of contents: one action item
  // and two segments.
  EXPECT_EQ(rows.dump(), R"([{"id":"20250302-100000","started_at_ms":2000,"duration_ms":61000,)"
                         R"("title":"Old","has_notes":true,"action_items":1,"segments":2},)"
                         R"({"id":"20250301-100000","started_at_ms":1000,"duration_ms":61000,)"
                         R"("title":"Old","has_notes":true,"action_items":1,"segments":2}])");
  EXPECT_EQ(ipc_->ok("cmd_diagnostics")["meetings"], 2);

  EXPECT_EQ(ipc_->ok("cmd_get_meeting", {{"id", "20250301-100000"}}).dump(),
            answered(meeting_record("20250301-100000", 1000)).dump());
  // A slash, a dot or an empty id is refused by both commands, with the same text and whether or
  // not such a file exists.
  for (const char* id : {"a/b", "a.b", "", "../x"}) {
    EXPECT_EQ(ipc_->err("cmd_get_meeting", {{"id", id}}), "invalid meeting id") << id;
    EXPECT_EQ(ipc_->err("cmd_delete_meeting", {{"id", id}}), "invalid meeting id") << id;
  }
  EXPECT_EQ(ipc_->err("cmd_get_meeting", {{"id", "nope"}}),
            "No such file or directory (os error 2)");
  // The file holds six characters, so the text ends at column 6.
  EXPECT_EQ(ipc_->err("cmd_get_meeting", {{"id", "broken"}}),
            "EOF while parsing a value at line 1 column 6");
  // A wrong type fails while the arguments are read, so the message names the argument and the
  // command instead of calling the id invalid.
  EXPECT_EQ(ipc_->err("cmd_get_meeting", {{"id", 5}}),
            "invalid args `id` for command `cmd_get_meeting`: invalid type: integer `5`, expected "
            "a string");

  EXPECT_TRUE(ipc_->ok("cmd_delete_meeting", {{"id", "20250301-100000"}}).is_null());
  // Deleting a meeting that is already gone succeeds, unlike opening one.
  EXPECT_TRUE(ipc_->ok("cmd_delete_meeting", {{"id", "20250301-100000"}}).is_null());
  EXPECT_FALSE(fs::exists(meetings_dir() / "20250301-100000.json"));
  // Delete removes the record and leaves the raw sound file next to it.
  EXPECT_TRUE(fs::exists(meetings_dir() / "20250301-100000.others.pcm"));
  EXPECT_EQ(ipc_->ok("cmd_list_meetings").size(), 1u);
}

TEST_F(MeetingCommands, RenameSpeaker_TrimsRemovesAndKeepsUnknownKeys) {
  sign_in();
  store(meeting_record("m1", 1000));
  auto renamed = ipc_->ok("cmd_meeting_rename_speaker",
                          {{"id", "m1"}, {"speaker", "s1"}, {"name", "  Rūta  "}});
  EXPECT_EQ(renamed["speaker_names"], Json({{"s1", "Rūta"}}));
  // A name is accepted for a speaker that no segment mentions, and it has to survive later changes
  // to other speakers.
  ipc_->ok("cmd_meeting_rename_speaker", {{"id", "m1"}, {"speaker", "ghost"}, {"name", "Nobody"}});
  // A name that is blank after trimming removes the entry instead of storing an empty one, so "s1"
  // disappears and "ghost" stays.
  renamed =
      ipc_->ok("cmd_meeting_rename_speaker", {{"id", "m1"}, {"speaker", "s1"}, {"name", " \t "}});
  EXPECT_EQ(renamed["speaker_names"], Json({{"ghost", "Nobody"}}));
  EXPECT_EQ(file_of("m1")["speaker_names"], Json({{"ghost", "Nobody"}}));
  EXPECT_EQ(
      ipc_->err("cmd_meeting_rename_speaker", {{"id", "m.1"}, {"speaker", "s1"}, {"name", "x"}}),
      "invalid meeting id");
  EXPECT_EQ(
      ipc_->err("cmd_meeting_rename_speaker", {{"id", "m2"}, {"speaker", "s1"}, {"name", "x"}}),
      "No such file or directory (os error 2)");
  // The failed rename must not leave a new file behind.
  EXPECT_FALSE(fs::exists(meetings_dir() / "m2.json"));
}

TEST_F(MeetingCommands, Regenerate_SendsTheExactRequestAndReplacesTheNotes) {
  sign_in();
  Json m = meeting_record("m1", 1000);
  // Set beforehand so that the null checked below shows an old error being cleared, not one that
  // was never there.
  m["notes_error"] = "an earlier failure";
  store(m);
  // Renaming first puts "Ann" in the transcript that is sent; otherwise the second line would have
  // no given name to use.
  ipc_->ok("cmd_meeting_rename_speaker", {{"id", "m1"}, {"speaker", "s1"}, {"name", "Ann"}});
  fakes_.configure({{"notes_title", "Fresh"}});

  const Json answer = ipc_->ok("cmd_regenerate_notes", {{"id", "m1"}});
  EXPECT_EQ(answer["notes"]["title"], "Fresh");
  // This is the first line of the transcript as sent, with "you" written as "You" and the text
  // trimmed.
  EXPECT_EQ(answer["notes"]["tldr"], "You: Labas");
  EXPECT_TRUE(answer["notes_error"].is_null());
  // The file and the answer agree in everything but not_saved, which is added to the answer alone.
  EXPECT_EQ(answered(file_of("m1")), answer);

  const json requests = notes_requests();
  ASSERT_EQ(requests.size(), 1u);
  // Dumping the prompt as a JSON string adds its quotes and escapes, so it can be pasted into the
  // expected body.
  const std::string prompt = json(std::string(meetings::notes::kSystemPrompt)).dump();
  // The body is compared as text, so key order and number format count as well. The transcript has
  // one "speaker: text" line per segment, each ending in a newline.
  EXPECT_EQ(requests[0]["body"],
            R"({"max_tokens":1600,"messages":[{"content":)" + prompt +
                R"(,"role":"system"},{"content":"You: Labas\nAnn: Sveiki\n","role":"user"}],)"
                R"("model":"llama-3.3-70b-versatile","response_format":{"type":"json_object"},)"
                R"("temperature":0.2})");
  EXPECT_EQ(requests[0]["headers"]["content-type"], "application/json");
  const std::string bearer = requests[0]["headers"]["authorization"];
  ASSERT_TRUE(bearer.starts_with("Bearer ")) << bearer;
  EXPECT_EQ(fakes_.control("GET", "requests?listener=backend&path=/v1/notes").size(), 1u);
}

TEST_F(MeetingCommands, Regenerate_EveryFailureKeepsTheEarlierNotes) {
  sign_in();
  // Stops just before the content value. A case adds its value and then closes the message, the
  // choice, the list and the object.
  const std::string choice_prefix = R"({"choices":[{"message":{"role":"assistant","content":)";
  struct Case {
    const char* name;
    json rule;
    // Empty when the wording belongs to the HTTP client and is not fixed here.
    std::string error;
  };
  // Statuses outside 200 to 299 are reported with their body, and a body that breaks off counts as
  // empty. Under a good status, a reply of the wrong shape is a decoding error, but an empty list
  // of choices is treated like empty content and fails one step later. The answer {"title":"T"}
  // has 13 characters, hence column 13 for the missing tldr.
  const Case cases[] = {
      {"error status with a body",
       {{"status", 500}, {"body", "model overloaded"}},
       "notes API 500 Internal Server Error: model overloaded"},
      {"error status whose body cannot be read",
       {{"status", 502}, {"body", "bad gateway page"}, {"truncate_to", 3}},
       "notes API 502 Bad Gateway: "},
      {"status 300", {{"status", 300}, {"body", "{}"}}, "notes API 300 Multiple Choices: {}"},
      {"unknown status", {{"status", 599}, {"body", ""}}, "notes API 599 <unknown status code>: "},
      {"content null", {{"body", choice_prefix + "null}}]}"}}, "error decoding response body"},
      {"no content",
       {{"body", R"({"choices":[{"message":{"role":"assistant"}}]})"}},
       "error decoding response body"},
      {"not a chat reply", {{"body", "<html>"}}, "error decoding response body"},
      {"no choices",
       {{"body", R"({"choices":[]})"}},
       "could not parse notes JSON: EOF while parsing a value at line 1 column 0"},
      {"empty content",
       {{"body", choice_prefix + "\"\"}}]}"}},
       "could not parse notes JSON: EOF while parsing a value at line 1 column 0"},
      {"answer without tldr",
       {{"body", choice_prefix + R"("{\"title\":\"T\"}"}}]})"}},
       "could not parse notes JSON: missing field `tldr` at line 1 column 13"},
      {"empty notes",
       {{"body", choice_prefix + R"("{\"title\":\" \",\"tldr\":\"\"}"}}]})"}},
       "notes JSON was empty"},
      {"dropped connection", {{"drop", true}}, ""},
  };
  for (const auto& c : cases) {
    // Stored afresh so that the error checked below comes from this case and not from the one
    // before.
    store(meeting_record("m1", 1000));
    answer_notes(c.rule);
    const std::string error = ipc_->err("cmd_regenerate_notes", {{"id", "m1"}});
    if (c.error.empty()) {
      EXPECT_FALSE(error.empty()) << c.name;
      // The text is kept in the record and shown to the user, so it has to be a single line.
      EXPECT_EQ(error.find('\n'), std::string::npos) << c.name;
    } else {
      EXPECT_EQ(error, c.error) << c.name;
    }
    const Json saved = file_of("m1");
    EXPECT_EQ(saved["notes"]["title"], "Old") << c.name;
    // A failure does change the file: the error is recorded next to the earlier notes, with the
    // same text the command answered.
    EXPECT_EQ(saved["notes_error"], error) << c.name;
  }
  // Status 299 is a success and clears the error.
  answer_notes(
      {{"status", 299}, {"body", choice_prefix + R"("{\"title\":\"New\",\"tldr\":\"x\"}"}}]})"}});
  // The file still holds the dropped connection's error at this point, which this success has to
  // remove.
  const Json ok = ipc_->ok("cmd_regenerate_notes", {{"id", "m1"}});
  EXPECT_EQ(ok["notes"]["title"], "New");
  EXPECT_TRUE(file_of("m1")["notes_error"].is_null());
}

TEST_F(MeetingCommands, Regenerate_WithoutSegmentsOrSignInOrValidId) {
  // Signed out: the file is untouched and nothing is sent.
  store(meeting_record("m1", 1000), /*signed_in=*/false);
  const fs::path signed_out = meetings_dir(false) / "m1.json";
  const std::string before = read_file(signed_out);
  EXPECT_EQ(ipc_->err("cmd_regenerate_notes", {{"id", "m1"}}),
            "not signed in \u2014 open Settings to sign in");
  // Being signed out leaves no trace in the record, unlike the empty transcript below, which is
  // saved as its error.
  EXPECT_EQ(read_file(signed_out), before);
  EXPECT_TRUE(notes_requests().empty());

  sign_in();
  Json empty = meeting_record("m2", 1000);
  empty["segments"] = Json::array();
  store(empty);
  EXPECT_EQ(ipc_->err("cmd_regenerate_notes", {{"id", "m2"}}), "transcript is empty");
  EXPECT_EQ(file_of("m2")["notes_error"], "transcript is empty");
  EXPECT_EQ(file_of("m2")["notes"]["title"], "Old");
  // The empty transcript is noticed before a request is made, so the backend hears nothing.
  EXPECT_TRUE(notes_requests().empty());
  EXPECT_EQ(ipc_->err("cmd_regenerate_notes", {{"id", "m.2"}}), "invalid meeting id");
}

TEST_F(MeetingCommands, RenameDuringADelayedRegeneration_Survives) {
  sign_in();
  store(meeting_record("m1", 1000));
  // The delay holds the reply back long enough for the rename to finish while the notes are still
  // being written.
  fakes_.add_rule({{"path", "/v1/notes"}, {"delay_ms", 1500}, {"simulate", true}});
  json answer;
  std::thread regenerate([&] {
    // A connection of its own, because ipc_ is needed for the rename while this command waits.
    auto second = IpcClient::connect(home_.socket_path());
    answer = second->command("cmd_regenerate_notes", {{"id", "m1"}});
  });
  // Once the fake has logged the request, the regeneration has already read the meeting. A rename
  // sent earlier would not test the overlap.
  ASSERT_TRUE(eventually([&] { return notes_requests().size() == 1; }));
  ipc_->ok("cmd_meeting_rename_speaker", {{"id", "m1"}, {"speaker", "s1"}, {"name", "Ann"}});
  // The thread fills answer, so it has to end before answer is read.
  regenerate.join();
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  const Json saved = file_of("m1");
  // The new notes have to be put into the record as it is on disk when they arrive. Writing back
  // the copy read at the start would lose "Ann".
  EXPECT_EQ(saved["speaker_names"], Json({{"s1", "Ann"}}));
  EXPECT_EQ(saved["notes"]["title"], "Meeting notes");
  EXPECT_EQ(answer["ok"], answered(saved));
}

}  // namespace
