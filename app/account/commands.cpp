/*
 * Carries out the account's page commands and registers them for the dispatcher. A call goes from
 * a row in command_rows, for some commands through a thin form taking the app and the shared
 * state, to a core form on State or Session that turns an AuthError into text for the page.
 * Sign-in, sign-up and sign-out call account_changed() only once the session has changed. Deletion
 * differs: it calls it even when the local sign-out failed, because the account itself no longer
 * exists.
 */
#include "account/commands.h"

#include "account/feedback.h"

#include <system_error>

#include "commands/window_labels.h"
#include "core/http.h"
#include "core/jsonio.h"
#include "core/logging.h"
#include "native/opener.h"
#include "native/window_list.h"

namespace account {
namespace {

constexpr std::string_view kTarget = "quorbin::ipc";
// Must match the folder name that folders::dir_for uses when there is no e-mail; the deletion
// clean-up compares against it.
constexpr std::string_view kSignedOutDir = "signed-out";

// Prefers the backend's own words: a body such as {"message": "Try again later"} gives that
// sentence. A body that does not parse, is not an object or has no string under message gives the
// fixed text with the HTTP status.
std::string deletion_refused_text(const http::Response& r) {
  const auto parsed = jsonio::parse_value(r.body);
  if (parsed && parsed->is_object()) {
    const auto& json = *parsed;
    if (auto it = json.find("message"); it != json.end() && it->is_string()) {
      return it->get<std::string>();
    }
  }
  return "Could not delete the account (HTTP " + http::status_text(r.status) + ").";
}

// Signs out and removes the deleted account's folder; the text of what could not be cleaned up.
std::optional<std::string> clean_up_after_deletion(State& state) {
  // Taken while the deleted account is still signed in: its own folder.
  const std::filesystem::path dir = state.user_dir();
  // A failed sign-out does not stop the steps below; their errors are logged but do not replace
  // its text.
  std::optional<std::string> problem;
  if (auto out = state.session().logout(); !out) {
    logging::warn(kTarget, "sign-out after account deletion failed",
                  {logging::debug("e", out.error().debug())});
    problem = "Your account was deleted, but this computer could not forget the sign-in (" +
              out.error().display() + ").";
  }
  // Called whether or not the sign-out worked, and before the folder is removed, so the switch
  // away from the account comes ahead of losing its files.
  state.account_changed();
  // A path ending in signed-out is the folder used while nobody is signed in, not the deleted
  // account's own, so removing it would destroy other data.
  if (dir.filename() == kSignedOutDir) {
    logging::warn(kTarget, "account data dir unexpectedly resolved to signed-out; not removing");
    if (!problem) problem = "Your account was deleted, but its local data could not be found.";
    return problem;
  }
  // The error_code form reports a failure without throwing; a folder that does not exist counts as
  // removed.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (ec) {
    logging::warn(kTarget, "could not remove the deleted account's local data",
                  {logging::debug("e", ec.message())});
    if (!problem) {
      problem = "Your account was deleted, but its local data could not be removed (" +
                ec.message() + ").";
    }
  }
  return problem;
}

}  // namespace

// Gives callers a token or a text they can show as it is. Only NotSignedIn gets its own wording,
// with a hint where to sign in; other kinds use display().
tl::expected<std::string, std::string> ai_token(auth::Session& session) {
  auto token = session.access_token();
  if (token) return *token;
  if (token.error().kind() == auth::AuthError::Kind::NotSignedIn) {
    return tl::unexpected(std::string("not signed in \u2014 open Settings to sign in"));
  }
  return tl::unexpected(token.error().display());
}

std::optional<std::string> cmd_auth_status(auth::Session& session) {
  return session.account_email();
}

std::optional<std::string> cmd_auth_save_status(auth::Session& session) {
  return session.not_saved();
}

// Any token error becomes none, so the page only has to handle a missing name.
std::optional<std::string> cmd_account_first_name(auth::Session& session) {
  auto token = session.access_token();
  if (!token) return std::nullopt;
  return auth::first_name_from_jwt(*token);
}

tl::expected<std::string, std::string> cmd_login(State& state, const std::string& email,
                                                 const std::string& password) {
  auto signed_in = auth::login(state.session(), email, password);
  if (!signed_in) return tl::unexpected(signed_in.error().display());
  // Reached only after a successful sign-in; a refused password causes no account change.
  state.account_changed();
  return *signed_in;
}

tl::expected<std::string, std::string> cmd_signup(State& state, const std::string& email,
                                                  const std::string& password) {
  auto signed_in = auth::signup(state.session(), email, password);
  if (!signed_in) return tl::unexpected(signed_in.error().display());
  state.account_changed();
  return *signed_in;
}

tl::expected<void, std::string> cmd_logout(State& state) {
  // A failed sign-out returns before account_changed(), so the state is not told of a change that
  // did not happen.
  if (auto out = state.session().logout(); !out) return tl::unexpected(out.error().display());
  state.account_changed();
  return {};
}

