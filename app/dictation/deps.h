// What dictation needs from the rest of the application, handed over by the shell at start-up.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "account/session.h"
#include "dictation/failed_audio.h"
#include "dictation/hotkey.h"
#include "dictation/permissions.h"
#include "history/history.h"
#include "native/typing.h"
#include "settings/store.h"

namespace dictation {

struct Deps {
  // The process's settings, read anew by every dictation.
  std::shared_ptr<settings::Store> settings;
  std::shared_ptr<history::History> history;
  std::shared_ptr<FailedAudioStore> failed_audio;
  // Shows the Settings view: a dictation without a session sends the user there to sign in.
  std::function<void()> open_settings;
  // The hotkeys the run loop is fed by; started with the dictation.
  std::shared_ptr<hotkey::Hotkeys> hotkeys;
  // The process's session: the token for the transcription and its renewal.
  std::shared_ptr<account::auth::Session> session;
  // The process's Accessibility prompt, asked for when typing finds no access.
  std::shared_ptr<permissions::AxPrompt> ax_prompt;
  // The session's typer, chosen once at start-up (its XTest spare-key bindings stay between
  // dictations). None: an XTest typer per call.
  std::shared_ptr<native::TypingBackend> typer;
};

}  // namespace dictation
