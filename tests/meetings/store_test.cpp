// The meeting store against real files in a temporary folder: the reading rules, the exact file
// form, listing, the id rule, saving, deleting, the per-meeting lock, and the transcript labels.
#include "meetings/store.h"

#include <sys/stat.h>
#include <chrono>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "meetings/index_file.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using meetings::Meeting;
using meetings::MeetingNotes;
using meetings::Segment;

// Drives the store through its public calls and then looks at what is really on disk. Files are
// mostly planted by hand, so that broken, foreign and half-finished ones can be tried, and the
// result is read back as rows, as exact bytes or as an exact error text. Two things outlast a
// single list call: what the process remembers about a folder, and the index file left inside it.
// The list tests therefore age their files or rename the folder to choose which of the two is
// being tested.
void write_file(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Builds the shortest record that reads: the three required fields, with a fixed duration of 5.
// The id goes in unescaped, so it must not contain quotes or backslashes.
std::string minimal(std::string_view id, std::uint64_t started) {
  return R"({"id":")" + std::string(id) + R"(","started_at_ms":)" + std::to_string(started) +
         R"(,"duration_ms":5})";
}

class MeetingStore : public testing::Test {
 protected:
  support::TempDir tmp;
  fs::path dir = tmp.path() / "acct" / "meetings";
};

// ---- reading rules ----

struct ReadCase {
  const char* name;
  std::string text;
  std::string error;  // empty: reads
};

TEST(MeetingRecords, ReadingRules_Table) {
  // The head is 44 characters long and has no closing brace, so each case adds its own tail.
  // Columns in the expected errors count from there: in `,"segments":null` the comma is column 45
  // and the last letter of null is column 60, where the error is reported.
  const std::string head = R"({"id":"m1","started_at_ms":1,"duration_ms":2)";
  // The error texts are compared whole, position included. A wrong type is reported where the
  // value ends, a missing field at the closing brace of its object, and a repeated key at the end
  // of its second appearance. Types are checked while reading, so a wrong id type wins over a
  // later break in the text. An integer of 2^64, one past the largest u64, is treated as a
  // floating point number. In the nesting case 44 + 5 characters come first, so column 177 is the
  // 128th opening bracket.
  const ReadCase cases[] = {
      {"minimal", head + "}", ""},
      {"unknown keys of any value", head + R"(,"extra":{"x":[1,null,{"y":1.5}]},"notes":null})",
       ""},
      {"duplicate key", R"({"id":"a","id":"b","started_at_ms":1,"duration_ms":2})",
       "duplicate field `id` at line 1 column 14"},
      {"duplicate key nested",
       head + R"(,"segments":[{"t_ms":1,"t_ms":2,"speaker":"you","text":""}]})",
       "duplicate field `t_ms` at line 1 column 73"},
      {"null segments", head + R"(,"segments":null})",
       "invalid type: null, expected a sequence at line 1 column 60"},
      {"null language", head + R"(,"language":null})",
       "invalid type: null, expected a string at line 1 column 60"},
      {"fraction", R"({"id":"a","started_at_ms":1.5,"duration_ms":2})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 29"},
      {"exponent", R"({"id":"a","started_at_ms":1e3,"duration_ms":2})",
       "invalid type: floating point `1000.0`, expected u64 at line 1 column 29"},
      {"negative", R"({"id":"a","started_at_ms":-5,"duration_ms":2})",
       "invalid value: integer `-5`, expected u64 at line 1 column 28"},
      {"beyond 64 bits", R"({"id":"a","started_at_ms":18446744073709551616,"duration_ms":2})",
       "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 46"},
      {"trailing text", head + "}\n  x", "trailing characters at line 2 column 3"},
      {"two values", head + "}{}", "trailing characters at line 1 column 46"},
      {"missing required", R"({"id":"a","duration_ms":2})",
       "missing field `started_at_ms` at line 1 column 26"},
      {"notes without tldr", head + R"(,"notes":{"title":"T"}})",
       "missing field `tldr` at line 1 column 66"},
      {"topic without heading",
       head + R"(,"notes":{"title":"T","tldr":"x","key_topics":[{"points":[]}]}})",
       "missing field `heading` at line 1 column 104"},
      {"not an object", "[1,2]",
       "invalid type: sequence, expected struct Meeting at line 1 column 0"},
      {"empty", "", "EOF while parsing a value at line 1 column 0"},
      {"broken off", head + R"(,"segments":[)", "EOF while parsing a list at line 1 column 57"},
      {"type error before the break", R"({"id":5,"started_at_ms":)",
       "invalid type: integer `5`, expected a string at line 1 column 7"},
      {"speaker name not text", head + R"(,"speaker_names":{"s1":1}})",
       "invalid type: integer `1`, expected a string at line 1 column 68"},
      {"control character", "{\"id\":\"a\x01\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
      {"invalid escape", R"({"id":"\q"})", "invalid escape at line 1 column 9"},
      {"trailing comma", R"({"id":"a",})", "trailing comma at line 1 column 11"},
      {"trailing comma in a list", R"({"x":[1,]})", "trailing comma at line 1 column 9"},
      {"bad literal", R"({"id":nul})", "expected ident at line 1 column 10"},
      {"bad number", R"({"id":-})", "invalid number at line 1 column 8"},
      {"missing colon", R"({"id" "a"})", "expected `:` at line 1 column 7"},
      {"missing comma", R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"key not a string", R"({1:2})", "key must be a string at line 1 column 2"},
      {"open string", R"({"id":"abc)", "EOF while parsing a string at line 1 column 10"},
      {"deep nesting", head + R"(,"x":)" + std::string(200, '[') + std::string(200, ']') + "}",
       "recursion limit exceeded at line 1 column 177"},
  };
  for (const auto& c : cases) {
    auto m = meetings::parse_meeting(c.text);
    if (c.error.empty()) {
      // The message after << is evaluated only when the check fails, so error() is not called on a
      // result that holds a value.
      EXPECT_TRUE(m.has_value()) << c.name << ": " << m.error();
    } else {
      // This has to stop the test, because the next line reads error(), which a successful result
      // does not have.
      ASSERT_FALSE(m.has_value()) << c.name;
      EXPECT_EQ(m.error(), c.error) << c.name;
    }
  }
}

TEST(MeetingRecords, MinimalFile_TakesTheDefaultsAndWritesEveryKey) {
  auto m = meetings::parse_meeting(minimal("m1", 7));
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->language, "");
  EXPECT_TRUE(m->segments.empty());
  EXPECT_TRUE(m->speaker_names.empty());
  EXPECT_FALSE(m->notes);
  EXPECT_FALSE(m->notes_error);
  // Fields absent from the input are still written, as empty values or null, and the text ends at
  // the brace without a newline.
  EXPECT_EQ(meetings::to_file_text(*m),
            "{\n  \"id\": \"m1\",\n  \"started_at_ms\": 7,\n  \"duration_ms\": 5,\n"
            "  \"language\": \"\",\n  \"segments\": [],\n  \"speaker_names\": {},\n"
            "  \"notes\": null,\n  \"notes_error\": null\n}");
}

TEST(MeetingRecords, FileText_ExactPrettyBytesWithNonAsciiAndControlCharacters) {
  Meeting m;
  m.id = "20250301-101500";
  m.started_at_ms = 1740824100000;
  m.duration_ms = 61000;
  m.language = "lt";
  m.segments = {{0, "you", "Labas — ačiū \"quoted\" \\ tab\there\x01"}, {20000, "others", ""}};
  m.speaker_names = {{"others", "Rūta"}};
  MeetingNotes notes;
  notes.title = "Planas";
  notes.tldr = "Trumpai.";
  // The summary and the action items are left unset on purpose: the expected text still has both
  // keys, and an empty list stays on one line as [].
  notes.key_topics = {{"Biudžetas", {"a", "b"}}, {"Empty", {}}};
  m.notes = notes;
  m.notes_error = "notes API 502 Bad Gateway: ";
  const std::string expected =
      "{\n"
      "  \"id\": \"20250301-101500\",\n"
      "  \"started_at_ms\": 1740824100000,\n"
      "  \"duration_ms\": 61000,\n"
      "  \"language\": \"lt\",\n"
      "  \"segments\": [\n"
      "    {\n"
      "      \"t_ms\": 0,\n"
      "      \"speaker\": \"you\",\n"
      "      \"text\": \"Labas — ačiū \\\"quoted\\\" \\\\ tab\\there\\u0001\"\n"
      "    },\n"
      "    {\n"
      "      \"t_ms\": 20000,\n"
      "      \"speaker\": \"others\",\n"
      "      \"text\": \"\"\n"
      "    }\n"
      "  ],\n"
      "  \"speaker_names\": {\n"
      "    \"others\": \"Rūta\"\n"
      "  },\n"
      "  \"notes\": {\n"
      "    \"title\": \"Planas\",\n"
      "    \"tldr\": \"Trumpai.\",\n"
      "    \"summary\": \"\",\n"
      "    \"key_topics\": [\n"
      "      {\n"
      "        \"heading\": \"Biudžetas\",\n"
      "        \"points\": [\n"
      "          \"a\",\n"
      "          \"b\"\n"
      "        ]\n"
      "      },\n"
      "      {\n"
      "        \"heading\": \"Empty\",\n"
      "        \"points\": []\n"
      "      }\n"
      "    ],\n"
      "    \"action_items\": []\n"
      "  },\n"
      "  \"notes_error\": \"notes API 502 Bad Gateway: \"\n"
      "}";
  EXPECT_EQ(meetings::to_file_text(m), expected);
  // Reading the expected text, not the writer's own output, ties both directions to the same fixed
  // bytes.
  auto back = meetings::parse_meeting(expected);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, m);
  // The compact form keeps the key order of the file; its first 80 bytes are enough to show that.
  EXPECT_EQ(jsonio::dump_compact(meetings::to_json(m)).substr(0, 80),
            R"({"id":"20250301-101500","started_at_ms":1740824100000,"duration_ms":61000,"langu)");
}

