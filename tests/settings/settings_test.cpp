/*
 * Checks how settings are read, changed, saved and migrated. Text goes through settings::parse,
 * whose errors carry a line and column, while values already parsed go through from_json or
 * with_changes, whose errors carry none. The file tests run load_from, save_to and settings::Store
 * on real files under a temporary home and compare the bytes with to_file_text. Error texts are
 * mostly compared whole, so rewording a message or reordering the fields of Settings breaks tests
 * here.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>

#include "settings/store.h"
#include "support/temp_home.h"

namespace {

using settings::Settings;
using stores_test::read_all;
using stores_test::TempHome;
using stores_test::write_all;

// Has no outer braces, so that a test can put further keys before or after it. It is 159
// characters long, and two parse cases count columns across it: after an opening brace it fills
// columns 2 to 160, which puts the x of "} x" at column 163. A change of its length moves those
// columns. Its four booleans are false where the defaults are true, so a value that was not read
// shows up.
constexpr const char* kRequired =
    R"("hotkey_push_to_talk":"P","hotkey_toggle":"T","vocabulary":"V","beep_on_start":false,)"
    R"("beep_on_stop":false,"type_into_focused_app":false,"save_to_history":false)";

struct ParseCase {
  const char* name;
  std::string text;
  std::string message;
};

// The instantiated cases run under the suite name Cases/SettingsParse, apart from the plain tests
// below that also use the name SettingsParse.
class SettingsParse : public testing::TestWithParam<ParseCase> {};

TEST_P(SettingsParse, ReaderMessage_WhenFileBreaksTheRules) {
  const auto r = settings::parse(GetParam().text);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), GetParam().message);
}

// The column is that of the last character read when the error is raised. In the duplicate case
// the second key spans columns 19 to 30, so the error is at 30, before its value is read. A
// missing field is known only at the closing brace, column 2 for "{}". Reading goes left to right
// and stops at the first error, so a wrong type wins over a later duplicate or a missing key. The
// case names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsParse,
    testing::Values(
        ParseCase{"empty_object", "{}", "missing field `hotkey_push_to_talk` at line 1 column 2"},
        ParseCase{"second_missing", R"({"hotkey_push_to_talk":"a"})",
                  "missing field `hotkey_toggle` at line 1 column 27"},
        ParseCase{"duplicate", R"({"vocabulary":"a","vocabulary":"b"})",
                  "duplicate field `vocabulary` at line 1 column 30"},
        ParseCase{"bool_as_string", R"({"beep_on_start":"true"})",
                  "invalid type: string \"true\", expected a boolean at line 1 column 23"},
        ParseCase{"null_language", R"({"language":null})",
                  "invalid type: null, expected a string at line 1 column 16"},
        ParseCase{"integer_text", R"({"vocabulary":5})",
                  "invalid type: integer `5`, expected a string at line 1 column 15"},
        ParseCase{"float_bool", R"({"beep_on_start":1.5})",
                  "invalid type: floating point `1.5`, expected a boolean at line 1 column 20"},
        ParseCase{"multi_line", "{\n  \"beep_on_stop\": 1\n}",
                  "invalid type: integer `1`, expected a boolean at line 2 column 19"},
        ParseCase{"not_a_struct", R"("x")",
                  "invalid type: string \"x\", expected struct Settings at line 1 column 3"},
        ParseCase{
            "short_array", R"([null,"Fn"])",
            "invalid length 2, expected struct Settings with 17 elements at line 1 column 11"},
        ParseCase{
            "long_array",
            R"([null,"a","b","c",true,true,true,true,true,"en",true,"t","m",false,false,true,false,1])",
            "trailing characters at line 1 column 85"},
        ParseCase{"trailing", std::string("{") + kRequired + "} x",
                  "trailing characters at line 1 column 163"},
        ParseCase{"syntax", std::string("{") + kRequired + ",}",
                  "trailing comma at line 1 column 162"},
        ParseCase{"type_error_before_duplicate", R"({"beep_on_start":"x","beep_on_start":true})",
                  "invalid type: string \"x\", expected a boolean at line 1 column 20"},
        ParseCase{"empty_text", "", "EOF while parsing a value at line 1 column 0"}),
    [](const auto& info) { return std::string(info.param.name); });

// The unknown key foo is ignored rather than refused, and comparing whole structs also covers the
// fields that the text leaves out.
TEST(SettingsParse, RequiredKeysOnly_GiveDefaultsForTheRest) {
  const auto r = settings::parse(std::string("{") + kRequired + R"(,"foo":1})");
  ASSERT_TRUE(r.has_value()) << r.error();
  Settings expected;
  expected.hotkey_push_to_talk = "P";
  expected.hotkey_toggle = "T";
  expected.vocabulary = "V";
  expected.beep_on_start = expected.beep_on_stop = false;
  expected.type_into_focused_app = expected.save_to_history = false;
  EXPECT_EQ(*r, expected);
}

// An array fills the fields by position, in the order in which the file lists its keys. The ten
// values here end at language, so theme and the six fields after it take their defaults. The two
// values of the short_array case are too few and give an error instead.
TEST(SettingsParse, ArrayForm_FillsLaterFieldsWithDefaults) {
  const auto r = settings::parse(R"(["mic","a","b","c",false,true,true,true,false,"de"])");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->microphone_id, "mic");
  EXPECT_FALSE(r->beep_on_start);
  EXPECT_FALSE(r->ai_cleanup);
  EXPECT_EQ(r->language, "de");
  EXPECT_EQ(r->theme, "system");
  EXPECT_EQ(r->meeting_language, "auto");
  EXPECT_TRUE(r->hands_free_double_tap);
  // All 17 positions are given. The last two values, false and true, are the reverse of the
  // defaults, so the checks fail if either is ignored or the two are swapped.
  const auto full = settings::parse(
      R"([null,"a","b","c",true,true,true,true,true,"en",false,"dark","fr",true,true,false,true])");
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(full->theme, "dark");
  EXPECT_TRUE(full->hotkeys_migrated);
  EXPECT_FALSE(full->hands_free_double_tap);
}

// Null is accepted here because the microphone is optional; the null_language case shows that a
// text field refuses it.
TEST(SettingsParse, MicrophoneNull_ReadsAsNone) {
  const auto r = settings::parse(std::string(R"({"microphone_id":null,)") + kRequired + "}");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_FALSE(r->microphone_id.has_value());
}

TEST(SettingsFromJson, MessagesHaveNoPosition_ForPageArguments) {
  EXPECT_EQ(settings::from_json(jsonio::Json::object()).error(),
            "missing field `hotkey_push_to_talk`");
  // Starts from a complete object, so that the erased key is the only thing wrong; the next step
  // puts the same key back with a wrong type.
  auto bad = jsonio::Json::parse(std::string("{") + kRequired + "}");
  bad.erase("vocabulary");
  EXPECT_EQ(settings::from_json(bad).error(), "missing field `vocabulary`");
  bad["vocabulary"] = jsonio::Json::array();
  EXPECT_EQ(settings::from_json(bad).error(), "invalid type: sequence, expected a string");
  EXPECT_EQ(settings::from_json(jsonio::Json(3)).error(),
            "invalid type: integer `3`, expected struct Settings");
  EXPECT_EQ(settings::from_json(jsonio::Json::parse(R"([null])")).error(),
            "invalid length 1, expected struct Settings with 17 elements");
  // Whatever to_json writes must be accepted by from_json; only acceptance is checked here, not
  // equal values.
  EXPECT_TRUE(settings::from_json(settings::to_json(Settings{}).get<jsonio::Json>()).has_value());
}

// One bad key refuses the whole change: in the unknown key case the valid theme does not save it.
// A type error is prefixed with the key's name, since there is no position to point to it.
TEST(SettingsChanges, KnownKeysPutOver_AnythingElseRefusedByName) {
  struct Case {
    const char* name;
    const char* changes;
    std::string error;  // empty: accepted
  };
  // The first two rows are used again by index after the loop, so they must keep their places.
  const Case cases[] = {
      {"every kind", R"({"microphone_id":"usb","theme":"dark","dev_panel":true})", ""},
      {"microphone cleared", R"({"microphone_id":null})", ""},
      {"unknown key", R"({"theme":"dark","themes":"dark"})", "unknown setting `themes`"},
      {"wrong type", R"({"beep_on_stop":"no"})",
       "`beep_on_stop`: invalid type: string \"no\", expected a boolean"},
      {"null text", R"({"language":null})", "`language`: invalid type: null, expected a string"},
      {"not an object", R"(["dark"])", "invalid type: sequence, expected a map of settings"},
  };
  Settings base;
  // Set to a value, so that clearing it with null can be told from leaving it alone.
  base.microphone_id = "built-in";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = settings::with_changes(base, *jsonio::parse_strict(c.changes));
    // Success is turned into an empty string, which matches the empty error of an accepted row.
    EXPECT_EQ(r ? std::string() : r.error(), c.error);
  }
  const auto changed = settings::with_changes(base, *jsonio::parse_strict(cases[0].changes));
  ASSERT_TRUE(changed.has_value());
  EXPECT_EQ(changed->microphone_id, "usb");
  EXPECT_EQ(changed->theme, "dark");
  EXPECT_TRUE(changed->dev_panel);
  EXPECT_EQ(changed->vocabulary, base.vocabulary);
  EXPECT_FALSE(settings::with_changes(base, *jsonio::parse_strict(cases[1].changes))
                   ->microphone_id.has_value());
}

// Fixes the exact file format: two-space indent, keys in field order, quotes escaped, non-ASCII
// letters written as plain UTF-8, null for no microphone and no newline after the last brace.
TEST(SettingsFile, PrettyBytes_ListAll17KeysInOrder) {
  Settings s;
  s.vocabulary = "Zoë \"Q\"";
  EXPECT_EQ(settings::to_file_text(s),
            "{\n"
            "  \"microphone_id\": null,\n"
            "  \"hotkey_push_to_talk\": \"Ctrl+Win\",\n"
            "  \"hotkey_toggle\": \"Ctrl+Win+Space\",\n"
            "  \"vocabulary\": \"Zoë \\\"Q\\\"\",\n"
            "  \"beep_on_start\": true,\n"
            "  \"beep_on_stop\": true,\n"
            "  \"type_into_focused_app\": true,\n"
            "  \"save_to_history\": true,\n"
            "  \"ai_cleanup\": true,\n"
            "  \"language\": \"en\",\n"
            "  \"auto_record_meetings\": true,\n"
            "  \"theme\": \"system\",\n"
            "  \"meeting_language\": \"auto\",\n"
            "  \"onboarding_done\": false,\n"
            "  \"dev_panel\": false,\n"
            "  \"hands_free_double_tap\": true,\n"
            "  \"hotkeys_migrated\": false\n"
            "}");
  // The compact form keeps the same key order; 48 characters reach just into the second key's
  // value.
  EXPECT_EQ(jsonio::dump_compact(settings::to_json(s)).substr(0, 48),
            R"({"microphone_id":null,"hotkey_push_to_talk":"Ctr)");
}

// A missing file is not an error, and loading must not create even the folder.
TEST(SettingsFile, MissingFile_GivesDefaultsAndWritesNothing) {
  TempHome home;
  const auto path = home.root() / "cfg" / "settings.json";
  const auto r = settings::load_from(path);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, Settings{});
  EXPECT_FALSE(std::filesystem::exists(path.parent_path()));
}

TEST(SettingsFile, SaveCreatesParents_AndDropsUnknownKeys) {
  TempHome home;
  const auto path = home.root() / "a" / "b" / "settings.json";
  write_all(path, std::string("{") + kRequired + R"(,"foo":1})");
  auto loaded = settings::load_from(path);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  ASSERT_TRUE(settings::save_to(path, *loaded).has_value());
  const std::string bytes = read_all(path);
  EXPECT_EQ(bytes, settings::to_file_text(*loaded));
  // The unknown key is lost on saving because it has no place in Settings, which is what gets
  // written.
  EXPECT_EQ(bytes.find("foo"), std::string::npos);
  EXPECT_EQ(*settings::load_from(path), *loaded);

  // Neither x nor y exists yet, so save_to has to create both.
  const auto fresh = home.root() / "x" / "y" / "settings.json";
  ASSERT_TRUE(settings::save_to(fresh, Settings{}).has_value());
  EXPECT_EQ(read_all(fresh), settings::to_file_text(Settings{}));
}

TEST(SettingsFile, ReadErrors_AreTheSystemsOrTheReadersText) {
  TempHome home;
  const auto path = home.root() / "settings.json";
  // These bytes can't occur in UTF-8, so the error comes from the encoding check and has no JSON
  // position.
  write_all(path, "\xff\xfe");
  EXPECT_EQ(settings::load_from(path).error(), "stream did not contain valid UTF-8");
  write_all(path, "{}");
  EXPECT_EQ(settings::load_from(path).error(),
            "missing field `hotkey_push_to_talk` at line 1 column 2");
  // The file must go first, as a directory can't be created over it. The path then exists but
  // can't be read as a file, which must give an error and not the defaults of a missing file. Only
  // part of the message is compared, because the rest comes from the system.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);  // a directory in the file's place
  const auto dir = settings::load_from(path);
  ASSERT_FALSE(dir.has_value());
  EXPECT_NE(dir.error().find("(os error"), std::string::npos) << dir.error();
}

TEST(SettingsFile, BackgroundWriter_KeepsAnUnreadableFileAside) {
  TempHome home;
  const auto path = home.root() / "settings.json";
  write_all(path, "{ not json");
  settings::Store store(path);
  // The update changes nothing, yet it must still move the broken file aside and write the
  // defaults in its place.
  const auto s = store.update([](Settings&) {});
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(*s, Settings{});
  EXPECT_EQ(read_all(path), settings::to_file_text(Settings{}));
  const auto aside = stores_test::files_starting(home.root(), "settings.json.bad-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_all(aside[0]), "{ not json");
  // A readable file is read as it is, and nothing more is kept aside.
  Settings dark;
  dark.theme = "dark";
  ASSERT_TRUE(settings::save_to(path, dark).has_value());
  // The file was replaced without going through the store, so update has to read it again; keeping
  // the defaults from its first call would fail here.
  EXPECT_EQ(store.update([](Settings&) {}), dark);
  EXPECT_EQ(stores_test::files_starting(home.root(), "settings.json.bad-").size(), 1u);
}

// The inputs come first, then the want_ fields with the expected state. The rows are filled by
// position, so a new field must be added to each row in the same place.
struct MigrationCase {
  const char* name;
  std::string ptt, toggle;
  bool migrated, skip;
  std::string want_ptt, want_toggle;
  bool want_migrated, want_result;
};

class Migration : public testing::TestWithParam<MigrationCase> {};

TEST_P(Migration, AdoptNewDefaults_MovesOnlyTheOldDefaultChords) {
  const auto& c = GetParam();
  Settings s;
  s.hotkey_push_to_talk = c.ptt;
  s.hotkey_toggle = c.toggle;
  s.hotkeys_migrated = c.migrated;
  // Changes s in place, so the checks that follow look at the result. It returns true in the rows
  // where hotkeys_migrated goes from false to true, even if no chord moved.
  EXPECT_EQ(settings::adopt_new_defaults(s, c.skip), c.want_result);
  EXPECT_EQ(s.hotkey_push_to_talk, c.want_ptt);
  EXPECT_EQ(s.hotkey_toggle, c.want_toggle);
  EXPECT_EQ(s.hotkeys_migrated, c.want_migrated);
}

// The toggle moves only together with an old push-to-talk chord: with Alt+KeyX and Alt+KeyD both
// stay, but the settings still count as migrated. The match is case-sensitive, so alt+keys is kept
// as a custom chord. Skip leaves the flag false, so a later call without it can still migrate,
// whereas a flag already true keeps even the old chords.
INSTANTIATE_TEST_SUITE_P(
    Table, Migration,
    testing::Values(MigrationCase{"both_old", "Alt+KeyS", "Alt+KeyD", false, false, "Ctrl+Win",
                                  "Ctrl+Win+Space", true, true},
                    MigrationCase{"old_ptt_custom_toggle", "Alt+KeyS", "Ctrl+KeyD", false, false,
                                  "Ctrl+Win", "Ctrl+KeyD", true, true},
                    MigrationCase{"custom_ptt_old_toggle", "Alt+KeyX", "Alt+KeyD", false, false,
                                  "Alt+KeyX", "Alt+KeyD", true, true},
                    MigrationCase{"lower_case", "alt+keys", "alt+keyd", false, false, "alt+keys",
                                  "alt+keyd", true, true},
                    MigrationCase{"skip", "Alt+KeyS", "Alt+KeyD", false, true, "Alt+KeyS",
                                  "Alt+KeyD", false, false},
                    MigrationCase{"already_migrated", "Alt+KeyS", "Alt+KeyD", true, false,
                                  "Alt+KeyS", "Alt+KeyD", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
