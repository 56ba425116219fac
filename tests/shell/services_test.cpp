/*
 * Checks the services that `shell::make_services` builds over a temporary home: per-account
 * history, kept dictation audio, meeting slots, dictation dependencies and settings. A test
 * prepares the session or the files on disk, calls `make_state()`, then drives the services
 * directly and compares both their answers and the files left behind. The session is shared by
 * pointer between fixture and services, so a later sign-in is visible to both. The tests follow
 * such a change with `account_changed()`, after which the history belongs to the new account and
 * the recorded events can be checked.
 */
#include "shell/services.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "account/folders.h"
#include "account/session.h"
#include "core/paths.h"
#include "history/commands.h"
#include "meetings/recorder.h"
#include "settings/commands.h"
#include "settings/settings.h"
#include "support/temp_home.h"

namespace {

using stores_test::read_all;
using stores_test::TempHome;
using stores_test::write_all;
namespace fs = std::filesystem;

// One emitted event. The defaulted comparison lets a test match name and payload together, so a
// null payload and an email payload count as different events.
struct Event {
  std::string name;
  nlohmann::json payload;
  bool operator==(const Event&) const = default;
};

// A temporary HOME with a session file for `email` (or none) in the session file's format.
class StateTest : public testing::Test {
 protected:
  // Creates the folder but not settings.json itself, which the missing-file test relies on.
  void SetUp() override {
    settings_path = paths::config_dir() / "settings.json";
    fs::create_directories(settings_path.parent_path());
  }
  // Call this before make_state(): it replaces the `session` pointer, and services already built
  // would keep the old one. sign_in() changes the existing session instead, so it works before or
  // after.
  void write_session(const std::string& email) {
    write_all(paths::data_dir() / "session.json",
              nlohmann::json{{"refresh_token", "rt-" + email}, {"email", email}}.dump());
    session = std::make_shared<account::auth::Session>();  // a fresh launch reads the file
  }
  void sign_in(const std::string& email) {
    ASSERT_TRUE(session->save_session({"rt", email}, {"at", email, 4102444800}).has_value());
  }

  // The shared state the setup step builds, with its events recorded.
  std::unique_ptr<shell::Services> make_state() {
    auto s = std::make_unique<shell::Services>(shell::make_services(settings_path, session));
    // The emitter captures the fixture, so it must not be called once the fixture is gone. Each
    // test holds the state as a local, which is destroyed first.
    s->account->set_emitter([this](std::string name, nlohmann::json payload) {
      std::lock_guard l(events_mutex);
      events.push_back({std::move(name), std::move(payload)});
    });
    return s;
  }

  // An empty email is valid here and gives the folder used while signed out.
  fs::path account_dir(const std::string& email) {
    return account::folders::dir_for(settings_path.parent_path(), email);
  }