// ---- listing ----

TEST_F(MeetingStore, List_PassesOverEveryFileThatIsNotAReadableMeeting) {
  write_file(dir / "20250101-090000.json", minimal("20250101-090000", 1000));
  write_file(dir / "20250101-090000.json.tmp", minimal("tmp", 2000));
  write_file(dir / "20250101-090000.others.pcm", std::string(64, '\0'));
  // The extension is matched by case, so this valid record is not listed. The file named just
  // ".json" is passed over too, although its content would read.
  write_file(dir / "upper.JSON", minimal("upper", 3000));
  write_file(dir / "garbage.json", "not json at all");
  write_file(dir / "nostart.json", R"({"id":"nostart","duration_ms":5})");
  // The byte 0xE9 followed by a quote is not valid UTF-8, so the record is refused even though its
  // JSON structure is complete.
  write_file(dir / "latin1.json", "{\"id\":\"caf\xe9\",\"started_at_ms\":1,\"duration_ms\":1}");
  write_file(dir / ".json", minimal("hidden", 4000));
  fs::create_directories(dir / "folder.json");
  // Opening a FIFO for reading normally blocks until a writer appears, so a list that opened it
  // like a plain file would hang here instead of failing.
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  const auto rows = meetings::list(dir);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, "20250101-090000");
  EXPECT_EQ(jsonio::dump_compact(meetings::to_json(rows)),
            R"([{"id":"20250101-090000","started_at_ms":1000,"duration_ms":5,)"
            R"("title":"Untitled meeting","has_notes":false,"action_items":0,"segments":0}])");
}

