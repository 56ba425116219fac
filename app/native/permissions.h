// What the platform lets this process do with input devices: observe and synthesise keys, and
// record from the microphone. On Linux there is no per-application microphone gate and no
// Accessibility prompt: the microphone is always authorized, and the process counts as trusted
// for input when the X display offers XTEST (so keys can be observed and typed).
#pragma once

#include <cstdint>
#include <functional>

namespace native {

// How a task reaches the main thread; empty runs it inline on the calling thread.
using MainThreadPoster = std::function<void(std::function<void()>)>;

enum class MicAccess : std::uint8_t {
  NotDetermined = 0,
  Restricted = 1,
  Denied = 2,
  Authorized = 3
};

class InputAccess {
 public:
  // `poster` carries run_when_active's tasks; tools and tests that pass none run them inline.
  explicit InputAccess(MainThreadPoster poster = {});

  // Whether the process may observe and synthesise input now.
  bool trusted() const;
  // The same, after asking the system to show its prompt where it has one (X11 has none).
  bool request_trust() const;

  MicAccess microphone() const;
  // Asks for microphone access (granted at once on Linux), then hands `then`, if any, to
  // run_when_active.
  void request_microphone(std::function<void()> then) const;

  // Runs `task` on the main thread once the application is active. An X11 application has no
  // activation gate, so the task goes to the poster at once. An empty task is ignored.
  void run_when_active(std::function<void()> task) const;

 private:
  MainThreadPoster poster_;
};

}  // namespace native
