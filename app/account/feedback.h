// Page commands of the small channels to the maker: feedback and the support e-mail.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "account/session.h"

namespace account {

// Sends the signed-in user's feedback; null, or the text for the user.
tl::expected<void, std::string> cmd_send_feedback(auth::Session& session, const std::string& kind,
                                                  const std::string& message);

// Opens the mail program with the prepared support message; null, or the system's error text.
tl::expected<void, std::string> cmd_email_support(auth::Session& session);

}  // namespace account
