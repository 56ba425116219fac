// Every thread's stack of a running process, read by gdb (a snapshot: the process goes on): what a
// program that stopped answering was waiting for, for a test's failure message.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace support {

inline std::string thread_stacks(pid_t pid) {
  const std::string command =
      "timeout 60 gdb -q -batch -p " + std::to_string(pid) + " -ex 'thread apply all bt 30' 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> gdb(::popen(command.c_str(), "r"), ::pclose);
  if (!gdb) return "(gdb could not be started)\n";
  std::string stacks;
  char line[1024];
  while (std::fgets(line, sizeof line, gdb.get())) {
    const std::string_view text(line);
    if (text.starts_with("Thread ") || text.starts_with("#")) stacks += line;
  }
  return stacks.empty() ? "(gdb read no stack)\n" : stacks;
}

}  // namespace support
