#include "insights/commands.h"

#include "shell/app_state.h"

namespace insights {

// Until insights are part of the build every command decodes its arguments as the real handler
// will, then answers "not available yet".
// clang-format off
commands::Rows command_rows() {
  using commands::Args;
  using commands::call;
  using commands::Mode;
  const auto na = [](auto&&...) { return commands::not_available(); };
  const auto state = &shell::managed_state;
  return {
    {"cmd_analyze_language", Mode::Async, [=](Args& a) { return call(na, a.app()); }},
    {"cmd_get_cached_language_analysis", Mode::Sync, [=](Args& a) { return call(na, a.managed(state)); }},
    {"cmd_get_coach_history", Mode::Sync, [=](Args& a) { return call(na, a.managed(state)); }},
    {"cmd_clear_coach_history", Mode::Sync, [=](Args& a) { return call(na, a.managed(state)); }},
    {"cmd_filler_timeline", Mode::Sync, [=](Args& a) { return call(na, a.managed(state)); }},
    {"cmd_vocabulary", Mode::Sync, [=](Args& a) { return call(na, a.managed(state)); }},
    {"cmd_summarize_day", Mode::Async, [=](Args& a) { return call(na, a.app(), a.text("date")); }},
    {"cmd_summarize_week", Mode::Async, [=](Args& a) { return call(na, a.app()); }},
    {"cmd_get_cached_day_summary", Mode::Sync, [=](Args& a) { return call(na, a.app(), a.text("date")); }},
    {"cmd_get_cached_week_summary", Mode::Sync, [=](Args& a) { return call(na, a.app()); }},
    {"cmd_get_seen_achievements", Mode::Sync, [=](Args& a) { return call(na, a.managed(state)); }},
    {"cmd_save_seen_achievements", Mode::Sync, [=](Args& a) { return call(na, a.managed(state), a.text_list("ids")); }},
  };
}
// clang-format on

}  // namespace insights
