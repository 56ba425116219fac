/*
 * Ties the signed-in account to its data directory and tells the rest of the program when it
 * changes. Directories are worked out from the session's e-mail on each call, not cached. After a
 * sign-in or sign-out, account_changed passes the new directory to the listeners, then emits the
 * events.
 */
#include "account/state.h"

#include "account/folders.h"
#include "account/session.h"

namespace account {
namespace {

std::filesystem::path base_of(const std::filesystem::path& settings_path) {
  auto parent = settings_path.parent_path();
  // A bare file name such as "settings.json" has an empty parent, so the current directory stands
  // in.
  return parent.empty() ? std::filesystem::path(".") : parent;
}

nlohmann::json email_payload(const std::optional<std::string>& email) {
  return email ? nlohmann::json(*email) : nlohmann::json(nullptr);
}

}  // namespace

State::State(std::filesystem::path settings_path, std::shared_ptr<auth::Session> session)
    : settings_path_(std::move(settings_path)), session_(std::move(session)) {
  // Covers an account already signed in at start, before any account_changed call.
  folders::claim_legacy(base_dir(), session_->account_email());
}

std::filesystem::path State::base_dir() const {
  return base_of(settings_path_);
}

std::filesystem::path State::user_dir() const {
  return folders::dir_for(base_dir(), session_->account_email());
}

void State::add_listener(Listener listener) {
  std::lock_guard lock(account_mutex_);
  listeners_.push_back(std::move(listener));
}

void State::set_deletion_guard(DeletionGuard guard) {
  std::lock_guard lock(guard_mutex_);
  deletion_guard_ = std::move(guard);
}

std::optional<std::string> State::deletion_refusal() const {
  DeletionGuard guard;
  {
    std::lock_guard lock(guard_mutex_);
    // Copied under the lock and called outside it, so a slow guard does not block
    // set_deletion_guard.
    guard = deletion_guard_;
  }
  // With no guard set, nothing refuses the deletion.
  return guard ? guard() : std::nullopt;
}

void State::account_changed() {
  std::optional<std::string> email;
  {
    // One switch at a time: each recomputes the directory from the session of its moment, so
    // the last one to run leaves the listeners on the current account.
    std::lock_guard lock(account_mutex_);
    email = session_->account_email();
    folders::claim_legacy(base_dir(), email);
    const auto dir = user_dir();
    // Listeners run with account_mutex_ held, so a slow one delays add_listener and other
    // switches.
    for (const auto& listener : listeners_) listener(dir);
  }
  // Sent after the listeners have returned, so receivers find them already switched; a null
  // payload means signed out.
  emit("account-changed", email_payload(email));
  emit("history-changed", nullptr);
}

void State::set_emitter(Emitter emitter) {
  std::lock_guard lock(emitter_mutex_);
  emitter_ = std::move(emitter);
}

void State::emit(const std::string& name, const nlohmann::json& payload) const {
  Emitter e;
  {
    std::lock_guard lock(emitter_mutex_);
    e = emitter_;
  }
  if (!e) return;
  try {
    e(name, payload);
  } catch (...) {
    // A failed emission is ignored; the caller's steps go on.
  }
}

}  // namespace account
