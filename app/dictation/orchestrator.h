// The running side of dictation: the one event channel into the run loop, the run loop that owns
// the dictation state and the microphone capture, its timers and level ticker, and the
// transcription job that turns each finished recording into typed text and a history entry.
//
// Every other thread (key tap, timers, transcription jobs, the cancel command) reaches the run
// loop only by sending a `state_machine::Event` through a `Sender`; sending never blocks and a send
// without a receiver is dropped.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <tl/expected.hpp>

#include "dictation/control.h"
#include "dictation/deps.h"
#include "dictation/hotkey.h"
#include "dictation/state_machine.h"
#include "history/history.h"
#include "native/framework.h"
#include "settings/store.h"
#include "speech/capture.h"

namespace dictation::orchestrator {

inline constexpr std::string_view kTarget = "quorbin::orchestrator";

// Timing of the run loop's helpers.
inline constexpr std::chrono::milliseconds kGraceDelay{200};
inline constexpr std::chrono::milliseconds kDoubleTapDelay{400};
inline constexpr std::chrono::milliseconds kTickPeriod{33};

// Recordings shorter than this are accidental presses.
inline constexpr std::uint64_t kAccidentalMs = 400;
// The silence set is applied only to recordings shorter than this.
inline constexpr std::uint64_t kSilenceWindowMs = 1500;

// ---- the event channel ----

// One value in the channel. Timer expiries carry the stamp of the timer that sent them, so the
// run loop can tell the latest timer of a kind from a stale one; every other event carries 0.
struct Message {
  state_machine::Event event;
  std::uint64_t stamp = 0;
};

namespace detail {
struct ChannelCore {
  std::mutex mutex;
  std::condition_variable_any ready;
  std::deque<Message> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

// The sending end: clonable, never blocks.
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelCore> core);
  Sender(const Sender& other);
  Sender& operator=(const Sender& other);
  Sender(Sender&& other) noexcept;
  Sender& operator=(Sender&& other) noexcept;
  ~Sender();

  // False when the receiver is gone (the value is dropped).
  bool send(state_machine::Event event, std::uint64_t stamp = 0) const;

 private:
  void release();
  std::shared_ptr<detail::ChannelCore> core_;
};

// The receiving end (one per channel).
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelCore> core) : core_(std::move(core)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  ~Receiver();

  // Waits for the next value; none once every sender is gone and the queue is empty, or once stop
  // is requested on `stop`.
  std::optional<Message> recv(std::stop_token stop = {});
  // The same with a limit; none when nothing came in time.
  std::optional<Message> recv_for(std::chrono::milliseconds limit);

 private:
  std::shared_ptr<detail::ChannelCore> core_;
};

// An unbounded channel with many senders and one receiver.
std::pair<Sender, Receiver> channel();

// ---- the handle ----

// The running dictation: the channel into the run loop and the hotkeys that feed it. It owns the
// run loop's thread (and, through the loop, its helpers); stop() or the last owner ends them.
class Orchestrator : public dictation::Control {
 public:
  // Creates the channel, applies the one-time hotkey migration, starts the global hotkeys and
  // then the run-loop thread. The error is the hotkeys' error.
  static tl::expected<std::shared_ptr<Orchestrator>, std::string> start(native::App& app,
                                                                        dictation::Deps deps);

  Orchestrator(Sender sender, std::shared_ptr<hotkey::Hotkeys> hotkeys)
      : sender_(std::move(sender)), hotkeys_(std::move(hotkeys)) {}
  ~Orchestrator() override;
  Orchestrator(const Orchestrator&) = delete;
  Orchestrator& operator=(const Orchestrator&) = delete;

  const Sender& sender() const { return sender_; }

  void cancel_recording() override;
  void rebind_hotkeys(const std::string& push_to_talk, const std::string& hands_free,
                      bool double_tap) override;
  void stop() override;
  bool busy() const override { return busy_->load(); }

 private:
  Sender sender_;
  std::shared_ptr<hotkey::Hotkeys> hotkeys_;
  std::shared_ptr<std::atomic<bool>> busy_ = std::make_shared<std::atomic<bool>>(false);
  std::jthread loop_;  // last: stopped before the rest goes
};

// The migration step of start-up: moves the old default chords of `settings` to this platform's
// once, unless the history already holds a successful dictation. Returns the record the hotkeys
// start with.
settings::Settings migrate_settings(settings::Store& settings, const history::History& history);

// ---- the run loop and its helpers ----

// Takes one event at a time until the channel closes (in practice never: it keeps `self`) or
// stop is requested; then stops and waits for the helper threads it started.
// `busy`, when given, tells whether the loop is out of Idle after each step.
void run_loop(native::App& app, dictation::Deps deps, Sender self, Receiver events,
              std::stop_token stop = {}, std::shared_ptr<std::atomic<bool>> busy = nullptr);

// Emits "recording-tick" every 33 ms while the capture's running flag is set, until stop.
void run_indicator_ticker(native::App& app, std::chrono::steady_clock::time_point started_at,
                          const speech::capture::LevelHandle& level, std::stop_token stop);

// The "recording-tick" payload (keys in the order elapsed_ms, level).
nlohmann::json tick_payload(std::uint64_t elapsed_ms, float level);

// ---- the transcription job ----

// Turns one finished recording into text: filters, token, WAV, transcription (one retry after a
// refreshed token on 401), cleanup, silence filter, history and typing. Reports exactly once,
// with TranscriptionFinished or TranscriptionFailed, just before it returns.
void do_transcribe(native::App& app, const Sender& sender, const dictation::Deps& deps,
                   std::vector<std::int16_t> samples, std::uint64_t duration_ms);

// Whether the text is one of the stock outputs that recognition gives for silence.
bool is_silence_hallucination(std::string_view text);

// The tail of every dictation prompt, by the ai_cleanup setting.
std::string_view style_sentence(bool ai_cleanup);
// The trimmed vocabulary, two line feeds and the style sentence; the sentence alone when the
// trimmed vocabulary is empty.
std::string build_prompt(std::string_view vocabulary, bool ai_cleanup);

// The wall clock in Unix milliseconds, 0 before 1970.
std::uint64_t now_unix_ms();

}  // namespace dictation::orchestrator
