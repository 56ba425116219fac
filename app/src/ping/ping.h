// The small channels to the maker: the once-per-installation ping and the support mail link.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace ping {

// Name of the marker that records a delivered install ping, in the configuration directory.
inline constexpr std::string_view kMarkerName = ".install_pinged";

// Sends the anonymous install ping on a background thread unless `dir`/.install_pinged exists;
// returns at once. The marker is written only after a 2xx answer.
void note_install(const std::filesystem::path& dir);

// Runs the ping on the calling thread; true when it was delivered (the marker is then written).
bool send_install_ping(const std::filesystem::path& dir);

// Keeps A-Z a-z 0-9 - . _ ~ and writes every other UTF-8 byte as %XX (space: %20).
std::string escape(std::string_view text);

// The mailto: link of the support message for the given account text (e-mail or "not signed in").
std::string support_mail_link(std::string_view account);

}  // namespace ping
