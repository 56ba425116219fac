// The two permissions dictation needs: the microphone (to record) and Accessibility (to observe
// the keyboard and type into other applications), asked for and checked through
// native::InputAccess.
#pragma once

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

// Whether the process is trusted for Accessibility; asks the system to prompt at most once per
// process when it is not.
bool request_ax_grant_once(const native::InputAccess& access);

// Prompts once when not trusted, and warns when trust is missing.
void ax_prompt_when_ready(const native::InputAccess& access);

// Whether this process has already asked the system to prompt for Accessibility.
bool ax_prompt_requested();

}  // namespace dictation::permissions
