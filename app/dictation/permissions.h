// The two permissions dictation needs: the microphone (to record) and Accessibility (to observe
// the keyboard and type into other applications), asked for and checked through
// native::InputAccess.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "native/permissions.h"

namespace dictation::permissions {

using MicAuth = native::MicAccess;

// A status value (0 to 3, in MicAuth's order) as MicAuth; anything above 3 counts as Authorized.
MicAuth mic_auth_from_status(int status);
// The variant's name ("NotDetermined", "Restricted", "Denied", "Authorized").
std::string_view debug_name(MicAuth auth);

// Deletes the old ".ax_prompted" marker in the data directory; every error is ignored.
void clear_legacy_ax_marker(const std::filesystem::path& data_dir);

// The Accessibility prompt, asked for at most once: the shell builds one for the process and
// hands it to the start-up check and the dictation job; a test builds its own.
class AxPrompt {
 public:
  // Whether the process is trusted for Accessibility; asks the system to prompt when it is not,
  // the first time only.
  bool request_grant_once(const native::InputAccess& access);

  // Prompts once when not trusted, and warns when trust is missing.
  void when_ready(const native::InputAccess& access);

  // Whether this prompt has already asked the system.
  bool requested() const;

 private:
  // True for the one caller that gets to request the prompt.
  bool claim();

  std::atomic<bool> asked_{false};  // set by an exchange on the first request; never cleared
};

}  // namespace dictation::permissions
