// Page commands through the test socket of the real binary: matching, argument errors with their
// exact texts, links, and the settings and history commands on real files.
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "history/history.h"
#include "settings/settings.h"
#include "support/app_harness.h"

namespace {

using namespace testsupport;
namespace fs = std::filesystem;

// Starts the application on demand rather than in a SetUp, because some tests first place files in
// the home directory or change the environment. Members are destroyed in reverse order: the
// client, then the process, then the home directory both of them use.
class Commands : public ::testing::Test {
 protected:
  // A failed ASSERT here only leaves this helper, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE; without it a test would go on with a null client_.
  void launch(Launch options = {}) {
    app_ = std::make_unique<AppProcess>(home_, std::move(options));
    // The socket has to exist before the client can connect. If it does not appear, the
    // application's own error output becomes the failure message.
    ASSERT_TRUE(app_->wait_socket()) << app_->stderr_text();
    client_ = IpcClient::connect(home_.socket_path());
    ASSERT_TRUE(client_);
  }
  fs::path settings_file() const { return home_.data_dir() / "settings.json"; }

  TempHome home_;
  std::unique_ptr<AppProcess> app_;
  std::unique_ptr<IpcClient> client_;
};

TEST_F(Commands, NameThatMatchesNoCommand_IsNotFound) {
  ASSERT_NO_FATAL_FAILURE(launch());
  // Shows first that the exact name works, so the refusals below come from the spelling and not
  // from a dead connection.
  EXPECT_TRUE(client_->command("cmd_get_settings").contains("ok"));
  // Near misses by letter case, a missing letter, a trailing space and an extra letter, then the
  // empty name and a bare prefix. The name is echoed unchanged: the empty one gives two spaces in
  // a row between "Command" and "not".
  for (const std::string name : {"CMD_GET_SETTINGS", "cmd_get_setting", "cmd_get_settings ",
                                 "cmd_get_settingsx", "", "cmd_"}) {
    EXPECT_EQ(client_->err(name), "Command " + name + " not found") << "[" << name << "]";
  }
}

struct ArgCase {
  std::string name;
  // Nested braces build JSON here: a list of pairs that start with a string becomes an object,
  // other lists become arrays. So {{"ids", {"a", 1}}} is an object whose ids key holds an array of
  // two elements.
  Json args;
  std::string expected;  // the error text; empty for an answer of null
};

// One application answers the whole table.
class ArgumentErrors : public ::testing::TestWithParam<ArgCase> {
 protected:
  // A failed start is not reported here; client_ just stays null, and the assertion at the top of
  // the test body turns that into a failure with the application's error output.
  static void SetUpTestSuite() {
    home_ = std::make_unique<TempHome>();
    app_ = std::make_unique<AppProcess>(*home_, Launch{});
    if (app_->wait_socket()) client_ = IpcClient::connect(home_->socket_path());
  }
  static void TearDownTestSuite() {
    // Static members outlive the suite, so they are released by hand, in the order the other
    // fixture gets from its destructors: client, process, home directory.
    client_.reset();
    app_.reset();
    home_.reset();
  }
  static inline std::unique_ptr<TempHome> home_;
  static inline std::unique_ptr<AppProcess> app_;
  static inline std::unique_ptr<IpcClient> client_;
};

TEST_P(ArgumentErrors, Decoding_AnswersExactText) {
  ASSERT_NE(client_, nullptr) << app_->stderr_text();
  const auto& c = GetParam();
  Json answer = client_->command(c.name, c.args);
  if (c.expected.empty()) {
    // The fallback "missing" differs from null, so an answer without an "ok" key cannot pass for a
    // null result.
    EXPECT_EQ(answer.value("ok", Json("missing")), Json(nullptr)) << answer.dump();
  } else {
    EXPECT_EQ(answer.value("err", Json()), Json(c.expected)) << answer.dump();
  }
}

// Three kinds of failure have their own wording: a missing key, a value of the wrong type ("50" as
// a string is an invalid type) and a number out of range (-5 is an invalid value). The decoding
// order shows too: the rename row lacks speaker and also sends a number as name, yet the error is
// about speaker. An empty settings object gets past the check for the argument itself and fails on
// the first required field inside it.
const ArgCase kArgCases[] = {
    {"cmd_transcribe_upload",
     {{"path", "/tmp/a.wav"}},
     "invalid args `saveToHistory` for command `cmd_transcribe_upload`: command "
     "cmd_transcribe_upload missing required key saveToHistory"},
    {"cmd_transcribe_upload",
     {{"path", "/tmp/a.wav"}, {"saveToHistory", "yes"}},
     "invalid args `saveToHistory` for command `cmd_transcribe_upload`: invalid type: string "
     "\"yes\", expected a boolean"},
    {"cmd_transcribe_upload",
     {{"saveToHistory", true}},
     "invalid args `path` for command `cmd_transcribe_upload`: command cmd_transcribe_upload "
     "missing required key path"},
    {"cmd_read_log",
     {{"lines", -5}},
     "invalid args `lines` for command `cmd_read_log`: invalid value: integer `-5`, expected "
     "usize"},
    {"cmd_read_log",
     {{"lines", "50"}},
     "invalid args `lines` for command `cmd_read_log`: invalid type: string \"50\", expected "
     "usize"},
    {"cmd_meeting_rename_speaker",
     {{"id", "m1"}, {"name", 5}},
     "invalid args `speaker` for command `cmd_meeting_rename_speaker`: command "
     "cmd_meeting_rename_speaker missing required key speaker"},
    {"cmd_window_key", {{"code", "KeyA"}, {"down", true}}, ""},
    {"cmd_window_key",
     {{"code", "KeyA"}},
     "invalid args `down` for command `cmd_window_key`: command cmd_window_key missing required "
     "key down"},
    {"cmd_window_key",
     {{"code", 65}, {"down", true}},
     "invalid args `code` for command `cmd_window_key`: invalid type: integer `65`, expected a "
     "string"},
    {"cmd_retry_transcription",
     {{"id", 1.5}},
     "invalid args `id` for command `cmd_retry_transcription`: invalid type: floating point "
     "`1.5`, expected u64"},
    {"cmd_retry_transcription",
     {{"id", "7"}},
     "invalid args `id` for command `cmd_retry_transcription`: invalid type: string \"7\", "
     "expected u64"},
    {"cmd_can_retry",
     {{"id", -1}},
     "invalid args `id` for command `cmd_can_retry`: invalid value: integer `-1`, expected u64"},
    {"cmd_save_seen_achievements",
     {{"ids", {"a", 1}}},
     "invalid args `ids` for command `cmd_save_seen_achievements`: invalid type: integer `1`, "
     "expected a string"},
    {"cmd_history_search",
     {{"query", nullptr}},
     "invalid args `query` for command `cmd_history_search`: invalid type: null, expected a "
     "string"},
    {"cmd_save_settings", Json::object(),
     "invalid args `settings` for command `cmd_save_settings`: command cmd_save_settings missing "
     "required key settings"},
    {"cmd_save_settings",
     {{"settings", Json::object()}},
     "invalid args `settings` for command `cmd_save_settings`: missing field "
     "`hotkey_push_to_talk`"},
    {"cmd_save_settings",
     {{"settings", "x"}},
     "invalid args `settings` for command `cmd_save_settings`: invalid type: string \"x\", "
     "expected struct Settings"},
    // Commands without page arguments ignore whatever is sent.
    {"cmd_open_history_window", {{"anything", 1}}, ""},
};

// Makes a separate test of each row, so one wrong text does not hide the rows after it, while the
// suite's single application serves them.
INSTANTIATE_TEST_SUITE_P(Table, ArgumentErrors, ::testing::ValuesIn(kArgCases));

TEST_F(Commands, WindowKeyCodes_AreNeverLogged_EvenAtTrace) {
  ASSERT_NO_FATAL_FAILURE(launch({.env = {{"DICTORA_LOG", "trace"}}}));
  // A made-up code that would not turn up in the output by chance, so finding it means the
  // argument was written out.
  const std::string code = "KeyUnmistakable42";
  EXPECT_EQ(client_->ok("cmd_window_key", {{"code", code}, {"down", true}}), Json(nullptr));
  EXPECT_EQ(client_->ok("cmd_window_key", {{"code", code}, {"down", false}}), Json(nullptr));
  // The application is ended before its output is searched, so lines written during shutdown are
  // covered too.
  client_->tray("quit");
  ASSERT_EQ(app_->wait_exit(), 0);
  EXPECT_EQ(app_->stderr_text().find(code), std::string::npos);
  for (const auto& line : log_lines(home_)) EXPECT_EQ(line.find(code), std::string::npos) << line;
}

TEST_F(Commands, ArgumentsOfWrongShape_AreIgnoredByCommandsWithoutArguments) {
  ASSERT_NO_FATAL_FAILURE(launch());
  // An array, a string, null and an empty object: the command gives its usual answer whatever the
  // shape, where a command that takes arguments would report a decoding error.
  for (Json args : {Json::array({1, 2}), Json("text"), Json(nullptr), Json::object()}) {
    Json answer = client_->command("cmd_store_build", args);
    EXPECT_EQ(answer.value("ok", Json()), Json(false)) << args.dump();
  }
}

TEST_F(Commands, MeetingCommands_IdleAnswersAndArgumentsDecodedFirst) {
  ASSERT_NO_FATAL_FAILURE(launch());
  // The idle state is the baseline for the same question at the end of the test, asked again after
  // the refused start.
  EXPECT_EQ(client_->ok("cmd_meeting_active"), false);
  EXPECT_EQ(client_->ok("cmd_stop_meeting"), Json(nullptr));
  EXPECT_EQ(client_->ok("cmd_get_meeting_suggestion"), Json(nullptr));
  EXPECT_EQ(client_->ok("cmd_dismiss_meeting_suggestion"), Json(nullptr));
  // Argument errors come first: no recording starts.
  EXPECT_EQ(client_->err("cmd_start_meeting", {{"language", 5}})
                .rfind("invalid args `language` for command `cmd_start_meeting`", 0),
            0u);
  EXPECT_EQ(client_->ok("cmd_meeting_active"), false);
}

// A fake opener on PATH records the links it is given.
TEST_F(Commands, OpenUrl_OpensOnlyAllowedHttpsPrefixes) {
  const fs::path bin = home_.path() / "bin";
  fs::create_directories(bin);
  const fs::path record = home_.path() / "opened.txt";
  {
    std::ofstream script(bin / "xdg-open");
    // Appends one line for each call, so links opened by separate processes end up in one file
    // without replacing each other.
    script << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record.string() << "'\n";
  }
  // The script needs its execute bit to be run by name. The block above has already closed the
  // stream, as Linux refuses to execute a file that is still open for writing.
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  // The fake's directory goes first so that the search finds it before a real opener; the rest of
  // PATH stays for whatever else the application runs.
  const std::string path = bin.string() + ":" + std::getenv("PATH");
  ASSERT_NO_FATAL_FAILURE(launch({.env = {{"PATH", path}}}));

  // The test build's site prefix is https://127.0.0.1:47614/; the store's is the real store's.
  EXPECT_EQ(client_->ok("cmd_open_url", {{"url", "https://127.0.0.1:47614/"}}), Json(nullptr));
  EXPECT_EQ(client_->ok("cmd_open_url", {{"url", "https://chromewebstore.google.com/detail/x"}}),
            Json(nullptr));
  // Each refused link misses the allowed prefix in one way: plain http, the scheme in capitals, no
  // closing slash, another host. The match is therefore exact about case, and the slash belongs to
  // the prefix.
  EXPECT_EQ(client_->err("cmd_open_url", {{"url", "http://127.0.0.1:47614/"}}), "url not allowed");
  EXPECT_EQ(client_->err("cmd_open_url", {{"url", "HTTPS://127.0.0.1:47614/"}}), "url not allowed");
  EXPECT_EQ(client_->err("cmd_open_url", {{"url", "https://127.0.0.1:47614"}}), "url not allowed");
  EXPECT_EQ(client_->err("cmd_open_url", {{"url", "https://evil.example/"}}), "url not allowed");
  // The release page prefix of a test build points at the plain-http fake, which the browser
  // opener refuses on its own.
  EXPECT_EQ(client_->err("cmd_open_url", {{"url", "http://127.0.0.1:47613/quorbin/dictora/"}}),
            "refusing to open a link that is not https");
  // The command answers without waiting for the opener's result to reach the file, so the test
  // polls. This wait only proves that the fake was reached; the full comparison comes last.
  ASSERT_TRUE(eventually([&] { return read_file(record).size() > 0; }));
  // Each link gets an opener process of its own, so the two may finish in either order.
  const auto opened = [&] {
    std::vector<std::string> lines;
    std::istringstream in(read_file(record));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  // Listed in sorted order, as opened() returns them: after the common scheme the digit 1 sorts
  // before the letter c. The comparison is for equality, so a refused link found in the record
  // fails it too.
  const std::vector<std::string> allowed{"https://127.0.0.1:47614/",
                                         "https://chromewebstore.google.com/detail/x"};
  EXPECT_TRUE(eventually([&] { return opened() == allowed; })) << read_file(record);
}

TEST_F(Commands, Settings_RoundTripThroughTheFile) {
  ASSERT_NO_FATAL_FAILURE(launch());
  Json defaults = client_->ok("cmd_get_settings");
  ASSERT_TRUE(defaults.is_object());
  EXPECT_EQ(defaults.size(), 17u);
  EXPECT_EQ(defaults["hotkey_push_to_talk"], "Ctrl+Win");
  // The page receives the record's keys in the file's order, not sorted.
  std::vector<std::string> got_keys, file_keys;
  for (const auto& [key, value] : defaults.items()) got_keys.push_back(key);
  // Sorting would put ai_cleanup first, while the record begins with microphone_id, so the
  // comparison tells the two orders apart.
  const auto file_record = settings::to_json(settings::Settings::defaults());
  for (const auto& [key, value] : file_record.items()) file_keys.push_back(key);
  EXPECT_EQ(got_keys, file_keys);
  const std::string at_start = read_file(settings_file());  // the start-up may write it once
  client_->ok("cmd_get_settings");
  EXPECT_EQ(read_file(settings_file()), at_start);  // reading writes nothing

  // Starts from the full record the application returned, because saving takes a whole record and
  // not just the keys that changed.
  Json changed = defaults;
  changed["vocabulary"] = "Kubernetes, Dictora";
  changed["theme"] = "dark";
  EXPECT_EQ(client_->ok("cmd_save_settings", {{"settings", changed}}), Json(nullptr));
  // Read straight from the disk, past the application, to show that the change reached the file;
  // the command is asked again afterwards.
  auto saved = settings::load_from(settings_file());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->vocabulary, "Kubernetes, Dictora");
  EXPECT_EQ(saved->theme, "dark");
  EXPECT_EQ(client_->ok("cmd_get_settings")["vocabulary"], "Kubernetes, Dictora");

  // A record without vocabulary never reaches the file.
  Json broken = changed;
  broken.erase("vocabulary");
  // Taken after the successful save, so the comparison shows that the refused record left the
  // saved one alone.
  const std::string before = read_file(settings_file());
  EXPECT_EQ(client_->err("cmd_save_settings", {{"settings", broken}}),
            "invalid args `settings` for command `cmd_save_settings`: missing field `vocabulary`");
  EXPECT_EQ(read_file(settings_file()), before);
}

// A record the page sends, and the error it gets (none: saved).
struct RecordCase {
  const char* name;
  // Kept as text because a parsed JSON object holds a key only once, and the repeated keys would
  // be gone before they were sent.
  std::string text;
  std::string error;
};

TEST_F(Commands, SaveSettings_ReadsTheRecordByTheRulesOfTheFile) {
  ASSERT_NO_FATAL_FAILURE(launch());
  // The seven fields that are enough for a record to be accepted, as the unknown-key case shows.
  // The braces are left out so that a case can append further keys.
  const std::string required =
      R"("hotkey_push_to_talk":"P","hotkey_toggle":"T","vocabulary":"V","beep_on_start":false,)"
      R"("beep_on_stop":false,"type_into_focused_app":false,"save_to_history":false)";
  // A record may also be an array with its values in field order: null stands for microphone_id,
  // "en" is the tenth value, language, and "dark" the twelfth, theme. The brackets are added by
  // the cases, one of which appends an eighteenth element.
  const std::string seventeen =
      R"(null,"a","b","c",true,true,true,true,true,"en",true,"dark","fr",false,false,true,false)";
  // The second case has two faults and many missing fields, and the one met first in the text is
  // reported: the string "x", not the repeated key. In the two-element case both values are
  // acceptable, so only the length is left to complain about.
  const std::vector<RecordCase> cases{
      {"repeated key", "{" + required + R"(,"vocabulary":"again"})",
       "duplicate field `vocabulary`"},
      {"repeated key after a type error", R"({"beep_on_start":"x","beep_on_start":true})",
       "invalid type: string \"x\", expected a boolean"},
      {"18 elements", "[" + seventeen + ",1]",
       "invalid length 18, expected struct Settings with 17 elements"},
      {"2 elements", R"([null,"Fn"])",
       "invalid length 2, expected struct Settings with 17 elements"},
      {"17 elements", "[" + seventeen + "]", ""},
      {"unknown key", "{" + required + R"(,"foo":1})", ""},
  };
  for (const auto& c : cases) {
    const std::string before = read_file(settings_file());
    // Sends the text as it stands instead of building a Json value, so the application's own
    // parser meets the repeated keys.
    const Json answer = client_->raw_command("cmd_save_settings", R"({"settings":)" + c.text + "}");
    // The same text goes through the file's parser, and both must agree on accepting or refusing
    // it. For an accepted record the file must also load back equal to this result.
    const auto by_file = settings::parse(c.text);
    if (c.error.empty()) {
      EXPECT_EQ(answer.value("ok", Json("missing")), Json(nullptr)) << c.name << answer.dump();
      EXPECT_TRUE(by_file.has_value()) << c.name;
      EXPECT_EQ(settings::load_from(settings_file()), by_file) << c.name;
    } else {
      EXPECT_EQ(answer.value("err", ""),
                "invalid args `settings` for command `cmd_save_settings`: " + c.error)
          << c.name;
      EXPECT_FALSE(by_file.has_value()) << c.name;  // the file reader refuses it too
      EXPECT_EQ(read_file(settings_file()), before) << c.name;
    }
  }
}

TEST_F(Commands, OnboardingDone_AbsentFlagSetsTrueAndFalseClearsIt) {
  ASSERT_NO_FATAL_FAILURE(launch());
  EXPECT_EQ(client_->ok("cmd_set_onboarding_done", Json::object()), Json(nullptr));
  EXPECT_TRUE(settings::load_from(settings_file())->onboarding_done);
  // Clearing the flag in between gives the last step meaning: an explicit null has to set it
  // again, just as an absent key does.
  EXPECT_EQ(client_->ok("cmd_set_onboarding_done", {{"done", false}}), Json(nullptr));
  EXPECT_FALSE(settings::load_from(settings_file())->onboarding_done);
  EXPECT_EQ(client_->ok("cmd_set_onboarding_done", {{"done", nullptr}}), Json(nullptr));
  EXPECT_TRUE(settings::load_from(settings_file())->onboarding_done);
}

TEST_F(Commands, CorruptSettingsFile_IsAnsweredAndLeftUntouched) {
  // Broken while the application runs (at start-up a broken file is moved aside).
  ASSERT_NO_FATAL_FAILURE(launch());
  { std::ofstream(settings_file()) << "{\"vocabulary\": "; }
  const std::string e = client_->err("cmd_get_settings");
  // Only the presence of a position is checked here, not the full parser message; the next check
  // requires the writing command to fail with the identical text.
  EXPECT_NE(e.find(" at line "), std::string::npos) << e;
  EXPECT_EQ(client_->err("cmd_set_onboarding_done"), e);
  EXPECT_EQ(read_file(settings_file()), "{\"vocabulary\": ");
}

TEST_F(Commands, History_ListsSearchesAndCountsTheAccountFile) {
  history::Persisted p;
  p.next_id = 3;
  // The two timestamps lie 100,000,000 ms apart, almost 28 hours, so the entries fall on different
  // local days in whatever zone the test runs, and the daily table gets two rows.
  history::Entry newer{2, 1765800000000, 2000, 3, "deploy the Kubernetes cluster", std::nullopt};
  history::Entry older{1, 1765700000000, 1500, 2, "hello world", std::nullopt};
  // Newest first, the order in which the list command is expected to return them.
  p.entries = {newer, older};
  p.total_success_count = 2;
  // The totals are stored in the file beside the entries, so they are set here to agree with them:
  // 3 + 2 words and 2000 + 1500 ms.
  p.total_words = 5;
  p.total_duration_ms = 3500;
  p.daily[history::local_ymd(newer.timestamp_unix_ms)] = {3, 1, 2000};
  p.daily[history::local_ymd(older.timestamp_unix_ms)] = {2, 1, 1500};
  const fs::path file = home_.data_dir() / "accounts" / "signed-out" / "history.json";
  // The file is put in place before the launch so that the application finds this history when it
  // loads the signed-out account.
  fs::create_directories(file.parent_path());
  { std::ofstream(file) << history::to_file_text(p); }
  ASSERT_NO_FATAL_FAILURE(launch());

  Json list = client_->ok("cmd_history_list");
  ASSERT_EQ(list.size(), 2u) << list.dump();
  EXPECT_EQ(list[0]["id"], 2);
  EXPECT_EQ(list[0]["text"], "deploy the Kubernetes cluster");
  EXPECT_EQ(list[0]["error"], nullptr);
  EXPECT_EQ(list[1]["id"], 1);
  // With "texts": the same entries, the texts of the newest that many only.
  for (const std::size_t texts : {0u, 1u, 2u, 3u}) {
    Json expected = list;
    // Blanks the entries past the requested number: for 1 only the older entry loses its text, for
    // 0 both do. For 3, more than there are, the loop does not run and the full list is expected.
    for (std::size_t i = texts; i < expected.size(); ++i) expected[i]["text"] = "";
    EXPECT_EQ(client_->ok("cmd_history_list", {{"texts", texts}}), expected) << texts;
  }
  EXPECT_NE(client_->err("cmd_history_list", {{"texts", -1}}), "");

  // The stored text has a capital K, so a hit shows that the search ignores letter case.
  Json found = client_->ok("cmd_history_search", {{"query", "kubernetes"}});
  ASSERT_EQ(found.size(), 1u) << found.dump();
  EXPECT_EQ(found[0]["id"], 2);
  EXPECT_EQ(client_->ok("cmd_history_search", {{"query", "nothing like it"}}).size(), 0u);

  EXPECT_EQ(client_->ok("cmd_history_total_count"), 2);
  Json totals = client_->ok("cmd_history_totals");
  EXPECT_EQ(totals["count"], 2);
  EXPECT_EQ(totals["words"], 5);
  EXPECT_EQ(totals["duration_ms"], 3500);
  Json days = client_->ok("cmd_daily_stats");
  ASSERT_EQ(days.size(), 2u) << days.dump();
  // The opposite order to the history list, which starts with the newest entry.
  EXPECT_EQ(days[0]["date"], history::local_ymd(older.timestamp_unix_ms));  // oldest first
}

// The keys of every answer that is a record (or a list of records), in the order of the record,
// as the raw answer on the test socket carries them; for a list, the keys of each element.
struct KeyOrderCase {
  const char* command;
  Json args;
  bool list;
  std::vector<std::string> keys;
};

// Relies on Json iterating over keys in the order they arrived; a sorted object type would lose
// what the test is after. Comparing the whole vector also catches a missing or an additional key.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

TEST_F(Commands, AnswerKeys_InTheOrderOfTheirRecords) {
  // Listing and searching return the same kind of entry, so both cases share these keys.
  const std::vector<std::string> entry_keys = {
      "id", "timestamp_unix_ms", "duration_ms", "word_count", "text", "error"};
  const KeyOrderCase cases[] = {
      {"cmd_get_settings",
       Json::object(),
       false,
       {"microphone_id", "hotkey_push_to_talk", "hotkey_toggle", "vocabulary", "beep_on_start",
        "beep_on_stop", "type_into_focused_app", "save_to_history", "ai_cleanup", "language",
        "auto_record_meetings", "theme", "meeting_language", "onboarding_done", "dev_panel",
        "hands_free_double_tap", "hotkeys_migrated"}},
      {"cmd_history_list", Json::object(), true, entry_keys},
      {"cmd_history_search", {{"query", ""}}, true, entry_keys},
      {"cmd_history_totals", Json::object(), false, {"count", "words", "duration_ms"}},
      {"cmd_daily_stats", Json::object(), true, {"date", "words", "count", "duration_ms"}},
      {"cmd_diagnostics",
       Json::object(),
       false,
       {"version", "platform", "backend_url", "settings_path", "log_dir", "history_entries",
        "history_errors", "meetings", "onboarding_done", "signed_in_as", "meeting_bridge",
        "session"}},
  };
  // A success and a failure, so that every list has elements of both kinds.
  history::Persisted p;
  p.next_id = 3;
  // The failed entry carries an error and no text, and it is left out of the totals and the daily
  // row below: one success, 2 words, 1500 ms without its 900.
  p.entries = {{2, 1765800000000, 900, 0, "", std::string("transcription failed")},
               {1, 1765700000000, 1500, 2, "hello world", std::nullopt}};
  p.total_success_count = 1;
  p.total_words = 2;
  p.total_duration_ms = 1500;
  p.daily[history::local_ymd(1765700000000)] = {2, 1, 1500};
  const fs::path file = home_.data_dir() / "accounts" / "signed-out" / "history.json";
  fs::create_directories(file.parent_path());
  { std::ofstream(file) << history::to_file_text(p); }
  ASSERT_NO_FATAL_FAILURE(launch());

  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const Json answer = client_->ok(c.command, c.args);
    if (!c.list) {
      ASSERT_TRUE(answer.is_object()) << answer.dump();
      EXPECT_EQ(keys_of(answer), c.keys) << answer.dump();
      continue;
    }
    ASSERT_TRUE(answer.is_array()) << answer.dump();
    // An empty list would pass the loop below without a single comparison. The search case uses an
    // empty query, so that query has to match entries.
    ASSERT_FALSE(answer.empty());
    for (const auto& element : answer) EXPECT_EQ(keys_of(element), c.keys) << element.dump();
  }
}

}  // namespace
