#include "meetings/commands.h"

#include "shell/app_state.h"

namespace meetings {

// Until meetings are part of the build every command decodes its arguments as the real handler
// will, then answers "not available yet".
// clang-format off
commands::Rows command_rows() {
  using commands::Args;
  using commands::call;
  using commands::Mode;
  const auto na = [](auto&&...) { return commands::not_available(); };
  const auto state = &shell::managed_state;
  return {
    {"cmd_start_meeting", Mode::Sync, [=](Args& a) { return call(na, a.app(), a.optional_text("language")); }},
    {"cmd_stop_meeting", Mode::Sync, [=](Args& a) { return call(na, a.app()); }},
    {"cmd_meeting_active", Mode::Sync, [=](Args& a) { return call(na, a.managed(state)); }},
    {"cmd_list_meetings", Mode::Sync, [=](Args& a) { return call(na, a.managed(state)); }},
    {"cmd_get_meeting", Mode::Sync, [=](Args& a) { return call(na, a.managed(state), a.text("id")); }},
    {"cmd_delete_meeting", Mode::Sync, [=](Args& a) { return call(na, a.managed(state), a.text("id")); }},
    {"cmd_regenerate_notes", Mode::Async, [=](Args& a) { return call(na, a.app(), a.text("id")); }},
    {"cmd_meeting_rename_speaker", Mode::Sync, [=](Args& a) {
       return call(na, a.managed(state), a.text("id"), a.text("speaker"), a.text("name"));
     }},
    {"cmd_get_meeting_suggestion", Mode::Sync, [=](Args& a) { return call(na, a.managed(state)); }},
    {"cmd_dismiss_meeting_suggestion", Mode::Sync, [=](Args& a) { return call(na, a.managed(state)); }},
  };
}
// clang-format on

}  // namespace meetings
