// The support e-mail: the mailto: link that opens the user's mail program with a prepared message.
#pragma once

#include <string>
#include <string_view>

namespace account::support_mail {

// Keeps A-Z a-z 0-9 - . _ ~ and writes every other UTF-8 byte as %XX (space: %20).
std::string escape(std::string_view text);

// The mailto: link of the support message for the given account text (e-mail or "not signed in").
std::string link(std::string_view account);

}  // namespace account::support_mail