// The order matters: the state may refuse, then a token is needed, then the backend deletes, and
// only a 2xx answer leads to the local clean-up. A failure before that point leaves the account's
// local folder in place.
tl::expected<void, std::string> cmd_delete_account(State& state) {
  if (auto refusal = state.deletion_refusal()) return tl::unexpected(std::move(*refusal));
  auto token = state.session().access_token();
  if (!token) return tl::unexpected(token.error().display());
  http::Request req;
  req.method = "DELETE";
  req.url = auth::backend_url() + "/v1/account";
  req.headers = {{"Authorization", "Bearer " + *token, true}};
  req.timeout = std::chrono::seconds(15);
  const auto result = http::send(req);
  if (!result.ok()) return tl::unexpected(result.error->message);
  const auto& r = *result.response;
  if (r.status < 200 || r.status > 299) return tl::unexpected(deletion_refused_text(r));
  auto problem = clean_up_after_deletion(state);
  logging::info(kTarget, "account deleted");
  // The account is gone either way; a clean-up that failed is reported, not hidden.
  if (problem) return tl::unexpected(*problem);
  return {};
}

tl::expected<std::string, std::string> login_with_google(State& state,
                                                         const auth::BrowserOpener& open_browser) {
  auto email = auth::login_with_google(state.session(), open_browser);
  if (!email) return tl::unexpected(email.error().display());
  state.account_changed();
  return *email;
}

tl::expected<std::string, std::string> cmd_login(native::App&, const std::shared_ptr<State>& state,
                                                 const std::string& email,
                                                 const std::string& password) {
  return cmd_login(*state, email, password);
}

tl::expected<std::string, std::string> cmd_signup(native::App&, const std::shared_ptr<State>& state,
                                                  const std::string& email,
                                                  const std::string& password) {
  return cmd_signup(*state, email, password);
}

tl::expected<void, std::string> cmd_logout(native::App&, const std::shared_ptr<State>& state) {
  return cmd_logout(*state);
}

tl::expected<void, std::string> cmd_delete_account(native::App&,
                                                   const std::shared_ptr<State>& state) {
  return cmd_delete_account(*state);
}

tl::expected<std::string, std::string> cmd_login_with_google(native::App& app,
                                                             const std::shared_ptr<State>& state) {
  auto email =
      login_with_google(*state, [&app](const std::string& url) -> std::optional<std::string> {
        auto opened = native::open_https_link(url);
        if (!opened) return opened.error();
        return std::nullopt;
      });
  if (!email) return email;
  // The user finished in the browser: bring every window back (not the indicator), also one
  // that was minimised or hidden meanwhile.
  (void)app.post_to_main([&app] {
    // Runs as a task posted to the main thread and borrows app, which must therefore outlive that
    // task.
    auto& windows = app.windows();
    for (const auto& label : windows.labels()) {
      if (label == commands::kIndicatorWindowLabel) continue;
      windows.unminimize(label);
      windows.show(label);
      windows.focus(label);
    }
  });
  return email;
}

// clang-format off
commands::Rows command_rows(std::shared_ptr<State> state) {
  using commands::Args;
  using commands::call;
  using commands::Mode;
  using native::App;
  using Shared = std::shared_ptr<State>;
  // Every row's closure holds its own shared_ptr, so the state lives at least as long as the
  // table. Async marks the commands that make a request or ask for a token, which can block; the
  // rest are Sync.
  return {
    {"cmd_auth_status", Mode::Sync, [state](Args& a) {
       return call([&] { return cmd_auth_status(state->session()); });
     }},
    {"cmd_auth_save_status", Mode::Sync, [state](Args& a) {
       return call([&] { return cmd_auth_save_status(state->session()); });
     }},
    {"cmd_login", Mode::Async, [state](Args& a) {
       // cmd_login is overloaded, so its bare name cannot be passed to call; the lambda picks the
       // form that takes the app.
       return call([](App& app, const Shared& s, const std::string& email, const std::string& password) {
         return cmd_login(app, s, email, password);
       }, a.app(), a.managed(state), a.text("email"), a.text("password"));
     }},
    {"cmd_signup", Mode::Async, [state](Args& a) {
       return call([](App& app, const Shared& s, const std::string& email, const std::string& password) {
         return cmd_signup(app, s, email, password);
       }, a.app(), a.managed(state), a.text("email"), a.text("password"));
     }},
    {"cmd_logout", Mode::Sync, [state](Args& a) {
       return call([](App& app, const Shared& s) { return cmd_logout(app, s); }, a.app(),
                   a.managed(state));
     }},
    {"cmd_delete_account", Mode::Async, [state](Args& a) {
       return call([](App& app, const Shared& s) { return cmd_delete_account(app, s); }, a.app(),
                   a.managed(state));
     }},
    {"cmd_account_first_name", Mode::Async, [state](Args& a) {
       return call([&] { return cmd_account_first_name(state->session()); });
     }},
    {"cmd_login_with_google", Mode::Async, [state](Args& a) {
       return call([](App& app, const Shared& s) { return cmd_login_with_google(app, s); }, a.app(),
                   a.managed(state));
     }},
    {"cmd_send_feedback", Mode::Async, [state](Args& a) {
       return call([&](const std::string& kind, const std::string& message) {
         return cmd_send_feedback(state->session(), kind, message);
       }, a.text("kind"), a.text("message"));
     }},
    {"cmd_email_support", Mode::Sync, [state](Args& a) {
       return call([&] { return cmd_email_support(state->session()); });
     }},
  };
}
// clang-format on

}  // namespace account
