// The end-to-end suite always runs on a desktop of its own (X server, window manager, D-Bus and
// PulseAudio of tests/harness/desktop.sh): the application grabs the dictation chords on the X
// server and records the default source, so neither may be shared with suites running beside it.
// The suite re-runs itself inside that desktop, which ends with it.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  const char* inside = std::getenv("DICTORA_E2E_DESKTOP");
  if (!inside || std::string(inside) != "1") {
    const char* source = std::getenv("DICTORA_SOURCE_DIR");
    const std::string script =
        std::string(source ? source : E2E_SOURCE_DIR) + "/tests/harness/desktop.sh";
    std::vector<std::string> args{
        "bash", "-c",
        "unset DICTORA_DESKTOP; source \"$0\" && desktop_start || exit 1; "
        "DICTORA_E2E_DESKTOP=1 \"$@\"",
        script};
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
    std::vector<char*> raw;
    for (auto& a : args) raw.push_back(a.data());
    raw.push_back(nullptr);
    ::execvp("bash", raw.data());
    return 127;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
