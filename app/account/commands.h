// Page commands of the account: sign-in, sign-up, status, first name, sign-out, deletion and the
// Google sign-in; and the access token for the page commands and daily jobs of other subsystems.
// Each command has a core form on the state (what the tests call) and the dispatcher's form.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "account/auth.h"
#include "account/state.h"
#include "commands/rows.h"
#include "native/framework.h"

namespace account {

// A valid access token, or the text for the user ("not signed in — open Settings to sign in").
tl::expected<std::string, std::string> ai_token(auth::Session& session);

// The signed-in e-mail, or none. No network.
std::optional<std::string> cmd_auth_status(auth::Session& session);

// Why the signed-in session is held in memory only ("Cannot save your sign-in: <folder> is
// read-only"), or none when session.json holds it.
std::optional<std::string> cmd_auth_save_status(auth::Session& session);

// The user's first name from the access token, or none (never an error).
std::optional<std::string> cmd_account_first_name(auth::Session& session);

tl::expected<std::string, std::string> cmd_login(State& state, const std::string& email,
                                                 const std::string& password);
tl::expected<std::string, std::string> cmd_signup(State& state, const std::string& email,
                                                  const std::string& password);
tl::expected<void, std::string> cmd_logout(State& state);
tl::expected<void, std::string> cmd_delete_account(State& state);
// The Google sign-in with a given browser opener, then the account switch.
tl::expected<std::string, std::string> login_with_google(State& state,
                                                         const auth::BrowserOpener& open_browser);

// ---- the dispatcher's forms ----
tl::expected<std::string, std::string> cmd_login(native::App& app,
                                                 const std::shared_ptr<State>& state,
                                                 const std::string& email,
                                                 const std::string& password);
tl::expected<std::string, std::string> cmd_signup(native::App& app,
                                                  const std::shared_ptr<State>& state,
                                                  const std::string& email,
                                                  const std::string& password);
tl::expected<void, std::string> cmd_logout(native::App& app, const std::shared_ptr<State>& state);
tl::expected<void, std::string> cmd_delete_account(native::App& app,
                                                   const std::shared_ptr<State>& state);
// Opens the authorization page in the browser (https only); on success brings the windows (all
// but the recording indicator) to the front.
tl::expected<std::string, std::string> cmd_login_with_google(native::App& app,
                                                             const std::shared_ptr<State>& state);

// The page commands of this subsystem, for the dispatcher.
commands::Rows command_rows(std::shared_ptr<State> state);

}  // namespace account
