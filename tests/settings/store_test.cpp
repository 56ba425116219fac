// The settings store: reads go to the file, updates from many threads keep every change, the one
// rule for an unreadable file (kept aside, or refused where the writer asks), and the change
// signal after each write.
#include "settings/store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/timeutil.h"
#include "settings/commands.h"
#include "support/temp_home.h"

namespace {

using settings::IfUnreadable;
using settings::Settings;
using settings::Store;
using stores_test::files_starting;
using stores_test::read_all;
using stores_test::TempHome;
using stores_test::write_all;

// The text stops after the colon and a space, ten characters in, so the parser runs out of input
// exactly where a value should begin.
constexpr const char* kCorrupt = "{\"theme\": ";
// Column 10 is the length of kCorrupt: one brace, seven characters of quoted key, a colon and a
// space. A change to one constant needs a change to the other.
constexpr const char* kCorruptError = "EOF while parsing a value at line 1 column 10";

class StoreTest : public testing::Test {
 protected:
  std::filesystem::path path() const { return home_.root() / "cfg" / "settings.json"; }
  std::vector<std::filesystem::path> kept_aside() const {
    return files_starting(path().parent_path(), "settings.json.bad-");
  }

  // Must stay declared before store_, whose initializer calls path() and so reads home_. Members
  // are destroyed in reverse, so the store also goes first.
  TempHome home_;
  Store store_{path()};
};

TEST_F(StoreTest, Read_FollowsTheFileWithoutCaching) {
  // An absent file reads as the defaults rather than as an error, and the read does not create it.
  EXPECT_EQ(store_.read(), Settings{});
  EXPECT_FALSE(std::filesystem::exists(path()));
  Settings dark;
  dark.theme = "dark";
  ASSERT_TRUE(settings::save_to(path(), dark));  // a hand edit
  EXPECT_EQ(store_.read(), dark);
  write_all(path(), kCorrupt);
  EXPECT_EQ(store_.read().error(), kCorruptError);
  EXPECT_EQ(store_.read_or_default(), Settings{});
}

// If two updates could start from the same record, the later write would put back the other
// thread's old flag. An owner notices that at its next flip; the loss of its last flip shows only
// in the final comparison with the file.
TEST_F(StoreTest, Update_FromManyThreadsAtOnce_LosesNoChange) {
  // Each thread owns one key and flips it; a lost change shows as a value its owner did not leave.
  const std::vector<bool Settings::*> keys = {
      &Settings::beep_on_start,   &Settings::beep_on_stop, &Settings::type_into_focused_app,
      &Settings::save_to_history, &Settings::ai_cleanup,   &Settings::auto_record_meetings,
      &Settings::onboarding_done, &Settings::dev_panel,
  };
  constexpr int kFlips = 50;
  std::atomic<int> surprises = 0;
  {
    // The inner scope is what joins the threads: the jthread destructors wait, so the checks below
    // run after the last write.
    std::vector<std::jthread> writers;
    for (bool Settings::*key : keys) {
      writers.emplace_back([this, key, &surprises] {
        // No file exists yet, so the first update starts from the defaults and the owner expects
        // the default value of its key.
        bool left = Settings{}.*key;
        for (int i = 0; i < kFlips; ++i) {
          auto written = store_.update([&](Settings& s) {
            if (s.*key != left) ++surprises;
            s.*key = !left;
          });
          ASSERT_TRUE(written.has_value()) << written.error();
          left = !left;
        }
      });
    }
  }
  EXPECT_EQ(surprises, 0);
  const auto final_record = store_.read();
  ASSERT_TRUE(final_record.has_value()) << final_record.error();
  Settings expected;
  for (bool Settings::*key : keys) {
    // With 50 flips each flag ends where it began and this branch is not taken; it keeps the
    // expectation right if kFlips becomes odd.
    if (kFlips % 2 == 1) expected.*key = !(expected.*key);
  }
  EXPECT_EQ(*final_record, expected);
}

TEST_F(StoreTest, Update_UnreadableFile_IsKeptAsideOrRefusedAsTheWriterAsks) {
  struct Case {
    const char* name;
    IfUnreadable rule;
    bool writes;
  };
  for (const Case c : {Case{"keep_aside", IfUnreadable::KeepAside, true},
                       Case{"refuse", IfUnreadable::Refuse, false}}) {
    SCOPED_TRACE(c.name);
    // The first case leaves a copy behind, which would spoil the count of copies in the next one.
    for (const auto& old : kept_aside()) std::filesystem::remove(old);
    write_all(path(), kCorrupt);
    int heard = 0;
    // A store for each case, because the listener holds a reference to this pass's counter. The
    // counter is declared first and so outlives the store.
    Store store(path());
    store.on_change([&](const settings::Change&) { ++heard; });
    // The two clock readings bracket the update, so the time in the copy's name can be checked
    // without knowing it exactly.
    const auto before_ms = timeutil::now_unix_ms();
    const auto r = store.update([](Settings& s) { s.theme = "dark"; }, {.if_unreadable = c.rule});
    const auto after_ms = timeutil::now_unix_ms();
    if (!c.writes) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), kCorruptError);
      EXPECT_EQ(read_all(path()), kCorrupt);
      EXPECT_TRUE(kept_aside().empty());
      EXPECT_EQ(heard, 0);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error();
    Settings dark;  // the defaults with the change
    dark.theme = "dark";
    EXPECT_EQ(*r, dark);
    EXPECT_EQ(read_all(path()), settings::to_file_text(dark));
    const auto aside = kept_aside();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_all(aside[0]), kCorrupt);
    // sizeof counts the closing null of the literal, hence the minus one: 19 - 1 = 18 characters
    // are skipped and the digits after the dash are parsed.
    const auto ms =
        std::stoll(aside[0].filename().string().substr(sizeof "settings.json.bad-" - 1));
    EXPECT_GE(ms, before_ms);
    EXPECT_LE(ms, after_ms);
    EXPECT_EQ(heard, 1);
  }
}

