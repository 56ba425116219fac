// Owning handles for the libpulse and libmpg123 objects used by the audio layer, and the one
// adapter from their error codes to text. Private to app/native.
#pragma once

#include <memory>
#include <string>

#include <mpg123.h>
#include <pulse/pulseaudio.h>

namespace native::pulse {

struct MainloopFree {
  void operator()(pa_threaded_mainloop* m) const { pa_threaded_mainloop_free(m); }
};
struct ContextUnref {
  void operator()(pa_context* c) const { pa_context_unref(c); }
};
struct StreamUnref {
  void operator()(pa_stream* s) const { pa_stream_unref(s); }
};
struct OperationUnref {
  void operator()(pa_operation* o) const { pa_operation_unref(o); }
};
struct Mpg123Delete {
  void operator()(mpg123_handle* h) const { mpg123_delete(h); }
};

using Mainloop = std::unique_ptr<pa_threaded_mainloop, MainloopFree>;
using Context = std::unique_ptr<pa_context, ContextUnref>;
using Stream = std::unique_ptr<pa_stream, StreamUnref>;
using Operation = std::unique_ptr<pa_operation, OperationUnref>;
using Mpg123 = std::unique_ptr<mpg123_handle, Mpg123Delete>;

inline std::string error_text(int code) {
  const char* text = pa_strerror(code);
  return text ? text : "unknown PulseAudio error";
}

inline std::string context_error(pa_context* c) {
  return error_text(pa_context_errno(c));
}

// Holds the threaded mainloop's lock for a scope.
class MainloopLock {
 public:
  explicit MainloopLock(pa_threaded_mainloop* m) : m_(m) { pa_threaded_mainloop_lock(m_); }
  ~MainloopLock() { pa_threaded_mainloop_unlock(m_); }
  MainloopLock(const MainloopLock&) = delete;
  MainloopLock& operator=(const MainloopLock&) = delete;

 private:
  pa_threaded_mainloop* m_;
};

}  // namespace native::pulse
