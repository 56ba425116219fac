// The permission shim: plain functions with plain callbacks, as the rest of the application
// calls them on every platform. On Linux there is no per-application microphone gate and no
// Accessibility prompt: the microphone always reports Authorized (3), and the process counts as
// trusted for Accessibility when the X display offers XTEST (so keys can be observed and typed).
#pragma once

#include <functional>

extern "C" {

// A callback without arguments; null where the functions say so.
typedef void (*quor_callback)(void);

// Whether the process may observe and synthesise input. `prompt` asks the system to show its
// prompt when it has one (X11 has none); the answer is the trust at the moment of the call.
bool quor_ax_trusted(bool prompt);

// The microphone authorisation: 0 not determined, 1 restricted, 2 denied, 3 authorized.
int quor_mic_auth_status(void);

// Runs `callback` on the main thread once the application is active. An X11 application has no
// activation gate, so the callback is handed to the main-thread poster at once. Null is ignored.
void quor_run_when_active(quor_callback callback);

// Asks for microphone access (granted at once on Linux), then runs `callback`, if any, through
// quor_run_when_active.
void quor_request_mic_access_then(quor_callback callback);

// Frees a text that the shim allocated with malloc and returned; null is ignored.
void quor_free_cstr(char* text);
}

namespace native {

// How a task reaches the main thread. The desktop layer sets this once at start-up to its own
// post-to-main helper; until then (and in tools and tests that set nothing) tasks run inline on
// the calling thread.
using MainThreadPoster = std::function<void(std::function<void()>)>;
void set_main_thread_poster(MainThreadPoster poster);

}  // namespace native