  // Declared before `session` because members are initialised in order: the temporary home must be
  // in place before a Session is constructed.
  TempHome home;
  fs::path settings_path;
  // The session the state is built on and sign_in() changes.
  std::shared_ptr<account::auth::Session> session = std::make_shared<account::auth::Session>();
  // Guards `events` while the emitter appends, since the concurrent test calls account_changed()
  // from a second thread.
  std::mutex events_mutex;
  std::vector<Event> events;
};

TEST_F(StateTest, New_ClaimsLegacyDataAndOpensTheAccountsHistory) {
  const fs::path base = settings_path.parent_path();
  write_all(
      base / "history.json",
      R"({"next_id":2,"entries":[{"id":1,"timestamp_unix_ms":5,"duration_ms":1,"word_count":1,"text":"legacy","error":null}]})");
  write_session("a@b.c");
  auto state = make_state();
  EXPECT_EQ(state->account->user_dir(), account_dir("a@b.c"));
  EXPECT_TRUE(fs::exists(account_dir("a@b.c") / "history.json"));
  EXPECT_FALSE(fs::exists(base / "history.json"));
  ASSERT_EQ(history::cmd_history_list(*state->history).size(), 1u);
  EXPECT_EQ(history::cmd_history_list(*state->history)[0].text, "legacy");
  EXPECT_EQ(history::cmd_history_total_count(*state->history), 1u);
  EXPECT_EQ(history::cmd_history_totals(*state->history).words, 1u);
  // The upper-case query finds "legacy", so the search ignores case.
  EXPECT_EQ(history::cmd_history_search(*state->history, "LEG").size(), 1u);
  EXPECT_EQ(history::cmd_daily_stats(*state->history).size(), 1u);
}

TEST_F(StateTest, AccountChanged_SwitchesHistoryForgetsAudioAndEmitsBothEvents) {
  sign_in("a@b.c");
  auto state = make_state();
  state->history->push(history::Entry::new_success(0, 10, "from a"));
  state->failed_audio->keep(1, {{1, 2, 3}, "prompt", 10});

  ASSERT_TRUE(session->logout().has_value());
  state->account->account_changed();
  EXPECT_EQ(state->account->user_dir(), account_dir(""));
  EXPECT_TRUE(state->history->list().empty());
  EXPECT_TRUE(state->failed_audio->ids().empty());
  // The order is part of the check: the account event comes before the history event. Signed out,
  // the account payload is null; signed in, it is the email.
  EXPECT_EQ(events,
            (std::vector<Event>{{"account-changed", nullptr}, {"history-changed", nullptr}}));

  sign_in("x@y.z");
  state->account->account_changed();
  // `events` is not cleared between switches, so the second switch adds indexes 2 and 3.
  EXPECT_EQ(events[2], (Event{"account-changed", "x@y.z"}));
  EXPECT_EQ(events[3], (Event{"history-changed", nullptr}));
  state->history->push(history::Entry::new_success(0, 10, "from x"));
  EXPECT_NE(read_all(account_dir("x@y.z") / "history.json").find("from x"), std::string::npos);
  EXPECT_EQ(read_all(account_dir("a@b.c") / "history.json").find("from x"), std::string::npos);

  sign_in("A@B.C ");
  state->account->account_changed();
  ASSERT_EQ(state->history->list().size(), 1u);
  EXPECT_EQ(state->history->list()[0].text, "from a");
}

TEST_F(StateTest, ConcurrentSwitches_NeverPutOneAccountsEntriesInAnothersFile) {
  sign_in("a@b.c");
  auto state = make_state();
  constexpr int kThreads = 4, kPushes = 30, kSwitches = 40;
  std::vector<std::thread> pushers;
  for (int t = 0; t < kThreads; ++t) {
    pushers.emplace_back([&, t] {
      for (int i = 0; i < kPushes; ++i) {
        // Texts are unique across threads because i stays below 1000: thread 0 writes e0 to e29,
        // thread 3 writes e3000 to e3029.
        state->history->push(history::Entry::new_success(0, 1, "e" + std::to_string(t * 1000 + i)));
      }
    });
  }
  std::thread switcher([&] {
    for (int i = 0; i < kSwitches; ++i) {
      sign_in(i % 2 == 0 ? "b@b.c" : "a@b.c");
      state->account->account_changed();
    }
  });
  for (auto& p : pushers) p.join();
  switcher.join();

  // A multiset keeps duplicates, so an entry written to both files shows up as a count of 2 and a
  // lost one as 0. A plain set would hide the first case.
  std::multiset<std::string> seen;
  for (const auto* email : {"a@b.c", "b@b.c"}) {
    auto file = history::parse_file(read_all(account_dir(email) / "history.json"));
    ASSERT_TRUE(file.has_value()) << file.error();
    for (const auto& e : file->entries) seen.insert(e.text);
  }
  // Every entry is in exactly one account's file.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kPushes));
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPushes; ++i) EXPECT_EQ(seen.count("e" + std::to_string(t * 1000 + i)), 1u);
  }
}

