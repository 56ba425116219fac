// This build's Debian package, made with CPack for the package suites.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/app_harness.h"

namespace package_test {

struct MadeDeb {
  std::filesystem::path deb;  // empty when CPack made none
  std::string error;          // what CPack said when it made none
};

// Runs CPack's DEB generator on this build's configuration, with its output in `dir`.
inline MadeDeb make_deb(const std::filesystem::path& dir) {
  using namespace std::chrono_literals;
  const std::filesystem::path build = std::getenv("DICTORA_BUILD_DIR");
  testsupport::TempHome scratch;
  testsupport::Launch how;
  how.binary = "/usr/bin/cpack";
  how.args = {"-G", "DEB", "--config", (build / "CPackConfig.cmake").string(), "-B", dir.string()};
  how.test_socket = false;
  testsupport::AppProcess cpack(scratch, std::move(how));
  const auto status = cpack.wait_exit(600s);
  MadeDeb made;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".deb") made.deb = entry.path();
  }
  if (status.value_or(-1) != 0 || made.deb.empty()) {
    made.deb.clear();
    made.error = "cpack made no package: " + cpack.stdout_text() + cpack.stderr_text();
  }
  return made;
}

}  // namespace package_test
