// The system-audio source on PulseAudio (and PipeWire's Pulse server): a threaded mainloop of its
// own, whose thread is the reader; one record stream on the default output's monitor.
#include "native/system_audio.h"

#include <atomic>
#include <cstring>
#include <utility>
#include <vector>

#include <pulse/rtclock.h>

#include "native/linux/pulse_handles.h"

namespace native::sysaudio {

namespace {

// A name the server itself resolves to the monitor of its current default sink, so no device
// lookup is needed here.
constexpr const char* kMonitor = "@DEFAULT_MONITOR@";
// Blocks of 20 ms keep the callback current without waking the thread too often.
constexpr std::uint32_t kFragmentMs = 20;

}  // namespace

// The PulseAudio callbacks carry this object's address, so it can be neither copied nor moved, and
// it must outlive the reader thread, which shut_down joins.
class Source {
 public:
  Source(Callback callback, void* context) : callback_(callback), context_(context) {}
  ~Source() { shut_down(); }
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  tl::expected<void, std::string> open(std::chrono::milliseconds timeout);
  void shut_down();

 private:
  static void on_context_state(pa_context*, void* self);
  static void on_stream_state(pa_stream*, void* self);
  static void on_read(pa_stream* s, std::size_t, void* self);
  static void on_deadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self);

  // Wakes wait_for. The caller must hold the mainloop lock; the callbacks do, because the mainloop
  // thread runs them with it held.
  void signal() { pa_threaded_mainloop_signal(mainloop_.get(), 0); }
  void deliver(const void* data, std::size_t bytes);
  // Waits (lock held) until `ready` or `failed` says so, or the deadline has passed.
  template <class Ready, class Failed>
  tl::expected<void, std::string> wait_for(Ready ready, Failed failed, const char* what);

  // Atomic because shut_down clears it before taking the mainloop lock, while the reader may be
  // loading it in deliver.
  std::atomic<Callback> callback_;
  void* context_;
  pulse::Mainloop mainloop_;
  pulse::Context pa_context_;
  pulse::Stream stream_;
  // Set only once the mainloop has started, so shut_down knows whether there is a thread to lock
  // out and join.
  bool thread_running_ = false;
  // Written and read under the mainloop lock and not reset, so one deadline covers both waits in
  // open.
  bool timed_out_ = false;
  std::vector<float> frames_;  // the block as aligned floats
  std::vector<float> mono_;
};

void Source::on_context_state(pa_context*, void* self) {
  static_cast<Source*>(self)->signal();
}

void Source::on_stream_state(pa_stream*, void* self) {
  static_cast<Source*>(self)->signal();
}

void Source::on_deadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
  auto* source = static_cast<Source*>(self);
  source->timed_out_ = true;
  source->signal();
}

// Drains whatever is queued, since one notification may stand for several fragments. The byte
// count passed in is ignored and the readable size asked again.
void Source::on_read(pa_stream* s, std::size_t, void* self) {
  auto* source = static_cast<Source*>(self);
  while (pa_stream_readable_size(s) > 0) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    // Zero bytes means the buffer is empty, and then pa_stream_drop must not be called. A hole has
    // a null pointer but a non-zero size, and does have to be dropped.
    if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
    if (data) source->deliver(data, bytes);  // a hole (no data) is skipped
    // Comes after deliver because data points into the stream's own buffer and is valid only until
    // the drop.
    pa_stream_drop(s);
  }
}

void Source::deliver(const void* data, std::size_t bytes) {
  // Read once per block: a block handled after the stop cleared it goes nowhere.
  const Callback callback = callback_.load(std::memory_order_acquire);
  if (!callback) return;
  // Rounds down to whole frames: with two channels a frame is 8 bytes, so 1004 bytes would give
  // 125 frames and the last 4 would be left out.
  const std::size_t frames = bytes / (sizeof(float) * kSourceChannels);
  if (frames == 0) return;
  frames_.resize(frames * kSourceChannels);
  std::memcpy(frames_.data(), data, frames_.size() * sizeof(float));
  mono_.resize(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0.0f;
    for (std::size_t c = 0; c < kSourceChannels; ++c) sum += frames_[f * kSourceChannels + c];
    // The mean rather than the sum keeps the range of the input: two samples of 0.8 give 0.8, not
    // 1.6.
    mono_[f] = sum / static_cast<float>(kSourceChannels);
  }
  // Runs on the reader thread with the mainloop lock held, so a slow callback delays both the
  // stream and shut_down. The samples are valid only during the call, as the next block overwrites
  // mono_.
  callback(context_, mono_.data(), static_cast<std::int32_t>(frames),
           static_cast<double>(kSourceRate));
}

// The wait releases the lock while it sleeps and takes it again before returning. A signal says
// only that something changed, so the conditions are tested again each time. Ready is tested
// first, so success counts even if the deadline fired meanwhile, and a server error is preferred
// to the timeout text.
template <class Ready, class Failed>
tl::expected<void, std::string> Source::wait_for(Ready ready, Failed failed, const char* what) {
  while (!ready()) {
    if (failed()) return tl::unexpected(pulse::context_error(pa_context_.get()));
    if (timed_out_) return tl::unexpected(std::string(what) + " did not answer in time");
    pa_threaded_mainloop_wait(mainloop_.get());
  }
  return {};
}

