/*
 * Picks the data folder of an account and moves older data from the base folder into a signed-in
 * account. dir_for derives the path from the base and the e-mail alone, so the same address leads
 * to the same folder at every start. claim_legacy moves the items one by one with a rename meant
 * not to replace anything, and writes its marker only when no move failed; while the marker is
 * missing, the claim is tried again on the next call.
 */
#include "account/folders.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <fcntl.h>

#include "core/digest.h"
#include "core/fileio.h"
#include "core/logging.h"
#include "core/text.h"

namespace account::folders {
namespace {

constexpr std::string_view kTarget = "quorbin::accounts";
constexpr std::string_view kSignedOut = "signed-out";
constexpr std::string_view kMarker = ".legacy_claimed";
constexpr std::array<std::string_view, 7> kLegacyItems = {
    "history.json",  "summaries.json",     "achievements.json",
    "language.json", "coach_history.json", "meetings",
    "wiki"};

// Any error from status() counts as absent, not only a missing path; a dangling link is absent
// too, because status() follows links.
bool path_exists(const std::filesystem::path& p) {
  std::error_code ec;
  (void)std::filesystem::status(p, ec);
  return !ec;
}

std::string debug_error(int code) {
  return "Os { code: " + std::to_string(code) + ", message: \"" + std::strerror(code) + "\" }";
}

enum class Move { Moved, DestinationExists, Failed };

// One rename that never replaces an existing destination (file or directory).
Move move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to, int& err) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return Move::Moved;
  }
  // Saved at once, since later calls may overwrite errno.
  err = errno;
  if (err == EEXIST) return Move::DestinationExists;
  if (err == EINVAL || err == ENOSYS) {
    // A file system without RENAME_NOREPLACE: check first, then rename.
    if (path_exists(to)) return Move::DestinationExists;
    if (std::rename(from.c_str(), to.c_str()) == 0) return Move::Moved;
    err = errno;
  }
  return Move::Failed;
}

}  // namespace

std::string account_key(std::string_view email) {
  // The first 8 bytes of the digest.
  return digest::sha256_hex(text::to_lower(text::trim(email))).substr(0, 16);
}

std::filesystem::path dir_for(const std::filesystem::path& base,
                              const std::optional<std::string>& email) {
  if (email && !text::is_blank(*email)) return base / "accounts" / account_key(*email);
  return base / "accounts" / std::string(kSignedOut);
}

void claim_legacy(const std::filesystem::path& base, const std::optional<std::string>& email) {
  if (!email || text::is_blank(*email)) return;  // signed out never claims
  const auto marker = base / "accounts" / std::string(kMarker);
  if (path_exists(marker)) return;
  const auto target = dir_for(base, email);
  if (!fileio::create_private_dirs(target)) return;  // tried again at the next start or change

  bool moved_any = false;
  bool failed = false;
  for (const auto item : kLegacyItems) {
    const auto from = base / std::string(item);
    const auto to = target / std::string(item);
    // An item moved by an earlier, partly failed run is no longer here and is skipped, which lets
    // the claim be repeated.
    if (!path_exists(from)) continue;
    int err = 0;
    switch (move_no_replace(from, to, err)) {
      case Move::Moved:
        moved_any = true;
        break;
      case Move::DestinationExists:
        break;  // the account's own data stays; nothing is merged
      case Move::Failed:
        failed = true;
        logging::error(kTarget, "could not move data into the account",
                       {logging::debug("e", debug_error(err)), logging::text("item", item)});
        break;
    }
  }
  // An existing destination does not count as a failure, so the marker is still written and that
  // item stays in the base folder.
  if (!failed) {
    (void)fileio::write_atomic(marker, account_key(*email));  // a failure only repeats the claim
  }
  if (moved_any) logging::info(kTarget, "moved existing data into the signed-in account");
}

}  // namespace account::folders
