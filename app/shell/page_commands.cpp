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

// A saved record may carry new chords: the rebind runs on the main thread, after the answer.
settings::SettingsSavedHook rebind_after_save(native::App* app, const Services& services) {
  if (app == nullptr) return {};
  return
      [app, services](const std::string& push_to_talk, const std::string& toggle, bool double_tap) {
        (void)app->post_to_main([app, services, push_to_talk, toggle, double_tap] {
          rebind_hotkeys(*app, services, push_to_talk, toggle, double_tap);
        });
      };
}

// The insights' view of the state; none without an account state (the tests that only list the
// names).
std::shared_ptr<const insights::Service> insights_of(const Services& services) {
  if (!services.account || !services.history) return nullptr;
  return std::make_shared<const insights::Service>(
      insights::service_for(services.account, services.history));
}

}  // namespace

std::vector<commands::Rows> page_command_lists(native::App* app, const Services& services) {
  const auto settings_path =
      services.account ? services.account->settings_path() : std::filesystem::path();
  std::function<void()> open_settings;
  if (app != nullptr) open_settings = [app] { (void)cmd_open_settings_window(*app); };

  std::vector<commands::Rows> lists;
  lists.push_back(shell::command_rows(services));
  lists.push_back(settings::command_rows(settings_path, rebind_after_save(app, services)));
  lists.push_back(history::command_rows(services.history));
  lists.push_back(account::command_rows(services.account));
  lists.push_back(dictation::command_rows(
      dictation::Deps{settings_path, services.history, services.failed_audio, open_settings,
                      services.hotkeys, services.session, services.ax_prompt, services.typer},
      services.dictation));
  lists.push_back(meetings::command_rows(services.meetings, services.account));
  lists.push_back(insights::command_rows(insights_of(services)));
  lists.push_back(wiki::command_rows(wiki_sources(services)));
  return lists;
}

tl::expected<std::shared_ptr<const commands::Dispatcher>, std::string> build_dispatcher(
    native::App* app, const Services& services) {
  return commands::Dispatcher::create(page_command_lists(app, services));
}

}  // namespace shell
