// What a test tells of a process that stopped answering: the output of a diagnostic command, and
// every thread's stack of a running process read by gdb (a snapshot: the process goes on).
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

namespace support {

// Everything `command` (run by the shell, its errors included if it asks for them) writes.
inline std::string command_output(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return "(" + command + " could not be started)\n";
  std::string out;
  char chunk[1024];
  while (std::fgets(chunk, sizeof chunk, pipe.get())) out += chunk;
  return out;
}

inline std::string thread_stacks(pid_t pid) {
  std::istringstream gdb(command_output("timeout 60 gdb -q -batch -p " + std::to_string(pid) +
                                        " -ex 'thread apply all bt 30' 2>&1"));
  std::string stacks;
  for (std::string line; std::getline(gdb, line);) {
    if (line.starts_with("Thread ") || line.starts_with("#")) stacks += line + "\n";
  }
  return stacks.empty() ? "(gdb read no stack)\n" : stacks;
}

}  // namespace support