TEST_F(MeetingStore, List_NewestFirstStableOnTiesWithTitlesAsStored) {
  write_file(dir / "a.json", minimal("a", 1000));
  write_file(dir / "b.json", minimal("b", 3000));
  write_file(dir / "c.json", minimal("c", 2000));
  // A title of only blanks counts as no title and gets the default, while the padded one below
  // keeps its spaces. The rest of this record feeds the counts: one segment and two action items.
  write_file(dir / "blank.json",
             R"({"id":"blank","started_at_ms":500,"duration_ms":1,"segments":[{"t_ms":0,)"
             R"("speaker":"you","text":"x"}],"notes":{"title":" \t","tldr":"y",)"
             R"("action_items":["one","two"]}})");
  write_file(dir / "spaced.json", R"({"id":"stored-id","started_at_ms":400,"duration_ms":1,)"
                                  R"("notes":{"title":"  Padded  ","tldr":"y"}})");
  const auto rows = meetings::list(dir);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].id, "b");
  EXPECT_EQ(rows[1].id, "c");
  EXPECT_EQ(rows[2].id, "a");
  EXPECT_EQ(rows[3].title, "Untitled meeting");
  EXPECT_TRUE(rows[3].has_notes);
  EXPECT_EQ(rows[3].action_items, 2u);
  EXPECT_EQ(rows[3].segments, 1u);
  EXPECT_EQ(rows[4].id, "stored-id");
  EXPECT_EQ(rows[4].title, "  Padded  ");
  // Loading goes by file name; the stored id is not compared.
  EXPECT_FALSE(meetings::load(dir, "stored-id"));
  auto by_file = meetings::load(dir, "spaced");
  ASSERT_TRUE(by_file);
  EXPECT_EQ(by_file->id, "stored-id");

  // Equal starts keep the folder's listing order, whatever it is.
  support::TempDir other;
  for (const char* id : {"t1", "t2", "t3", "t4"})
    write_file(other.path() / (std::string(id) + ".json"), minimal(id, 9));
  std::vector<std::string> listing;
  // The folder is walked before the list call, because a list can leave its index file there and
  // that name would then appear in this listing.
  for (const auto& e : fs::directory_iterator(other.path())) listing.push_back(e.path().stem());
  std::vector<std::string> listed;
  for (const auto& r : meetings::list(other.path())) listed.push_back(r.id);
  EXPECT_EQ(listed, listing);
}

