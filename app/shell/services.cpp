/*
 * Builds the shared state in dependency order and hands subsystems their share of it.
 * make_services creates the stores, opens the history in the current account's folder, then
 * registers listeners that keep history and kept audio in step with account changes.
 * dictation_deps and wiki_sources pass on the same shared objects, and the file-local meeting
 * functions let the wiki read stored meetings.
 */
#include "shell/services.h"

#include "core/logging.h"
#include "core/paths.h"
#include "meetings/store.h"
#include "meetings/unsaved.h"
#include "wiki/commands.h"

namespace shell {
namespace {

constexpr std::string_view kHistoryFile = "history.json";

std::filesystem::path meetings_dir_of(const std::filesystem::path& account_dir) {
  return account_dir / "meetings";
}

std::vector<wiki::MeetingRow> meeting_rows(const std::filesystem::path& account_dir) {
  std::vector<wiki::MeetingRow> rows;
  // The reference is non-const so that each id can be moved out of the temporary list, which lives
  // until the loop ends.
  for (auto& listed : meetings::list(meetings_dir_of(account_dir))) {
    rows.push_back({std::move(listed.id), listed.started_at_ms});
  }
  return rows;
}

std::optional<wiki::MeetingNotes> meeting_notes(const std::filesystem::path& account_dir,
                                                const std::string& id) {
  auto meeting = meetings::load(meetings_dir_of(account_dir), id);
  // A meeting that doesn't load and one without notes give the same empty result.
  if (!meeting || !meeting->notes) return std::nullopt;
  auto& notes = *meeting->notes;
  return wiki::MeetingNotes{std::move(notes.title), std::move(notes.tldr), std::move(notes.summary),
                            std::move(notes.action_items)};
}

}  // namespace

Services make_services(std::filesystem::path settings_path,
                       std::shared_ptr<account::auth::Session> session) {
  Services s;
  s.session = std::move(session);
  // Copies the path because the next statement moves it away; swapping the two would leave this
  // store without a reliable path.
  s.settings = std::make_shared<settings::Store>(settings_path);
  s.account = std::make_shared<account::State>(std::move(settings_path), s.session);
  // Needs the account first, since user_dir() decides which file is opened.
  s.history = std::shared_ptr<history::History>(
      history::History::with_persistence(history::kCapacity, s.account->user_dir() / kHistoryFile));
  s.history->set_fallback_dirs(paths::unsaved_dirs());
  s.failed_audio = std::make_shared<dictation::FailedAudioStore>();
  s.meetings = std::make_shared<meetings::State>();
  meetings::take_back_unsaved(meetings_dir_of(s.account->user_dir()), paths::unsaved_dirs());
  s.hotkeys = dictation::hotkey::Hotkeys::create();
  s.ax_prompt = std::make_shared<dictation::permissions::AxPrompt>();
  // The choice is kept so that the log line, the typer and later readers all use one result.
  s.backends = native::session::choose(native::session::probe());
  logging::info("quorbin::session", "backends chosen",
                {logging::display("choice", native::session::describe(s.backends))});
  s.typer = native::make_typer(s.backends);

  // Captures only the history pointer: `s` is a local, and a copy of it would make the account own
  // a listener that owns the account.
  s.account->add_listener([history = s.history](const std::filesystem::path& user_dir) {
    history->switch_to(user_dir / kHistoryFile);
  });
  s.account->add_listener([kept = s.failed_audio](const std::filesystem::path&) { kept->clear(); });
  // The refusal is worked out when the guard is called, so it reflects the meetings' state at that
  // moment.
  s.account->set_deletion_guard(
      [meetings = s.meetings] { return meetings::deletion_refusal(*meetings); });
  return s;
}

// The values are matched to the fields of dictation::Deps by position, so the order here must
// follow its declaration.
dictation::Deps dictation_deps(const Services& services, std::function<void()> open_settings) {
  return dictation::Deps{
      services.settings, services.history, services.failed_audio, std::move(open_settings),
      services.hotkeys,  services.session, services.ax_prompt,    services.typer,
  };
}

std::shared_ptr<const wiki::Sources> wiki_sources(const Services& services) {
  if (!services.account || !services.history) return nullptr;
  // Both meeting functions take the account folder as an argument and so hold no state of their
  // own.
  return std::make_shared<const wiki::Sources>(
      wiki::sources_of(services.account, services.history, {meeting_rows, meeting_notes}));
}

}  // namespace shell
