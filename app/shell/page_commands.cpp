#include "shell/page_commands.h"

#include "account/commands.h"
#include "dictation/commands.h"
#include "history/commands.h"
#include "insights/commands.h"
#include "meetings/commands.h"
#include "settings/commands.h"
#include "shell/commands.h"
#include "wiki/commands.h"

namespace shell {

std::vector<commands::Rows> page_command_lists() {
  std::vector<commands::Rows> lists;
  lists.push_back(shell::command_rows());
  lists.push_back(settings::command_rows());
  lists.push_back(history::command_rows());
  lists.push_back(account::command_rows());
  lists.push_back(dictation::command_rows());
  lists.push_back(meetings::command_rows());
  lists.push_back(insights::command_rows());
  lists.push_back(wiki::command_rows());
  return lists;
}

tl::expected<std::shared_ptr<const commands::Dispatcher>, std::string> build_dispatcher() {
  return commands::Dispatcher::create(page_command_lists());
}

}  // namespace shell
