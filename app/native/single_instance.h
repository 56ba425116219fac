// One running instance per data directory: an flock on a file in it plus a Unix socket in a
// folder only this user can write ($XDG_RUNTIME_DIR, else a 0700 folder in the data directory).
// A second launch sends its arguments and working directory to the running instance and then
// ends.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace native {

// Called in the running instance, on the GLib main loop, for every later launch.
using SecondLaunchCallback = std::function<void(std::vector<std::string> args, std::string cwd)>;

class SingleInstance {
 public:
  enum class Role { Primary, Secondary };

  // Takes the lock "<dir>/.instance.lock" (creating `dir` 0700) and listens on a socket named
  // after `dir` in "$XDG_RUNTIME_DIR/<name>" when that runtime folder is this user's alone, else
  // in "<dir>/.run" (peers of other users are refused all the same). When another
  // instance holds the lock, sends it `args` and the working directory and returns an instance with
  // role Secondary: the caller exits 0.
  static tl::expected<std::unique_ptr<SingleInstance>, std::string> acquire(
      const std::filesystem::path& dir, const std::string& name, std::vector<std::string> args,
      SecondLaunchCallback on_second_launch);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  Role role() const;
  // Gives up the lock and the socket (before a restart re-executes the process).
  void release();

  struct Impl;

 private:
  explicit SingleInstance(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace native
