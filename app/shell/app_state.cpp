/*
 * Ties the transcript history and the kept failed recordings to whichever account is signed in.
 * The constructor and account_changed take the same path: base directory from the settings path,
 * e-mail from the session, legacy claim, then that account's history.json. Separate mutexes cover
 * the managed pointer, the account switch and the emitter.
 */
#include "shell/app_state.h"

#include "account/folders.h"
#include "account/session.h"

namespace shell {
namespace {

std::filesystem::path base_of(const std::filesystem::path& settings_path) {
  auto parent = settings_path.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

nlohmann::json email_payload(const std::optional<std::string>& email) {
  return email ? nlohmann::json(*email) : nlohmann::json(nullptr);
}

std::mutex g_state_mutex;
std::shared_ptr<AppState> g_state;

}  // namespace

void manage_state(std::shared_ptr<AppState> state) {
  std::lock_guard lock(g_state_mutex);
  g_state = std::move(state);
}

std::shared_ptr<AppState> managed_state() {
  std::lock_guard lock(g_state_mutex);
  // The caller gets its own share, so a state in use stays alive even if manage_state replaces it
  // meanwhile.
  return g_state;
}

AppState::AppState(std::filesystem::path settings_path) : settings_path_(std::move(settings_path)) {
  const auto base = base_dir();
  const auto email = auth::account_email();
  account_folders::claim_legacy(base, email);
  history_ = std::shared_ptr<history::History>(history::History::with_persistence(
      kHistoryCapacity, account_folders::dir_for(base, email) / "history.json"));
}

std::filesystem::path AppState::base_dir() const {
  return base_of(settings_path_);
}

std::filesystem::path AppState::user_dir() const {
  return account_folders::dir_for(base_dir(), auth::account_email());
}

void AppState::account_changed() {
  std::optional<std::string> email;
  {
    // One switch at a time: each recomputes the directory from the session of its moment, so
    // the last one to run leaves the history on the current account's file.
    std::lock_guard lock(account_mutex_);
    const auto base = base_dir();
    email = auth::account_email();
    account_folders::claim_legacy(base, email);
    history_->switch_to(user_dir() / "history.json");
    failed_audio.with([](auto& map) { map.clear(); });
  }
  // Sent once account_mutex_ is released, so an emitter that calls account_changed again does not
  // deadlock.
  emit("account-changed", email_payload(email));
  emit("history-changed", nullptr);
}

void AppState::store_failed_audio(std::uint64_t id, FailedAudio audio) {
  // Room is made before the insert, so the new recording is never the one dropped: with ids 1 to
  // 10 held, storing 11 drops 1.
  failed_audio.with([&](auto& map) {
    while (map.size() >= kMaxFailedAudio) map.erase(map.begin());  // the smallest id
    map.insert_or_assign(id, std::move(audio));
  });
}

void AppState::set_emitter(Emitter emitter) {
  std::lock_guard lock(emitter_mutex_);
  emitter_ = std::move(emitter);
}

void AppState::emit(const std::string& name, const nlohmann::json& payload) const {
  Emitter e;
  {
    std::lock_guard lock(emitter_mutex_);
    // The copy is called outside the lock, so an emitter may itself call emit or set_emitter
    // without deadlocking.
    e = emitter_;
  }
  if (!e) return;
  try {
    e(name, payload);
  } catch (...) {
    // A failed emission is ignored; the caller's steps go on.
  }
}

}  // namespace shell
