#pragma once

namespace shell {
// Starts logging, the desktop application and its event loop; returns only the exit status.
int run(int argc, char** argv);
}  // namespace shell
