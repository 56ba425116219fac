#include "shell/services.h"

namespace shell {
namespace {

constexpr std::string_view kHistoryFile = "history.json";

}  // namespace

Services make_services(std::filesystem::path settings_path) {
  Services s;
  s.account = std::make_shared<account::State>(std::move(settings_path));
  s.history = std::shared_ptr<history::History>(
      history::History::with_persistence(history::kCapacity, s.account->user_dir() / kHistoryFile));
  s.failed_audio = std::make_shared<dictation::FailedAudioStore>();
  s.meetings = std::make_shared<meetings::State>();

  s.account->add_listener([history = s.history](const std::filesystem::path& user_dir) {
    history->switch_to(user_dir / kHistoryFile);
  });
  s.account->add_listener([kept = s.failed_audio](const std::filesystem::path&) { kept->clear(); });
  s.account->set_deletion_guard(
      [meetings = s.meetings] { return meetings::deletion_refusal(*meetings); });
  return s;
}

dictation::Deps dictation_deps(const Services& services, std::function<void()> open_settings) {
  return dictation::Deps{services.account->settings_path(), services.history, services.failed_audio,
                         std::move(open_settings)};
}

}  // namespace shell
