// The dispatcher built from subsystems' rows: names in list order, the async flag and the refusal
// of a name that two lists offer.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/dispatcher.h"

namespace {

using commands::Mode;
using commands::Row;
using commands::Rows;

// The handler only answers JSON null, because these tests read a row's name and mode and never run
// a command.
Row row(std::string_view name, Mode mode = Mode::Sync) {
  return {name, mode, [](commands::Args&) -> native::Answer { return native::Json(nullptr); }};
}

TEST(Dispatcher, Create_KeepsTheNamesInListOrder) {
  // The empty list in the middle must add nothing and break nothing. Putting cmd_b before cmd_a
  // shows that the names are not sorted.
  auto d = commands::Dispatcher::create(
      {Rows{row("cmd_b"), row("cmd_a", Mode::Async)}, Rows{}, Rows{row("cmd_c")}});
  ASSERT_TRUE(d) << d.error();
  const std::vector<std::string_view> expected{"cmd_b", "cmd_a", "cmd_c"};
  EXPECT_EQ((*d)->names(), expected);
  EXPECT_TRUE((*d)->is_async("cmd_a"));
  EXPECT_FALSE((*d)->is_async("cmd_b"));
  // Asking about an unknown name is allowed and gives false, the same answer as for a Sync
  // command.
  EXPECT_FALSE((*d)->is_async("cmd_missing"));
}

TEST(Dispatcher, Create_WhenTwoRowsShareAName_RefusesTheTable) {
  struct Case {
    const char* label;
    std::vector<Rows> lists;
  };
  const Case cases[] = {
      {"across lists", {Rows{row("cmd_x")}, Rows{row("cmd_y"), row("cmd_x", Mode::Async)}}},
      {"within a list", {Rows{row("cmd_x"), row("cmd_x")}}},
  };
  for (const auto& c : cases) {
    auto d = commands::Dispatcher::create(c.lists);
    ASSERT_FALSE(d) << c.label;
    EXPECT_EQ(d.error(), "duplicate page command cmd_x") << c.label;
  }
}

TEST(Dispatcher, NotFoundText_NamesTheCommand) {
  EXPECT_EQ(commands::command_not_found("cmd_x"), "Command cmd_x not found");
}

}  // namespace