TEST_F(StateTest, FailedAudio_KeepsTheTenLargestIds) {
  auto state = make_state();
  // Ids 3 to 12 fill the ten places, so keeping 13 pushes out 3.
  for (std::uint64_t id = 3; id <= 12; ++id) state->failed_audio->keep(id, {{}, "p", id});
  state->failed_audio->keep(13, {{}, "p13", 13});
  auto ids = [&] { return state->failed_audio->ids(); };
  EXPECT_EQ(ids(), (std::vector<std::uint64_t>{4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
  // Room is made before the new id goes in: 4 is dropped and 2 stays, although 2 is now the
  // smallest.
  state->failed_audio->keep(2, {{}, "low", 2});  // the smallest goes, whatever the new id is
  EXPECT_EQ(ids(), (std::vector<std::uint64_t>{2, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
  // Keeping an id already held also drops the smallest when ten are held: 2 goes, 5 is replaced in
  // place, and nine ids remain.
  state->failed_audio->keep(5, {{9}, "again", 7});
  EXPECT_EQ(ids().size(), 9u);
  EXPECT_EQ(state->failed_audio->find(5)->prompt, "again");
}

TEST_F(StateTest, InitialSlots_AreEmpty) {
  auto state = make_state();
  EXPECT_FALSE(state->meetings->stop.with([](auto& s) { return s.has_value(); }));
  EXPECT_FALSE(state->meetings->suggestion.with([](auto& s) { return s.has_value(); }));
  // Captions belong to a recording: with none in progress nothing is kept.
  EXPECT_EQ(meetings::add_captions(*state->meetings, {{"c1", 0, "Ann", "hello"}}),
            meetings::extension_link::CaptionIntake::NoRecording);
  EXPECT_EQ(meetings::deletion_refusal(*state->meetings), std::nullopt);
  EXPECT_EQ(state->account->base_dir(), settings_path.parent_path());
  // A bare file name has an empty parent path; the base folder must then be "." and not empty.
  account::State relative("settings.json", std::make_shared<account::auth::Session>());
  EXPECT_EQ(relative.base_dir(), fs::path("."));
}

TEST_F(StateTest, DictationDeps_ShareTheOneSessionAndPromptOfTheProcess) {
  auto state = make_state();
  const auto deps = shell::dictation_deps(*state, {});
  ASSERT_EQ(deps.session, state->account->session_ptr());
  ASSERT_EQ(deps.ax_prompt, state->ax_prompt);
  sign_in("a@b.c");  // through the state's session: the dictation sees it at once
  EXPECT_EQ(deps.session->account_email(), "a@b.c");
}

TEST_F(StateTest, GetSettings_MissingFileGivesDefaultsAndWritesNothing) {
  auto state = make_state();
  auto s = settings::cmd_get_settings(*state->settings);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(*s, settings::Settings{});
  EXPECT_FALSE(fs::exists(settings_path));
}

TEST_F(StateTest, SetOnboardingDone_CreatesSetsAndRefusesOnCorruptFile) {
  auto state = make_state();
  auto& store = *state->settings;
  // With no value given, the flag is set to true.
  ASSERT_TRUE(settings::cmd_set_onboarding_done(store, std::nullopt).has_value());
  EXPECT_TRUE(settings::load_from(settings_path)->onboarding_done);
  ASSERT_TRUE(settings::cmd_set_onboarding_done(store, false).has_value());
  EXPECT_FALSE(settings::load_from(settings_path)->onboarding_done);
  // The text is cut off after ten characters, which is where the expected error places the end of
  // input. The refused change must leave these bytes untouched.
  write_all(settings_path, "{\"theme\": ");
  auto r = settings::cmd_set_onboarding_done(store, true);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "EOF while parsing a value at line 1 column 10");
  EXPECT_EQ(read_all(settings_path), "{\"theme\": ");
  EXPECT_EQ(settings::cmd_get_settings(store).error(), r.error());
}

TEST_F(StateTest, SaveSettings_WritesTheRecordAndRequestsTheRebind) {
  auto state = make_state();
  std::vector<std::tuple<std::string, std::string, bool, bool>> rebinds;
  state->settings->on_change([&](const settings::Change& c) {
    rebinds.emplace_back(c.after.hotkey_push_to_talk, c.after.hotkey_toggle,
                         c.after.hands_free_double_tap, c.reapply);
  });
  settings::Settings s;
  s.hotkey_push_to_talk = "";
  s.theme = "neon";
  s.hands_free_double_tap = false;
  // Unlike the onboarding flag, a full save succeeds over an unreadable file: the old bytes move
  // to a "settings.json.bad-" file and the new record takes their place.
  write_all(settings_path, "corrupt");
  ASSERT_TRUE(settings::cmd_save_settings(*state->settings, s).has_value());
  EXPECT_EQ(read_all(settings_path), settings::to_file_text(s));
  ASSERT_EQ(rebinds.size(), 1u);
  // The toggle hotkey was not set on `s`, so its default appears here, while the emptied
  // push-to-talk key is passed on as empty.
  EXPECT_EQ(rebinds[0], std::make_tuple(std::string(), std::string("Ctrl+Win+Space"), false, true));
  const auto aside = stores_test::files_starting(settings_path.parent_path(), "settings.json.bad-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_all(aside[0]), "corrupt");
}

TEST_F(StateTest, SaveSettings_FailureAnswersTheSystemTextWithoutRebind) {
  auto state_dir = home.root() / "blocked";
  // A regular file stands where the parent folder should be, so the save fails with "Not a
  // directory".
  write_all(state_dir, "a file where the folder belongs");
  bool called = false;
  settings::Store store(state_dir / "settings.json");
  store.on_change([&](const settings::Change&) { called = true; });
  auto r = settings::cmd_save_settings(store, settings::Settings{});
  ASSERT_FALSE(r.has_value());
  // The system's own words, as the page shows them.
  EXPECT_NE(r.error().find("Not a directory"), std::string::npos) << r.error();
  EXPECT_EQ(r.error().find("(os error"), std::string::npos) << r.error();
  EXPECT_FALSE(called);
}

}  // namespace
