// The diagnostics record the pages show: versions, paths and counts of the stored records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "account/state.h"
#include "history/history.h"
#include "meetings/state.h"
#include "native/session.h"
#include "settings/store.h"

namespace shell {

struct Diagnostics {
  std::string version;
  std::string platform;
  std::string backend_url;
  std::string settings_path;
  std::string log_dir;
  std::uint64_t history_entries = 0;
  std::uint64_t history_errors = 0;
  std::uint64_t meetings = 0;
  bool onboarding_done = false;
  std::optional<std::string> signed_in_as;
  // What the user is told while another program holds the extension bridge's port.
  std::optional<std::string> meeting_bridge;
  native::session::Choice session;  // the backends chosen at start-up
};

// The session's backends: their names, and the same in the user's words for Settings.
nlohmann::ordered_json to_json(const native::session::Choice& c);

// The keys in the order the pages list them.
nlohmann::ordered_json to_json(const Diagnostics& d);

// Never fails: unreadable settings give the defaults, an unlistable meetings folder counts 0.
Diagnostics cmd_diagnostics(const account::State& account, const history::History& history,
                            const settings::Store& settings, const meetings::State& meetings,
                            const native::session::Choice& session);

}  // namespace shell
