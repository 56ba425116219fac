#pragma once

#include <string_view>

namespace shell {
// Starts logging, the desktop application and its event loop; returns only the exit status.
int run(int argc, char** argv);

// Hands a chord ("press", "release" or "toggle") to the running instance and returns the exit
// status: 0 once it has it, 1 with a message on standard error when none runs or it refused.
// Starts nothing and writes no file.
int send_chord(std::string_view chord);
}  // namespace shell
