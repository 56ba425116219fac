// The once-per-installation ping: an anonymous note to the backend that Dictora was installed.
#pragma once

#include <filesystem>
#include <string_view>

namespace shell::install_ping {

// Name of the marker that records a delivered install ping, in the configuration directory.
inline constexpr std::string_view kMarkerName = ".install_pinged";

// Sends the anonymous install ping on the shared job pool unless `dir`/.install_pinged exists;
// returns at once. The marker is written only after a 2xx answer.
void note_install(const std::filesystem::path& dir);

// Runs the ping on the calling thread; true when it was delivered (the marker is then written).
bool send_install_ping(const std::filesystem::path& dir);

}  // namespace shell::install_ping
