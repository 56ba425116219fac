// Global hotkeys: the tracker fed by the key tap on the "keytap" thread, start and rebinding,
// the pause used while the settings page records a shortcut, and the native defaults.
//
// The seam to the dictation run loop is `Sender`: every event the tracker produces is handed to
// it in order, on the "keytap" thread, under a lock of its own. The run loop's channel push goes
// there (it must not block; a closed channel simply drops the event).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "dictation/chord.h"
#include "dictation/state_machine.h"
#include "native/key_tap.h"

namespace dictation::hotkey {

using Sender = std::function<void(state_machine::Event)>;
// Hands a task to the main thread; the shell sets it, the default runs the task inline.
using Poster = std::function<void(std::function<void()>)>;

inline constexpr std::uint64_t kSuspendMs = 30000;
// The pause's upper limit: kSuspendMs. Test builds may shorten it with DICTORA_TEST_SUSPEND_MS, so
// that a test sees the pause end without waiting half a minute (dictation/test_hooks.cpp).
std::uint64_t suspend_limit_ms();

// A chord the desktop reports whole, as `dictora --chord press|release|toggle` sends it.
enum class DesktopChord { Press, Release, Toggle };
// "press", "release", "toggle"; none for anything else.
std::optional<DesktopChord> parse_desktop_chord(std::string_view text);

// The hotkey clock: whole milliseconds since a process-wide monotonic instant.
std::uint64_t now_ms();

// chord::parse_binding; a non-empty unusable text logs ERROR "unusable hotkey; this shortcut is
// off" with `chord` and `which` ("push-to-talk" or "hands-free").
std::optional<chord::Binding> parse_or_log(std::string_view text, std::string_view which);

// The hotkeys of the process: the shell builds one and hands it to dictation (which starts it)
// and to the pause command. Always shared; it owns the "keytap" thread, which stop() (or the
// last owner) ends and joins.
class Hotkeys final : public native::KeyListener, public std::enable_shared_from_this<Hotkeys> {
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  static std::shared_ptr<Hotkeys> create();
  explicit Hotkeys(Passkey);
  ~Hotkeys() override;
  Hotkeys(const Hotkeys&) = delete;
  Hotkeys& operator=(const Hotkeys&) = delete;

  // Once, on the main thread: keeps the sender and a tracker with both bindings, starts the
  // "keytap" thread (a second start keeps the first sender and tracker). The only error is a
  // thread that cannot be created.
  tl::expected<void, std::string> start(std::string_view push_to_talk, std::string_view hands_free,
                                        bool double_tap, Sender sender);

  // Ends the "keytap" thread and waits for it (the process quits); no key is reported after it.
  void stop();

  // New bindings after a saved settings change; runs through the main-thread poster. Ends a pause.
  void rebind_on_main_thread(std::string push_to_talk, std::string hands_free, bool double_tap);
  // How rebinding reaches the main thread; until set (and when empty) it runs inline.
  void set_main_thread_poster(Poster poster);

  // The pause: on, from `at_ms` on the hotkey clock, for at most kSuspendMs; off ends it at once.
  void suspend(bool on, std::uint64_t at_ms);
  bool suspended() const;

  // A chord from the desktop (on the main thread): fed to the same tracker as the keys, under the
  // same pause. False until start() has built the tracker.
  bool on_desktop_chord(DesktopChord chord);

  // What the key tap reports (see native/key_tap.h); public so tests can feed it directly.
  bool on_key(const native::KeyEvent& event) override;
  void on_modifiers(const native::ModifierEvent& event) override;

 private:
  // Whether a tracker's events are acted on: not during the pause, not for our own typing.
  bool acts_on(const std::vector<state_machine::Event>& events, std::uint64_t now,
               bool own_input) const;
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace dictation::hotkey
