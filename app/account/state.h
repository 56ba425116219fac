// Where the signed-in account lives on disk and who hears when it changes: the settings path, the
// base directory (its parent) and the current account's folder; the listeners that follow an
// account change (the history re-points, kept audio is forgotten); the emitter of the events.
//
// Events: "account-changed" and "history-changed" go through an emitter that the shell installs
// with `set_emitter` (its real implementation sends to every page). Until one is installed,
// emissions are dropped. A throwing emitter is ignored, as a failed emission is.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/session.h"

namespace account {

// Sends one backend event (name, JSON payload) to every page.
using Emitter = std::function<void(std::string name, nlohmann::json payload)>;

class State {
 public:
  // Claims legacy data for the account signed in to `session` (once per base directory).
  State(std::filesystem::path settings_path, std::shared_ptr<auth::Session> session);

  State(const State&) = delete;
  State& operator=(const State&) = delete;

  const std::filesystem::path& settings_path() const { return settings_path_; }
  // The process's session, whose account this state follows.
  auth::Session& session() const { return *session_; }
  const std::shared_ptr<auth::Session>& session_ptr() const { return session_; }
  // The parent of the settings path, or "." when it has none.
  std::filesystem::path base_dir() const;
  // The current account's directory (recomputed from the session at every call).
  std::filesystem::path user_dir() const;

  // Runs at every account change with the new account's directory, in the order added, before
  // the events go out. Added during start-up, before any change can happen.
  using Listener = std::function<void(const std::filesystem::path& user_dir)>;
  void add_listener(Listener listener);

  // The reason the account may not be deleted now (a meeting being recorded), or none.
  using DeletionGuard = std::function<std::optional<std::string>()>;
  void set_deletion_guard(DeletionGuard guard);
  std::optional<std::string> deletion_refusal() const;

  // After every sign-in, sign-up and sign-out: claims legacy data, runs the listeners, then emits
  // "account-changed" (the e-mail or null) and "history-changed" (null): the history follows the
  // account. Account changes run one at a time.
  void account_changed();

  void set_emitter(Emitter emitter);
  // Emits one event through the installed emitter; failures are ignored.
  void emit(const std::string& name, const nlohmann::json& payload) const;

 private:
  std::filesystem::path settings_path_;
  std::shared_ptr<auth::Session> session_;
  std::mutex account_mutex_;  // serialises account_changed
  std::vector<Listener> listeners_;
  mutable std::mutex guard_mutex_;
  DeletionGuard deletion_guard_;
  mutable std::mutex emitter_mutex_;
  Emitter emitter_;
};

}  // namespace account