TEST_F(MeetingStore, List_FollowsEveryChangeMadeAfterAnEarlierList) {
  write_file(dir / "a.json", minimal("a", 1000));
  write_file(dir / "b.json", minimal("b", 2000));
  for (const char* name : {"a.json", "b.json"}) {  // files that have been still for an hour
    // Recently changed files are read again on every list. Without this step the first list would
    // remember nothing, and the checks below would pass even if stale rows were kept.
    fs::last_write_time(dir / name, fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
  ASSERT_EQ(meetings::list(dir).size(), 2u);

  meetings::Meeting a;
  a.id = "a";
  a.started_at_ms = 1000;
  a.duration_ms = 5;
  a.notes = MeetingNotes{};
  a.notes->title = "Renamed";
  a.notes->action_items = {"one"};
  ASSERT_TRUE(meetings::save(dir, a));  // a new file renamed into place
  // Rewritten in place with the same size: only the content and the change time differ.
  const std::string before = minimal("b", 2000);
  std::string after = before;
  // Both numbers have four digits, so the file size stays the same and a check of the size alone
  // would miss the change.
  after.replace(after.find("2000"), 4, "3000");
  write_file(dir / "b.json", after);
  write_file(dir / "c.json", minimal("c", 500));

  auto rows = meetings::list(dir);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].id, "b");
  EXPECT_EQ(rows[0].started_at_ms, 3000u);
  EXPECT_EQ(rows[1].title, "Renamed");
  EXPECT_EQ(rows[1].action_items, 1u);
  EXPECT_EQ(rows[2].id, "c");

  ASSERT_TRUE(meetings::remove(dir, "b"));
  // A file that was listed before and no longer parses must drop out; its remembered row may not
  // stand in for it. With b deleted, only a is left.
  write_file(dir / "c.json", "not json any more");
  rows = meetings::list(dir);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, "a");
}

