#include "meetings/commands.h"

#include <filesystem>

#include "account/commands.h"
#include "meetings/store.h"
#include "meetings/stored_commands.h"
#include "shell/app_state.h"

namespace meetings {
namespace {

using State = std::shared_ptr<shell::AppState>;

// The current account's meetings folder, computed at every call.
std::filesystem::path folder(const shell::AppState& state) {
  return state.user_dir() / "meetings";
}

// A record as the page receives it: every key, in its fixed order.
template <class T>
native::Answer record(const tl::expected<T, std::string>& r) {
  if (!r) return tl::unexpected(r.error());
  return native::Json(to_json(*r));
}

}  // namespace

// The recording commands still decode their arguments as the real handlers will, then answer
// "not available yet".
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
    {"cmd_list_meetings", Mode::Sync, [=](Args& a) {
       return call([](const State& s) -> native::Answer {
         return native::Json(to_json(list(folder(*s))));
       }, a.managed(state));
     }},
    {"cmd_get_meeting", Mode::Sync, [=](Args& a) {
       return call([](const State& s, const std::string& id) {
         return record(load(folder(*s), id));
       }, a.managed(state), a.text("id"));
     }},
    {"cmd_delete_meeting", Mode::Sync, [=](Args& a) {
       return call([](const State& s, const std::string& id) { return remove(folder(*s), id); },
                   a.managed(state), a.text("id"));
     }},
    {"cmd_regenerate_notes", Mode::Async, [=](Args& a) {
       return call([](const State& s, const std::string& id) {
         return record(regenerate_notes(folder(*s), id, &account::ai_token));
       }, a.managed(state), a.text("id"));
     }},
    {"cmd_meeting_rename_speaker", Mode::Sync, [=](Args& a) {
       return call([](const State& s, const std::string& id, const std::string& speaker,
                      const std::string& name) {
         return record(rename_speaker(folder(*s), id, speaker, name));
       }, a.managed(state), a.text("id"), a.text("speaker"), a.text("name"));
     }},
    {"cmd_get_meeting_suggestion", Mode::Sync, [=](Args& a) { return call(na, a.managed(state)); }},
    {"cmd_dismiss_meeting_suggestion", Mode::Sync, [=](Args& a) { return call(na, a.managed(state)); }},
  };
}
// clang-format on

}  // namespace meetings
