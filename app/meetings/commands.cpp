#include "meetings/commands.h"

#include <algorithm>
#include <filesystem>

#include "account/commands.h"
#include "account/state.h"
#include "core/paths.h"
#include "meetings/recorder.h"
#include "meetings/store.h"
#include "meetings/stored_commands.h"
#include "meetings/unsaved.h"

namespace meetings {
namespace {

using Account = std::shared_ptr<account::State>;

// The current account's meetings folder, computed at every call.
std::filesystem::path folder(const account::State& state) {
  return state.user_dir() / "meetings";
}

// The stored meetings and, beside them, those kept in memory that the folder refused, taking back
// first what an earlier run set aside for it. A kept meeting is the one that will be saved, so
// its row stands for the id.
std::vector<MeetingIndexEntry> rows_of(const std::filesystem::path& dir) {
  take_back_unsaved(dir, paths::unsaved_dirs());
  std::vector<MeetingIndexEntry> rows = list(dir);
  for (const Meeting& kept : unsaved_of(dir)) {
    std::erase_if(rows, [&kept](const auto& row) { return row.id == kept.id; });
    rows.push_back(index_entry(kept));
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.started_at_ms > b.started_at_ms; });
  return rows;
}

// A meeting as the page receives it: every key of the record in its fixed order, then
// "not_saved", the notice the page shows while the meeting is only in memory (else null).
native::Answer record(const tl::expected<HeldMeeting, std::string>& r) {
  if (!r) return tl::unexpected(r.error());
  jsonio::Ordered shown = to_json(r->meeting);
  shown["not_saved"] = r->refused ? jsonio::Ordered(unsaved_notice(*r->refused)) : nullptr;
  return native::Json(std::move(shown));
}

}  // namespace

// clang-format off
commands::Rows command_rows(std::shared_ptr<State> state, Account account,
                            std::shared_ptr<settings::Store> settings) {
  using commands::Args;
  using commands::call;
  using commands::Mode;
  using Slots = std::shared_ptr<State>;
  const native::Json none(nullptr);
  return {
    {"cmd_start_meeting", Mode::Sync, [=](Args& a) {
       return call([=](const Slots& s, const Account& acc, const std::optional<std::string>& language) {
         return start_meeting_now(RecorderContext{acc, s, settings}, language);
       }, a.managed(state), a.managed(account), a.optional_text("language"));
     }},
    {"cmd_stop_meeting", Mode::Sync, [=](Args& a) {
       return call([=](const Slots& s) -> native::Answer { stop_meeting_now(*s); return none; },
                   a.managed(state));
     }},
    {"cmd_meeting_active", Mode::Sync, [=](Args& a) {
       return call([](const Slots& s) -> native::Answer { return native::Json(meeting_active(*s)); },
                   a.managed(state));
     }},
    {"cmd_meeting_bridge", Mode::Sync, [=](Args& a) {
       return call([](const Slots& s) -> native::Answer {
         const auto problem = s->bridge_problem.with([](const auto& p) { return p; });
         return problem ? native::Json(*problem) : native::Json(nullptr);
       }, a.managed(state));
     }},
    {"cmd_list_meetings", Mode::Sync, [=](Args& a) {
       return call([](const Account& s) -> native::Answer {
         return native::Json(to_json(rows_of(folder(*s))));
       }, a.managed(account));
     }},
    {"cmd_get_meeting", Mode::Sync, [=](Args& a) {
       return call([](const Account& s, const std::string& id) {
         return record(held_meeting(folder(*s), id));
       }, a.managed(account), a.text("id"));
     }},
    {"cmd_delete_meeting", Mode::Sync, [=](Args& a) {
       return call([](const Account& s, const std::string& id) {
         forget_unsaved(folder(*s), id);
         return remove(folder(*s), id);
       }, a.managed(account), a.text("id"));
     }},
    {"cmd_regenerate_notes", Mode::Async, [=](Args& a) {
       return call([](const Account& s, const std::string& id) {
         return record(regenerate_notes(folder(*s), id, [&s] { return account::ai_token(s->session()); }));
       }, a.managed(account), a.text("id"));
     }},
    {"cmd_meeting_rename_speaker", Mode::Sync, [=](Args& a) {
       return call([](const Account& s, const std::string& id, const std::string& speaker,
                      const std::string& name) {
         return record(rename_speaker(folder(*s), id, speaker, name));
       }, a.managed(account), a.text("id"), a.text("speaker"), a.text("name"));
     }},
    {"cmd_get_meeting_suggestion", Mode::Sync, [=](Args& a) {
       return call([](const Slots& s) { return s->suggestion.with([](const auto& v) { return v; }); },
                   a.managed(state));
     }},
    {"cmd_dismiss_meeting_suggestion", Mode::Sync, [=](Args& a) {
       return call([=](const Slots& s) -> native::Answer {
         s->suggestion.with([](std::optional<std::string>& v) { v.reset(); });
         return none;
       }, a.managed(state));
     }},
  };
}
// clang-format on

}  // namespace meetings