// The index a list leaves in the folder, read the first time this process lists the folder: a
// renamed folder stands for the next start (its files keep their inodes and times).
class MeetingListIndex : public MeetingStore {
 protected:
  // Both files are aged so that the first list may keep them in the index. Setting the
  // modification time moves the change time to now, so it is the modification time that makes them
  // count as still.
  void SetUp() override {
    write_file(dir / "a.json", minimal("a", 1000));
    write_file(dir / "b.json", minimal("b", 2000));
    for (const char* name : {"a.json", "b.json"}) {
      fs::last_write_time(dir / name, fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
  }
  // The folder under a name no list has seen yet.
  fs::path restarted() {
    // Each call needs a name not used before in this test: going back to an old one could meet
    // rows that the process still remembers for that path.
    const fs::path next = tmp.path() / ("start" + std::to_string(++starts_));
    fs::rename(dir, next);
    // The tests and titles() go on using dir, so it has to follow the rename.
    dir = next;
    return next;
  }
  // Returns "id:title" in list order, so one comparison covers both the order and where each title
  // came from.
  std::vector<std::string> titles() {
    std::vector<std::string> out;
    for (const auto& r : meetings::list(dir)) out.push_back(r.id + ":" + r.title);
    return out;
  }

 private:
  int starts_ = 0;
};

TEST_F(MeetingListIndex, Written_ThenTrustedOnlyForFilesWithTheirStampUnchanged) {
  ASSERT_EQ(meetings::list(dir).size(), 2u);
  const fs::path index = dir / meetings::index_file::kName;
  struct stat st {};
  ASSERT_EQ(::stat(index.c_str(), &st), 0);
  // The index repeats meeting titles, so only the owner may read it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto rows = meetings::index_file::read(dir);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows.at("a.json").row.id, "a");
  EXPECT_EQ(rows.at("b.json").row.started_at_ms, 2000u);

  // The row of an unchanged file is taken as it is; a row whose stamp differs is not.
  rows.at("a.json").row.title = "From the index";
  rows.at("b.json").row.title = "Stale";
  // One byte more than the real size is enough to break the match, so b must be read from its file
  // while a is still taken from the index.
  rows.at("b.json").stamp.size += 1;
  ASSERT_TRUE(meetings::index_file::write(dir, rows));
  // Without the new name, the rows remembered from the first list could answer and the edited
  // index might not be consulted.
  restarted();
  EXPECT_EQ(titles(), (std::vector<std::string>{"b:Untitled meeting", "a:From the index"}));
  // The list also repairs the index: the row it had to read again replaces the stale one on disk.
  EXPECT_EQ(meetings::index_file::read(dir).at("b.json").row.title, "Untitled meeting");

  // A change of the file after the index was written is read again.
  write_file(dir / "a.json", minimal("a", 3000));
  // No restart this time, so the rows held in memory must notice the change as well. The new start
  // of 3000 puts a before b at 2000, and the planted title is gone.
  EXPECT_EQ(titles(), (std::vector<std::string>{"a:Untitled meeting", "b:Untitled meeting"}));
}

TEST_F(MeetingListIndex, Unreadable_IgnoredAndWrittenAgain) {
  // The row is well formed but carries a false title. If it were accepted without its stamp,
  // "Wrong" would show up in the list.
  const std::string good_row =
      R"({"id":"a","started_at_ms":1,"duration_ms":5,"title":"Wrong","has_notes":false,)"
      R"("action_items":0,"segments":0})";
  const std::pair<const char*, std::string> cases[] = {
      {"not JSON", "{not json"},
      {"empty", ""},
      {"not UTF-8", "{\"version\":1,\"files\":[],\"x\":\"\xff\"}"},
      {"another version", R"({"version":2,"files":[]})"},
      {"a row without its stamp",
       R"({"version":1,"files":[{"name":"a.json","row":)" + good_row + "}]}"},
      {"a repeated key", R"({"version":1,"version":1,"files":[]})"},
      {"a list", "[]"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    // The rename takes along the index written in the previous round; the next line overwrites it
    // with the broken text before any list runs under the new name.
    restarted();
    write_file(dir / meetings::index_file::kName, text);
    EXPECT_EQ(titles(), (std::vector<std::string>{"b:Untitled meeting", "a:Untitled meeting"}));
    // A bad index is replaced by the same list that ignored it, and both aged files are in it
    // again.
    EXPECT_EQ(meetings::index_file::read(dir).size(), 2u);
  }
}

TEST_F(MeetingListIndex, DeletedMeeting_LeavesNothingInTheIndex) {
  ASSERT_EQ(meetings::list(dir).size(), 2u);
  ASSERT_TRUE(meetings::remove(dir, "a"));
  // The index is read directly, with no list in between, so it must be the delete itself that took
  // the row out.
  const auto rows = meetings::index_file::read(dir);
  EXPECT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows.contains("b.json"));
}

// Files changed within the last moments are read on every list, and not kept in the index: the
// file times tick coarsely, and another write within one tick would keep the stamp.
TEST_F(MeetingListIndex, FreshFiles_ReadEveryTimeAndNotKept) {
  write_file(dir / "c.json", minimal("c", 500));
  ASSERT_EQ(meetings::list(dir).size(), 3u);
  const auto rows = meetings::index_file::read(dir);
  EXPECT_EQ(rows.size(), 2u);
  EXPECT_FALSE(rows.contains("c.json"));
  // The new text has the same length and may land in the same clock tick, so the stamp could be
  // equal. Only reading the file again shows 600, which is still the oldest start and therefore
  // the last row.
  write_file(dir / "c.json", minimal("c", 600));
  EXPECT_EQ(meetings::list(dir).back().started_at_ms, 600u);
}

// ---- load, save, delete ----

TEST_F(MeetingStore, MissingFolder_ListEmptyLoadNotFoundDeleteFineSaveCreates) {
  EXPECT_TRUE(meetings::list(dir).empty());
  auto m = meetings::load(dir, "m1");
  ASSERT_FALSE(m);
  // The text carries the system's error number, unlike the failure text of a save.
  EXPECT_EQ(m.error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(meetings::remove(dir, "m1"));
  Meeting meeting;
  meeting.id = "m1";
  ASSERT_TRUE(meetings::save(dir, meeting));
  EXPECT_TRUE(fs::is_regular_file(dir / "m1.json"));
}

TEST_F(MeetingStore, IdRule_RefusedBeforeAnyFileIsTouched) {
  // These break the rule in different ways: no characters, more than 64, a dot, a slash, a climb
  // out of the folder, a space, non-ASCII bytes and a line end.
  const std::string refused[] = {"",    std::string(65, 'a'), "a.b", "a/b", "../m",
                                 "a b", "caf\xc3\xa9",        "x\n"};
  for (const auto& id : refused) {
    Meeting m;
    m.id = id;
    EXPECT_EQ(meetings::save(dir, m).error(), "invalid meeting id") << id;
    EXPECT_EQ(meetings::load(dir, id).error(), "invalid meeting id") << id;
    EXPECT_EQ(meetings::remove(dir, id).error(), "invalid meeting id") << id;
  }
  // A valid save creates the missing folder, so its absence shows that the refusals came before
  // any work on disk.
  EXPECT_FALSE(fs::exists(dir));
  Meeting longest;
  // 62 letters plus "-_" make exactly 64 characters, the longest id allowed, and show that both
  // signs are accepted.
  longest.id = std::string(62, 'A') + "-_";
  EXPECT_TRUE(meetings::save(dir, longest));
  EXPECT_TRUE(meetings::load(dir, longest.id));
}

TEST_F(MeetingStore, Load_NamesTheFaultOfTheFile) {
  write_file(dir / "latin1.json", "{\"id\":\"caf\xe9\"}");
  EXPECT_EQ(meetings::load(dir, "latin1").error(), "stream did not contain valid UTF-8");
  fs::create_directories(dir / "folder.json");
  EXPECT_EQ(meetings::load(dir, "folder").error(), "Is a directory (os error 21)");
  // The record for "bad" with start 1 is 46 characters long, so the added comma is column 47.
  write_file(dir / "bad.json", minimal("bad", 1) + ",");
  EXPECT_EQ(meetings::load(dir, "bad").error(), "trailing characters at line 1 column 47");
}

TEST_F(MeetingStore, SaveTwice_OneFileWithTheSecondContentAndNoTemporaryFile) {
  Meeting m;
  m.id = "m1";
  m.language = "first";
  ASSERT_TRUE(meetings::save(dir, m));
  m.language = "second";
  ASSERT_TRUE(meetings::save(dir, m));
  EXPECT_EQ(read_file(dir / "m1.json"), meetings::to_file_text(m));
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path().filename());
  // No list has run, so not even an index file is expected beside the meeting.
  EXPECT_EQ(files, std::vector<fs::path>{"m1.json"});
}

TEST_F(MeetingStore, FailedSave_LeavesTheEarlierFile) {
  Meeting m;
  m.id = "m1";
  ASSERT_TRUE(meetings::save(dir, m));
  const std::string before = read_file(dir / "m1.json");
  // A link at this name is cleared away by a save, but a folder, even an empty one, is left alone
  // and makes the save fail. The meeting file is replaced only after the temporary one has been
  // written, so the old content survives.
  fs::create_directories(dir / "m1.json.tmp");  // the temporary file cannot be opened
  m.language = "lost";
  auto r = meetings::save(dir, m);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Is a directory");  // the system's words, as the user reads them
  EXPECT_EQ(read_file(dir / "m1.json"), before);
}

TEST_F(MeetingStore, PlantedLinkAtTheTemporaryName_IsRemovedNeverFollowed) {
  const fs::path outside = tmp.path() / "outside";
  fs::create_directories(outside);
  write_file(outside / "precious.txt", "keep me");
  const struct {
    const char* name;
    fs::path target;
  } cases[] = {
      {"a file outside", outside / "precious.txt"},
      {"a name outside that does not exist", outside / "created.txt"},
      {"a folder outside", outside},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::create_symlink(c.target, dir / "m1.json.tmp");
    Meeting m;
    m.id = "m1";
    // The language differs from case to case, so the content check cannot be met by a file from an
    // earlier round.
    m.language = c.name;
    auto saved = meetings::save(dir, m);
    ASSERT_TRUE(saved) << c.name << ": " << saved.error();
    EXPECT_EQ(read_file(dir / "m1.json"), meetings::to_file_text(m)) << c.name;
    // Renaming a link into place would also leave a file with the right content to read, so the
    // type of the final name is checked as well.
    EXPECT_FALSE(fs::is_symlink(dir / "m1.json")) << c.name;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path().filename());
    EXPECT_EQ(files, std::vector<fs::path>{"m1.json"}) << c.name;
    EXPECT_EQ(read_file(outside / "precious.txt"), "keep me") << c.name;
    EXPECT_FALSE(fs::exists(outside / "created.txt")) << c.name;
    std::vector<fs::path> outside_files;
    for (const auto& e : fs::directory_iterator(outside))
      outside_files.push_back(e.path().filename());
    EXPECT_EQ(outside_files, std::vector<fs::path>{"precious.txt"}) << c.name;
  }
}

TEST_F(MeetingStore, Delete_RemovesOnlyTheMeetingFile) {
  Meeting m;
  m.id = "m1";
  ASSERT_TRUE(meetings::save(dir, m));
  write_file(dir / "m1.json.tmp", "x");
  write_file(dir / "m1.others.pcm", "x");
  EXPECT_TRUE(meetings::remove(dir, "m1"));
  // Deleting is repeatable: a meeting that is already gone counts as success.
  EXPECT_TRUE(meetings::remove(dir, "m1"));
  EXPECT_FALSE(fs::exists(dir / "m1.json"));
  EXPECT_TRUE(fs::exists(dir / "m1.json.tmp"));
  EXPECT_TRUE(fs::exists(dir / "m1.others.pcm"));
}

TEST_F(MeetingStore, ConcurrentUpdates_OfOneMeetingLoseNoChange) {
  Meeting m;
  m.id = "m1";
  ASSERT_TRUE(meetings::save(dir, m));
  constexpr int kThreads = 8, kEach = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value, because the loop goes on changing its variable while
    // the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Keys do not overlap between threads: thread 3 at step 4 writes s34, and together they
        // cover s0 to s79. If two updates read the same old record, one key would be lost and the
        // final count would fall below 80.
        const std::string key = "s" + std::to_string(t * kEach + i);
        auto r = meetings::update(dir, "m1", [&](Meeting& x) { x.speaker_names[key] = "n"; });
        // A failed ASSERT here returns only from this thread's function; the other threads carry
        // on and the joins still take place.
        ASSERT_TRUE(r) << r.error();
        // A plain save of another meeting in between shares nothing with this one.
        Meeting other;
        other.id = "other";
        // All eight threads save this same id at once, so saves of one meeting must not trip over
        // each other's temporary file either.
        ASSERT_TRUE(meetings::save(dir, other));
      }
    });
  }
  for (auto& t : threads) t.join();
  auto final = meetings::load(dir, "m1");
  ASSERT_TRUE(final);
  EXPECT_EQ(final->speaker_names.size(), static_cast<std::size_t>(kThreads * kEach));
}

