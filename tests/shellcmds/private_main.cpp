// Test entry that always runs the suite inside a private headless desktop of its own
// (tests/harness/desktop.sh, ended with the suite), even under ./scripts/test's shared one: the
// suite presses keys, and those must reach only its own application.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  const char* inside = std::getenv("DICTORA_SHELLCMDS_PRIVATE_DESKTOP");
  if (!inside || std::string(inside) != "1") {
    const char* source = std::getenv("DICTORA_SOURCE_DIR");
    if (!source) {
      std::fprintf(stderr, "DICTORA_SOURCE_DIR is not set\n");
      return 2;
    }
    const std::string script = std::string(source) + "/tests/harness/desktop.sh";
    std::vector<std::string> args{
        "bash", "-c",
        "unset DICTORA_DESKTOP; source \"$0\" && desktop_start || exit 1; "
        "DICTORA_SHELLCMDS_PRIVATE_DESKTOP=1 \"$@\"; exit $?",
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
