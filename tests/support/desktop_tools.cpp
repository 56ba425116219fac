#include "support/desktop_tools.h"

#include <cstdio>

#include "support/app_harness.h"

namespace testsupport {

std::string sh(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[256];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string window_titled(const std::string& title) {
  std::string id;
  eventually([&] {
    id = sh("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null | head -n1");
    return !id.empty();
  });
  return id;
}

void press(const std::string& window, const std::string& keys) {
  sh("xdotool windowactivate --sync " + window + " 2>/dev/null; xdotool key --clearmodifiers " +
     keys);
}

}  // namespace testsupport
