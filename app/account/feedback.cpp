/*
 * Sends a feedback message to the backend, or opens the mail program with a prepared support mail.
 * Sending checks the text first, then gets a token, then posts JSON, and its failures become
 * sentences for the page. The support mail needs no sign-in, so it remains available when feedback
 * is refused for lack of one.
 */
#include "account/feedback.h"

#include "account/auth.h"
#include "account/support_mail.h"
#include "build_config.h"
#include "core/http.h"
#include "core/text.h"
#include "native/opener.h"

namespace account {

tl::expected<void, std::string> cmd_send_feedback(auth::Session& session, const std::string& kind,
                                                  const std::string& message) {
  const std::string trimmed = text::trim(message);
  // Counted in bytes after trimming: " ok! " leaves 3 and is refused, "crash" has 5 and passes.
  // Checking before the token is fetched avoids a needless request.
  if (trimmed.size() <= 4) {
    return tl::unexpected(std::string("Please write a little more so we can act on it."));
  }
  auto token = session.access_token();
  if (!token) {
    if (token.error().kind() == auth::AuthError::Kind::NotSignedIn) {
      return tl::unexpected(std::string("Sign in first so we can reply."));
    }
    return tl::unexpected(token.error().display());
  }
  nlohmann::ordered_json body;
  body["app_version"] = build_config::kVersion;
  body["kind"] = kind;
  body["message"] = trimmed;
  body["platform"] = "linux";
  http::Request req;
  req.method = "POST";
  req.url = auth::backend_url() + "/v1/feedback";
  req.headers = {{"Authorization", "Bearer " + *token, true},
                 {"Content-Type", "application/json", false}};
  req.body = body.dump();
  req.timeout = std::chrono::seconds(15);
  const auto result = http::send(req);
  if (!result.ok()) {
    return tl::unexpected(std::string("Couldn't reach Dictora \u2014 check your connection."));
  }
  const long status = result.response->status;
  // Tested ahead of the general failure text, which would otherwise show the daily limit as a bare
  // HTTP code.
  if (status == 429) {
    return tl::unexpected(
        std::string("That's a lot of feedback for one day \u2014 try again tomorrow."));
  }
  if (status >= 200 && status <= 299) return {};
  return tl::unexpected("Couldn't send feedback (HTTP " + http::status_text(status) + ").");
}

tl::expected<void, std::string> cmd_email_support(auth::Session& session) {
  // Without an e-mail, the words "not signed in" are passed in its place.
  const std::string account = session.account_email().value_or("not signed in");
  return native::open_link(support_mail::link(account));
}

}  // namespace account