TEST_F(StoreTest, PageCommands_OnAnUnreadableFile_SaveKeepsAsideTheOthersRefuse) {
  struct Case {
    const char* name;
    std::function<tl::expected<void, std::string>(Store&)> run;
    bool writes;
  };
  const Case cases[] = {
      {"save_settings", [](Store& s) { return settings::cmd_save_settings(s, Settings{}); }, true},
      {"update_settings",
       [](Store& s) -> tl::expected<void, std::string> {
         // This command's success value has another type than the table's signature, so only the
         // error is passed on and a success becomes an empty result.
         auto r = settings::cmd_update_settings(s, jsonio::Ordered{{"theme", "dark"}});
         if (!r) return tl::make_unexpected(r.error());
         return {};
       },
       false},
      {"set_onboarding_done", [](Store& s) { return settings::cmd_set_onboarding_done(s, true); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& old : kept_aside()) std::filesystem::remove(old);
    // Written anew for each case, since a saving command leaves a readable file behind.
    write_all(path(), kCorrupt);
    const auto r = c.run(store_);
    EXPECT_EQ(r.has_value(), c.writes);
    EXPECT_EQ(kept_aside().size(), c.writes ? 1u : 0u);
    if (c.writes) {
      EXPECT_EQ(store_.read(), Settings{});
    } else {
      EXPECT_EQ(r.error(), kCorruptError);
      EXPECT_EQ(read_all(path()), kCorrupt);
    }
  }
}

TEST_F(StoreTest, Update_WhenTheEditRefuses_WritesAndTellsNothing) {
  int heard = 0;
  store_.on_change([&](const settings::Change&) { ++heard; });
  const auto r = store_.update([](Settings& s) -> tl::expected<void, std::string> {
    // The record is changed before the refusal, to show that a half-made edit is dropped along
    // with the error.
    s.theme = "dark";
    return tl::make_unexpected(std::string("no"));
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "no");
  EXPECT_FALSE(std::filesystem::exists(path()));
  EXPECT_EQ(heard, 0);
  EXPECT_FALSE(settings::cmd_update_settings(store_, jsonio::Ordered{{"nope", 1}}).has_value());
  EXPECT_FALSE(std::filesystem::exists(path()));
  EXPECT_EQ(heard, 0);
}

TEST_F(StoreTest, Listeners_HearEveryWriteOnce_AfterTheFileIsWritten) {
  struct Heard {
    // Copies, so that the records can be compared after the update that reported them has
    // returned.
    Settings before, after;
    bool reapply;
    Settings on_disk;  // the file as the listener found it
  };
  std::mutex m;
  std::vector<Heard> heard;
  int second_listener = 0;
  store_.on_change([&](const settings::Change& c) {
    const Settings on_disk = settings::load_or_default(path());
    // The writer threads below can bring listeners here at the same time, so both listeners share
    // this mutex. The file is read before the lock is taken.
    std::lock_guard l(m);
    heard.push_back({c.before, c.after, c.reapply, on_disk});
  });
  store_.on_change([&](const settings::Change&) {
    std::lock_guard l(m);
    ++second_listener;
  });

  ASSERT_TRUE(store_.update([](Settings& s) { s.theme = "dark"; }));
  Settings page;
  page.theme = "dark";
  page.hotkey_toggle = "Ctrl+Alt+J";
  ASSERT_TRUE(settings::cmd_save_settings(store_, page));
  // Checked straight after the two calls with no waiting: listeners have to finish before the
  // writing call returns.
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0].before, Settings{});
  EXPECT_EQ(heard[0].after.theme, "dark");
  EXPECT_EQ(heard[0].on_disk, heard[0].after);
  EXPECT_EQ(heard[1].on_disk, heard[1].after);
  EXPECT_FALSE(heard[0].reapply);
  EXPECT_EQ(heard[1].before, heard[0].after);
  EXPECT_EQ(heard[1].after, page);
  EXPECT_TRUE(heard[1].reapply);  // the page's write asks for its chords to be bound again

  constexpr int kThreads = 4;
  constexpr int kWrites = 25;
  {
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([this] {
        for (int i = 0; i < kWrites; ++i) {
          (void)store_.update([](Settings& s) { s.vocabulary += "x"; });
        }
      });
    }
  }
  // The two single writes above plus 4 * 25 = 100 from the threads make 102.
  ASSERT_EQ(heard.size(), 2u + kThreads * kWrites);
  EXPECT_EQ(second_listener, 2 + kThreads * kWrites);
  // Every write heard once (each length of the vocabulary exactly once), and only once the file
  // held it (a later write may have grown it further).
  std::vector<std::size_t> lengths;
  for (auto h = heard.begin() + 2; h != heard.end(); ++h) {
    EXPECT_GE(h->on_disk.vocabulary.size(), h->after.vocabulary.size());
    lengths.push_back(h->after.vocabulary.size());
  }
  // Notifications from different threads may arrive out of order, so the lengths are sorted first.
  // They must then read 1 to 100; two updates that both started from length 5 would give 6 twice
  // and leave a gap.
  std::sort(lengths.begin(), lengths.end());
  for (std::size_t i = 0; i < lengths.size(); ++i) EXPECT_EQ(lengths[i], i + 1);
}

}  // namespace
