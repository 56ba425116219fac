/*
 * Gathers the command rows of the subsystems and builds one dispatcher from them. Each list is
 * made from the parts of Services its subsystem works on, with small adapters where it needs a
 * view of several parts. build_dispatcher hands the lists to Dispatcher::create and returns its
 * error unchanged.
 */
#include "shell/page_commands.h"

#include "account/commands.h"
#include "dictation/commands.h"
#include "history/commands.h"
#include "insights/commands.h"
#include "meetings/commands.h"
#include "settings/commands.h"
#include "shell/commands.h"
#include "shell/setup.h"
#include "shell/windows.h"
#include "wiki/commands.h"

namespace shell {
namespace {

// The insights' view of the state; none without an account state (the tests that only list the
// names).
std::shared_ptr<const insights::Service> insights_of(const Services& services) {
  // The view is built from both parts, so one missing is enough for null; the insights rows are
  // still requested with that null.
  if (!services.account || !services.history) return nullptr;
  return std::make_shared<const insights::Service>(
      insights::service_for(services.account, services.history));
}

}  // namespace

std::vector<commands::Rows> page_command_lists(native::App* app, const Services& services) {
  // Stays empty without an application, and calling an empty std::function throws. Otherwise it
  // holds the bare pointer, so the application must outlive the lists and the dispatcher made from
  // them.
  std::function<void()> open_settings;
  if (app != nullptr) open_settings = [app] { (void)cmd_open_settings_window(*app); };

  std::vector<commands::Rows> lists;
  lists.push_back(shell::command_rows(services));
  lists.push_back(settings::command_rows(services.settings));
  lists.push_back(history::command_rows(services.history));
  lists.push_back(account::command_rows(services.account));
  lists.push_back(dictation::command_rows(dictation_deps(services, std::move(open_settings)),
                                          services.dictation));
  lists.push_back(meetings::command_rows(services.meetings, services.account, services.settings));
  lists.push_back(insights::command_rows(insights_of(services)));
  lists.push_back(wiki::command_rows(wiki_sources(services)));
  return lists;
}

tl::expected<std::shared_ptr<const commands::Dispatcher>, std::string> build_dispatcher(
    native::App* app, const Services& services) {
  return commands::Dispatcher::create(page_command_lists(app, services));
}

}  // namespace shell
