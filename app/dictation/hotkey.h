// Global hotkeys: the process-wide tracker fed by the key tap on the "keytap" thread, start and
// rebinding, the pause used while the settings page records a shortcut, and the native defaults.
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

#include <tl/expected.hpp>

#include "dictation/chord.h"
#include "dictation/state_machine.h"

namespace hotkey {

using Sender = std::function<void(state_machine::Event)>;
// Hands a task to the main thread; the shell sets it, the default runs the task inline.
using Poster = std::function<void(std::function<void()>)>;

// An empty marker that the orchestrator keeps while the hotkeys run.
struct SharedIds {};

// The pause: written by cmd_hotkeys_suspend (the flag, and now on the hotkey clock).
extern std::atomic<bool> SUSPENDED;
extern std::atomic<std::uint64_t> SUSPENDED_AT;
inline constexpr std::uint64_t kSuspendMs = 30000;

// The hotkey clock: whole milliseconds since a process-wide monotonic instant.
std::uint64_t now_ms();

// chord::parse_binding; a non-empty unusable text logs ERROR "unusable hotkey; this shortcut is
// off" with `chord` and `which` ("push-to-talk" or "hands-free").
std::optional<chord::Binding> parse_or_log(std::string_view text, std::string_view which);

// Once, on the main thread: keeps the sender and a tracker with both bindings, starts the
// "keytap" thread. The only error is a thread that cannot be created.
tl::expected<std::shared_ptr<SharedIds>, std::string> init_on_main_thread(
    std::string_view push_to_talk, std::string_view hands_free, bool double_tap, Sender sender);

// New bindings after a saved settings change; runs through the main-thread poster. Ends a pause.
void rebind_on_main_thread(std::string push_to_talk, std::string hands_free, bool double_tap);
void set_main_thread_poster(Poster poster);

// The tap callback (see native/key_tap.h).
void key_cb(std::int64_t keycode, bool down, std::uint64_t flags, std::uint8_t* swallow);

}  // namespace hotkey
