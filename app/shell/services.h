// The shared state of the process, split by owner and built once by the setup step: each
// subsystem's page commands and jobs get the parts they need, and nothing else.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "account/state.h"
#include "dictation/control.h"
#include "dictation/deps.h"
#include "dictation/failed_audio.h"
#include "dictation/hotkey.h"
#include "dictation/permissions.h"
#include "history/history.h"
#include "meetings/state.h"
#include "native/typing.h"
#include "settings/store.h"
#include "wiki/runs.h"

namespace shell {

struct Services {
  std::shared_ptr<account::auth::Session> session;  // one per process: every caller's tokens
  std::shared_ptr<settings::Store> settings;        // the one reader and writer of settings.json
  std::shared_ptr<account::State> account;
  std::shared_ptr<history::History>
      history;  // the handle never changes; an account change re-points it
  std::shared_ptr<dictation::FailedAudioStore> failed_audio;
  std::shared_ptr<meetings::State> meetings;
  std::shared_ptr<dictation::hotkey::Hotkeys> hotkeys;          // started with the dictation
  std::shared_ptr<dictation::permissions::AxPrompt> ax_prompt;  // asked for once per process
  native::session::Choice backends;               // chosen once from what the session offers
  std::shared_ptr<native::TypingBackend> typer;   // built from `backends`
  std::shared_ptr<dictation::Control> dictation;  // null until dictation runs
};

// The state for the settings file at `settings_path` (its store, and the base of the account
// folders) and the process's session (a new one unless
// given): claims legacy data and loads the signed-in account's history; an account change
// re-points the history at the new account's file and forgets kept audio; the account is not
// deleted while a meeting is recorded.
Services make_services(
    std::filesystem::path settings_path,
    std::shared_ptr<account::auth::Session> session = std::make_shared<account::auth::Session>());

// What dictation needs of them; `open_settings` shows the Settings view.
dictation::Deps dictation_deps(const Services& services, std::function<void()> open_settings);

// What the wiki's runs need of them, the stored meetings included; none without an account
// state or a history (the tests that only list the names).
std::shared_ptr<const wiki::Sources> wiki_sources(const Services& services);

}  // namespace shell
