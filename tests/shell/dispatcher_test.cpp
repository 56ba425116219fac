// The dispatcher without a display: the command table and the not-found text.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "shell/page_commands.h"

namespace {

const commands::Dispatcher& table() {
  static const auto dispatcher = [] {
    // No application and no state: only the names and modes are looked at.
    auto d = shell::build_dispatcher(nullptr, shell::Services{});
    EXPECT_TRUE(d) << d.error();
    return *d;
  }();
  return *dispatcher;
}

// Which names the pages need is checked by the pages' contract test against the real binary.
TEST(Dispatcher, Table_HoldsDistinctCommandNames) {
  const auto& names = table().names();
  std::set<std::string_view> distinct(names.begin(), names.end());
  EXPECT_EQ(distinct.size(), names.size());
  for (auto n : names) {
    EXPECT_TRUE(n.starts_with("cmd_")) << n;
    EXPECT_GE(n.size(), 7u);
    EXPECT_LE(n.size(), 32u);
  }
}

// The fourteen of the command table; the log view, whose answer can be tens of megabytes; and
// the Coach's two charts, each a pass over the whole history once it has changed.
TEST(Dispatcher, AsynchronousCommands_AreTheFourteenTheLogViewAndTheCharts) {
  const std::set<std::string_view> async{"cmd_read_log",
                                         "cmd_login",
                                         "cmd_signup",
                                         "cmd_login_with_google",
                                         "cmd_delete_account",
                                         "cmd_account_first_name",
                                         "cmd_send_feedback",
                                         "cmd_fetch_latest_version",
                                         "cmd_transcribe_upload",
                                         "cmd_retry_transcription",
                                         "cmd_regenerate_notes",
                                         "cmd_analyze_language",
                                         "cmd_summarize_day",
                                         "cmd_summarize_week",
                                         "cmd_wiki_ingest_now",
                                         "cmd_filler_timeline",
                                         "cmd_vocabulary"};
  std::size_t n = 0;
  for (auto name : table().names()) {
    EXPECT_EQ(table().is_async(name), async.count(name) == 1) << name;
    n += table().is_async(name);
  }
  EXPECT_EQ(n, 17u);
}

TEST(Dispatcher, NotFoundText_NamesTheCommand) {
  EXPECT_EQ(commands::command_not_found("cmd_x"), "Command cmd_x not found");
  EXPECT_FALSE(table().is_async("CMD_LOGIN"));
}

}  // namespace
