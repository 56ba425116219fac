// Per-account data directories under the base directory (the parent of settings.json), and the
// one-time claim of data that an earlier version kept directly in the base directory.
//
//   accounts/<key>            one directory per account (key: 16 hex digits of SHA-256 of the
//                             trimmed, lower-cased e-mail)
//   accounts/signed-out       used while nobody is signed in
//   accounts/.legacy_claimed  the claim marker, holding the key of the account that claimed
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace account::folders {

// The 16-character key of an e-mail (letter case and surrounding white space do not matter).
std::string account_key(std::string_view email);

// base/accounts/<key>, or base/accounts/signed-out for no e-mail or a blank one. Creates nothing.
std::filesystem::path dir_for(const std::filesystem::path& base,
                              const std::optional<std::string>& email);

// Moves the legacy items (history.json, summaries.json, achievements.json, language.json,
// coach_history.json, meetings/, wiki/) from the base directory into the signed-in account's
// directory, once per base directory. An item whose destination exists stays where it is;
// nothing is ever overwritten or merged. Failures are logged, never returned.
void claim_legacy(const std::filesystem::path& base, const std::optional<std::string>& email);

}  // namespace account::folders