// ---- labels and transcript ----

TEST(MeetingLabels, DisplaySpeaker_Table) {
  const meetings::SpeakerNames none;
  // A label becomes "Speaker N" when a small s is followed by digits, with at most one plus sign
  // before them, and the number fits in 32 bits. Leading zeros are dropped, so s07 gives 7.
  // 4294967295 still fits; one more does not, and the raw text is shown. Anything else passes
  // through unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"you", "You"},
      {"others", "Others"},
      {"s1", "Speaker 1"},
      {"s07", "Speaker 7"},
      {"s+3", "Speaker 3"},
      {"s0", "Speaker 0"},
      {"s4294967295", "Speaker 4294967295"},
      {"s0000000000012", "Speaker 12"},
      {"S1", "S1"},
      {"s", "s"},
      {"s+", "s+"},
      {"s-1", "s-1"},
      {"s1a", "s1a"},
      {"s4294967296", "s4294967296"},
      {"You", "You"},
      {"Others", "Others"},
      {"s++1", "s++1"},
      {"Ada Lovelace", "Ada Lovelace"},
  };
  for (const auto& [raw, shown] : cases)
    EXPECT_EQ(meetings::display_speaker(none, raw), shown) << raw;

  // Given names are trimmed before use. One that is blank after trimming counts as absent, so
  // "you" falls back to "You".
  const meetings::SpeakerNames names = {{"you", "  \t"}, {"s1", "  Ada  "}, {"others", "Bob"}};
  EXPECT_EQ(meetings::display_speaker(names, "you"), "You");
  EXPECT_EQ(meetings::display_speaker(names, "s1"), "Ada");
  EXPECT_EQ(meetings::display_speaker(names, "others"), "Bob");
  EXPECT_EQ(meetings::display_speaker(names, "s2"), "Speaker 2");
}

TEST(MeetingLabels, TranscriptText_OneTrimmedLinePerSegment) {
  // The times are out of order on purpose: lines follow the order of the list, not t_ms. A segment
  // with blank text still gets its line, with nothing after the label and its space.
  const std::vector<Segment> segments = {
      {5, "others", "  hello there \n"}, {0, "you", " "}, {9, "s2", "bye"}};
  EXPECT_EQ(meetings::transcript_text(segments, {{"s2", "Ann"}}),
            "Others: hello there\nYou: \nAnn: bye\n");
  EXPECT_EQ(meetings::transcript_text({}, {}), "");
}

}  // namespace