tl::expected<void, std::string> Source::open(std::chrono::milliseconds timeout) {
  mainloop_.reset(pa_threaded_mainloop_new());
  if (!mainloop_) return tl::unexpected(std::string("cannot create the PulseAudio mainloop"));
  pa_threaded_mainloop_set_name(mainloop_.get(), "system-audio");
  pa_context_.reset(
      pa_context_new(pa_threaded_mainloop_get_api(mainloop_.get()), "Dictora system audio"));
  if (!pa_context_) return tl::unexpected(std::string("cannot create the PulseAudio context"));
  pa_context* ctx = pa_context_.get();
  pa_context_set_state_callback(ctx, on_context_state, this);
  // With NOAUTOSPAWN a missing sound server is reported as an error instead of being launched.
  if (pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return tl::unexpected(pulse::context_error(ctx));
  }

  // Taken before the thread starts, so no callback can run until wait_for gives the lock up, and
  // no state change is missed between a test and the wait.
  pulse::MainloopLock lock(mainloop_.get());
  if (pa_threaded_mainloop_start(mainloop_.get()) < 0) {
    return tl::unexpected(std::string("cannot start the PulseAudio mainloop"));
  }
  thread_running_ = true;
  const auto usec = static_cast<pa_usec_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(timeout).count());
  pa_time_event* deadline = pa_context_rttime_new(ctx, pa_rtclock_now() + usec, on_deadline, this);
  // Declared after lock, so it is destroyed first and frees the event with the lock still held, on
  // every return below. Otherwise the timer could still fire after open has returned.
  struct DeadlineFree {
    pa_mainloop_api* api;
    pa_time_event* event;
    ~DeadlineFree() {
      if (event) api->time_free(event);
    }
  } deadline_free{pa_threaded_mainloop_get_api(mainloop_.get()), deadline};

  auto connected =
      wait_for([&] { return pa_context_get_state(ctx) == PA_CONTEXT_READY; },
               [&] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx)); }, "the sound server");
  // The thread is still running on this and the later error returns; shut_down, at the latest from
  // the destructor, cleans up.
  if (!connected) return connected;

  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kSourceRate, kSourceChannels};
  stream_.reset(pa_stream_new(ctx, "Dictora system audio", &spec, nullptr));
  if (!stream_) return tl::unexpected(pulse::context_error(ctx));
  pa_stream* s = stream_.get();
  pa_stream_set_state_callback(s, on_stream_state, this);
  pa_stream_set_read_callback(s, on_read, this);
  pa_buffer_attr attr;
  std::memset(&attr, 0xff, sizeof attr);  // (uint32_t)-1: the server's choice
  // Converts 20,000 microseconds to bytes: at 48,000 Hz with two float channels that would be 960
  // frames of 8 bytes, or 7,680.
  attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentMs * 1000, &spec));
  // ADJUST_LATENCY asks the server to fit the device's own latency to fragsize; without it the
  // fragments could arrive in larger, rarer bursts.
  if (pa_stream_connect_record(s, kMonitor, &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
    return tl::unexpected(pulse::context_error(ctx));
  }
  // The read callback is already set, so the first blocks can reach the user's callback before
  // open returns.
  return wait_for([&] { return pa_stream_get_state(s) == PA_STREAM_READY; },
                  [&] { return !PA_STREAM_IS_GOOD(pa_stream_get_state(s)); },
                  "the monitor of the default output device");
}

// Safe to repeat, and after an open that failed midway: the parts not yet made are null. Clearing
// the callback first makes blocks not yet begun go nowhere; one in progress finishes before the
// lock below is granted.
void Source::shut_down() {
  callback_.store(nullptr, std::memory_order_release);
  if (thread_running_) {
    {
      // The inner scope releases the lock before the stop: joining while holding it would deadlock
      // with the reader, which needs it to finish.
      pulse::MainloopLock lock(mainloop_.get());
      if (stream_) {
        // Unhooked before disconnecting, so the state changes that follow do not call into this
        // object.
        pa_stream_set_read_callback(stream_.get(), nullptr, nullptr);
        pa_stream_set_state_callback(stream_.get(), nullptr, nullptr);
        pa_stream_disconnect(stream_.get());
      }
      pa_context_set_state_callback(pa_context_.get(), nullptr, nullptr);
      pa_context_disconnect(pa_context_.get());
    }
    // Joins the reader thread: from here on nothing calls back.
    pa_threaded_mainloop_stop(mainloop_.get());
    thread_running_ = false;
  }
  // Users go before what they use: the stream needs its context, and the context needs the
  // mainloop's API. No lock is needed once the thread is gone.
  stream_.reset();
  pa_context_.reset();
  mainloop_.reset();
}

void SourceStop::operator()(Source* source) const {
  std::unique_ptr<Source> owned(source);  // the destructor shuts it down
}

// Blocks until the reader thread has been joined, after which context may be freed. It must not be
// called from the audio callback, as that thread cannot join itself.
void stop(Handle& handle) {
  handle.reset();
}

tl::expected<Handle, std::string> start(Callback callback, void* context,
                                        std::chrono::milliseconds timeout) {
  Handle source(std::make_unique<Source>(callback, context).release());
  // On failure the handle goes out of scope here and shuts down whatever open had already started.
  if (auto opened = source->open(timeout); !opened) return tl::unexpected(opened.error());
  return source;
}

}  // namespace native::sysaudio
