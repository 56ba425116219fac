// One running instance per data directory: an flock on a file in it plus a Unix socket in a
// folder only this user can write ($XDG_RUNTIME_DIR, else a 0700 folder in the data directory).
// A second launch sends its arguments and working directory to the running instance and then
// ends; `send_chord` carries a chord from a desktop's key binding the same way.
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
// Called in the running instance, on the GLib main loop, for every chord sent; true once the
// chord is taken (the sender then ends with success).
using ChordCallback = std::function<bool(const std::string& chord)>;

// What became of a chord sent to the running instance.
enum class ChordDelivery { Taken, NotRunning, Refused };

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

  // Sends `chord` to the instance running for `dir` and waits for its answer. Creates and
  // locks nothing: with no instance listening the answer is NotRunning at once.
  static ChordDelivery send_chord(const std::filesystem::path& dir, const std::string& name,
                                  const std::string& chord);

  // The primary's handler of sent chords; until one is set, every chord is refused.
  void set_chord_handler(ChordCallback on_chord);

  Role role() const;
  // Gives up the lock and the socket (before a restart re-executes the process).
  void release();

  struct Impl;

 private:
  explicit SingleInstance(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace native
