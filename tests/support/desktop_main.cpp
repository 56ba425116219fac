// Test entry for suites that need the headless desktop (tests/harness/desktop.sh: X server,
// window manager, D-Bus, PulseAudio). By default a suite uses the desktop that ./scripts/test
// brought up (DICTORA_DESKTOP=1) and otherwise re-runs itself inside a private one. Built with
// DICTORA_PRIVATE_DESKTOP, it always re-runs itself inside a desktop of its own: for suites that
// press keys or record the default source, which must reach only their own application.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

#ifdef DICTORA_PRIVATE_DESKTOP
constexpr const char* kInsideVariable = "DICTORA_PRIVATE_DESKTOP_UP";
constexpr const char* kStart =
    "unset DICTORA_DESKTOP; source \"$0\" && desktop_start || exit 1; "
    "DICTORA_PRIVATE_DESKTOP_UP=1 \"$@\"";
#else
constexpr const char* kInsideVariable = "DICTORA_DESKTOP";
constexpr const char* kStart = "source \"$0\" && desktop_start || exit 1; \"$@\"";
#endif

bool inside_desktop() {
  const char* value = std::getenv(kInsideVariable);
  return value && std::string(value) == "1";
}

// Listing the cases (CTest's discovery) runs none of them: it needs no desktop.
bool only_lists(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]).starts_with("--gtest_list_tests")) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (!inside_desktop() && !only_lists(argc, argv)) {
    const char* source = std::getenv("DICTORA_SOURCE_DIR");
    const std::string script =
        std::string(source ? source : DICTORA_SOURCE_DIR_DEFAULT) + "/tests/harness/desktop.sh";
    std::vector<std::string> args{"bash", "-c", kStart, script};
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
