/*
 * Takes one snapshot of the process's state and turns it into ordered JSON. cmd_diagnostics asks
 * each source for its value and stores the answers in a plain record; the to_json overloads work
 * from that record alone, the session's result nested under its own key. Ordered JSON keeps
 * insertion order, so the order of the assignments is the order of the output.
 */
#include "shell/diagnostics.h"

#include <algorithm>
#include <string_view>

#include "account/auth.h"
#include "build_config.h"
#include "core/paths.h"
#include "meetings/store.h"
#include "settings/store.h"

namespace shell {
namespace {

constexpr std::string_view kPlatform = "linux x86_64";

}  // namespace

nlohmann::ordered_json to_json(const Diagnostics& d) {
  nlohmann::ordered_json j;
  j["version"] = d.version;
  j["platform"] = d.platform;
  j["backend_url"] = d.backend_url;
  j["settings_path"] = d.settings_path;
  j["log_dir"] = d.log_dir;
  j["history_entries"] = d.history_entries;
  j["history_errors"] = d.history_errors;
  j["meetings"] = d.meetings;
  j["onboarding_done"] = d.onboarding_done;
  // An absent value becomes null instead of a missing key, so the set of keys stays the same. The
  // explicit ordered_json gives both branches of the conditional a common type.
  j["signed_in_as"] = d.signed_in_as ? nlohmann::ordered_json(*d.signed_in_as) : nullptr;
  j["meeting_bridge"] = d.meeting_bridge ? nlohmann::ordered_json(*d.meeting_bridge) : nullptr;
  j["session"] = to_json(d.session);
  return j;
}

nlohmann::ordered_json to_json(const native::session::Choice& c) {
  namespace s = native::session;
  const auto words = s::wording(c);
  nlohmann::ordered_json j;
  j["typer"] = s::name(c.typer);
  j["typer_reason"] = c.typer_reason;
  j["chord"] = s::name(c.chord);
  j["titles"] = s::name(c.titles);
  j["titles_unseen"] = c.titles_unseen;
  j["overlay"] = s::name(c.overlay);
  j["typing"] = words.typing;
  j["hotkey"] = words.hotkey;
  j["meeting_windows"] = words.meeting_windows;
  j["meeting_windows_note"] = words.meeting_windows_note;
  return j;
}

Diagnostics cmd_diagnostics(const account::State& account, const history::History& history,
                            const settings::Store& settings, const meetings::State& meetings,
                            const native::session::Choice& session) {
  Diagnostics d;
  d.version = build_config::kVersion;
  d.platform = kPlatform;
  d.backend_url = account::auth::backend_url();
  d.settings_path = settings.path().string();
  d.log_dir = paths::log_dir().string();
  const auto entries = history.list();
  d.history_entries = entries.size();
  // Counted from the same list as the total, so it can't exceed it: ten entries with seven
  // successes give 10 and 3. The cast is there because count_if returns a signed type.
  d.history_errors = static_cast<std::uint64_t>(
      std::count_if(entries.begin(), entries.end(), [](const auto& e) { return !e.is_success(); }));
  d.meetings = meetings::list(account.user_dir() / "meetings").size();  // readable meetings only
  d.onboarding_done = settings.read_or_default().onboarding_done;
  d.signed_in_as = account.session().account_email();
  // The lambda returns by value, so the record gets its own copy and no reference into the shared
  // state.
  d.meeting_bridge = meetings.bridge_problem.with([](const auto& problem) { return problem; });
  d.session = session;
  return d;
}

}  // namespace shell
