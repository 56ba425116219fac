// Test entry for suites that need the headless desktop (X server, PulseAudio): under
// ./scripts/test it is already up (DICTORA_DESKTOP=1); otherwise the suite re-runs itself inside
// a private one started by tests/harness/desktop.sh, which ends it when the suite is done.
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  const char* desktop = std::getenv("DICTORA_DESKTOP");
  if (!desktop || std::string(desktop) != "1") {
    const char* source = std::getenv("DICTORA_SOURCE_DIR");
    std::string script =
        std::string(source ? source : DICTORA_SOURCE_DIR_DEFAULT) + "/tests/harness/desktop.sh";
    std::vector<std::string> args{"bash", "-c", "source \"$0\" && desktop_start || exit 1; \"$@\"",
                                  script};
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
    std::vector<char*> raw;
    for (auto& a : args) raw.push_back(a.data());
    raw.push_back(nullptr);
    execvp("bash", raw.data());
    return 127;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
