/*
 * Turns microphone status numbers into MicAuth and limits the Accessibility prompt to one request
 * per AxPrompt. Both request methods check existing trust first and only then go through claim(),
 * so a call made while trusted leaves the single request unspent.
 */
#include "dictation/permissions.h"

#include <system_error>

#include "core/logging.h"

namespace dictation::permissions {

namespace {

constexpr std::string_view kTarget = "quorbin::focus";

}  // namespace

MicAuth mic_auth_from_status(int status) {
  switch (status) {
    case 0:
      return MicAuth::NotDetermined;
    case 1:
      return MicAuth::Restricted;
    case 2:
      return MicAuth::Denied;
    default:
      return MicAuth::Authorized;
  }
}

std::string_view debug_name(MicAuth auth) {
  switch (auth) {
    case MicAuth::NotDetermined:
      return "NotDetermined";
    case MicAuth::Restricted:
      return "Restricted";
    case MicAuth::Denied:
      return "Denied";
    case MicAuth::Authorized:
      return "Authorized";
  }
  return "Authorized";
}

void clear_legacy_ax_marker(const std::filesystem::path& data_dir) {
  std::error_code ignored;
  std::filesystem::remove(data_dir / ".ax_prompted", ignored);
}

bool AxPrompt::claim() {
  // exchange hands back the previous value in one atomic step, so of two threads arriving together
  // one reads false and wins; a separate load and store could let both through.
  return !asked_.exchange(true);
}

bool AxPrompt::request_grant_once(const native::InputAccess& access) {
  if (access.trusted()) return true;
  if (!claim()) return false;
  return access.request_trust();
}

void AxPrompt::when_ready(const native::InputAccess& access) {
  if (access.trusted()) return;
  // A claim already spent, here or by request_grant_once, skips the request and falls through to
  // the warning.
  if (claim() && access.request_trust()) return;
  logging::warn(kTarget,
                "typing not available - dictation can't type into other apps without an X11 "
                "session whose server offers the XTEST extension");
}

bool AxPrompt::requested() const {
  return asked_.load();
}

}  // namespace dictation::permissions
