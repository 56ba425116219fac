// The one record of shared state of the process: the transcript history, the settings path, the
// recordings of failed dictations kept for a retry and the meeting recorder's slots. Built once in
// the setup step and shared by every thread for the life of the process.
//
// Events: the state emits "account-changed" and "history-changed" through an emitter that the
// shell installs with `set_emitter` (its real implementation sends to every page). Until one is
// installed, emissions are dropped. A throwing emitter is ignored, as a failed emission is.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "history/history.h"
#include "meetings/captions.h"

namespace shell {

// The recording of a failed dictation, kept for cmd_retry_transcription.
struct FailedAudio {
  std::vector<std::uint8_t> wav;  // the WAV file exactly as sent
  std::string prompt;             // the transcription prompt exactly as sent
  std::uint64_t duration_ms = 0;
};

// Sends one backend event (name, JSON payload) to every page.
using Emitter = std::function<void(std::string name, nlohmann::json payload)>;

// A value reached only under its own mutex.
template <class T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}

  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }
  template <class F>
  decltype(auto) with(F&& f) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

using StopFlag = std::shared_ptr<std::atomic<bool>>;

class AppState {
 public:
  static constexpr std::size_t kHistoryCapacity = 500;
  static constexpr std::size_t kMaxFailedAudio = 10;

  // Claims legacy data for the signed-in account (once per base directory) and loads that
  // account's history.json.
  explicit AppState(std::filesystem::path settings_path);

  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // The shared history store; the handle never changes, an account change re-points it.
  const std::shared_ptr<history::History>& history() const { return history_; }
  const std::filesystem::path& settings_path() const { return settings_path_; }

  // The parent of the settings path, or "." when it has none.
  std::filesystem::path base_dir() const;
  // The current account's directory (recomputed from the session at every call).
  std::filesystem::path user_dir() const;

  // After every sign-in, sign-up and sign-out: claims legacy data, re-points the history at the
  // new account's history.json, forgets kept failed audio, then emits "account-changed" (the
  // e-mail or null) and "history-changed" (null). Account changes run one at a time.
  void account_changed();

  // Keeps the audio of failed entry `id`; at most 10 are held (the smallest id goes first).
  void store_failed_audio(std::uint64_t id, FailedAudio audio);

  void set_emitter(Emitter emitter);
  // Emits one event through the installed emitter; failures are ignored.
  void emit(const std::string& name, const nlohmann::json& payload) const;

  // Locked fields of the dictation retry and the meeting subsystem.
  Locked<std::map<std::uint64_t, FailedAudio>> failed_audio;
  Locked<std::optional<StopFlag>> meeting_stop;
  Locked<std::optional<std::string>> meeting_suggestion;
  Locked<extension_link::CaptionStore> captions;

 private:
  std::shared_ptr<history::History> history_;
  std::filesystem::path settings_path_;
  std::mutex account_mutex_;  // serialises account_changed
  mutable std::mutex emitter_mutex_;
  Emitter emitter_;
};

// The managed application state, registered once by the setup step; every command that takes
// the state reads it from here. Null until registered.
void manage_state(std::shared_ptr<AppState> state);
std::shared_ptr<AppState> managed_state();

}  // namespace shell
