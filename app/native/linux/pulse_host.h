// One connection to the sound server: a threaded mainloop and its context, shared by the input
// streams built from an AudioHost and by cue playback. Private to app/native.
#pragma once

#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "native/audio_capture.h"
#include "native/linux/pulse_handles.h"

namespace native {

struct AudioHost::Impl {
  pulse::Mainloop mainloop;
  pulse::Context context;
  bool running = false;

  // Connects and waits until the context is ready; `thread` names the mainloop's thread.
  static tl::expected<std::shared_ptr<Impl>, std::string> connect(const char* thread);

  ~Impl() {
    if (running) {
      {
        pulse::MainloopLock lock(mainloop.get());
        pa_context_set_state_callback(context.get(), nullptr, nullptr);
        pa_context_disconnect(context.get());
      }
      pa_threaded_mainloop_stop(mainloop.get());
    }
    context.reset();
    mainloop.reset();
  }

  void signal() { pa_threaded_mainloop_signal(mainloop.get(), 0); }
  void wait() { pa_threaded_mainloop_wait(mainloop.get()); }

  // Waits (lock held) until the operation has completed or was cancelled.
  void await(pa_operation* raw) {
    pulse::Operation op(raw);
    while (pa_operation_get_state(op.get()) == PA_OPERATION_RUNNING) wait();
  }

  bool connected() const { return pa_context_get_state(context.get()) == PA_CONTEXT_READY; }
};

// A libpulse callback's wake-up for whoever waits on the host (userdata: the AudioHost::Impl).
inline void signal_host(void* userdata) {
  static_cast<AudioHost::Impl*>(userdata)->signal();
}

}  // namespace native
