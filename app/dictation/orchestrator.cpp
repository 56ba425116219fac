/*
 * Runs dictation as a state machine on one thread: each event from the channel yields a next state
 * and a list of actions, which start or stop the microphone, timers and transcriptions. Timers and
 * transcriptions run on helper threads and answer by sending a new event through their own copy of
 * the sender. State, capture and start time are therefore touched by the loop thread alone and
 * need no lock; the busy flag, which others read, is atomic. Start-up settles the hotkey settings,
 * then starts the hotkeys, then the loop; stopping ends the hotkeys before the loop.
 */
#include "dictation/orchestrator.h"

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <stop_token>
#include <thread>
#include <vector>

#include "core/logging.h"
#include "core/quitting.h"
#include "dictation/indicator.h"
#include "dictation/sounds.h"

namespace dictation::orchestrator {
namespace {

using Clock = std::chrono::steady_clock;
using state_machine::Action;
using state_machine::Event;

// Uses the steady clock, so a change of the system time does not distort a duration. Part
// milliseconds are cut off.
std::uint64_t elapsed_ms(Clock::time_point since) {
  const auto d = Clock::now() - since;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// A 32-bit level as the shortest decimal that reads back as the same float, so the page sees
// 0.25 rather than the float's full double expansion.
double level_as_number(float level) {
  // The shortest form of a float needs far fewer than 32 characters, which leaves room for the
  // terminator that strtod needs. A level of 0.1f comes out as 0.1, where a plain cast would give
  // 0.10000000149011612.
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, level);
  if (r.ec != std::errc()) return static_cast<double>(level);
  *r.ptr = '\0';
  return std::strtod(buf, nullptr);
}

// The threads the run loop starts (timers, the level ticker, transcriptions): stopped and joined
// when it ends. A finished one is dropped at the next start.
class Helpers {
 public:
  // Runs the body on a new thread and keeps that thread until it is done. The body must not let an
  // exception escape, since that would terminate the process.
  template <class F>
  void start(F body) {
    // Erasing a jthread joins it, but these have finished their body, so the loop hardly waits.
    // Without this the list would grow with every timer and recording.
    std::erase_if(threads_, [](const Helper& h) { return h.done->load(); });
    // Shared between the thread and the list entry, so the flag stays valid when the vector moves
    // its entries.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread([done, body = std::move(body)](std::stop_token stop) mutable {
      body(stop);
      done->store(true);
    });
    threads_.push_back({std::move(thread), std::move(done)});
  }

 private:
  struct Helper {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Helper> threads_;
};

// Everything the run loop owns; lives on the run-loop thread only.
class Loop {
 public:
  Loop(native::App& app, dictation::Deps deps, Sender self, std::shared_ptr<std::atomic<bool>> busy)
      : app_(app), deps_(std::move(deps)), self_(std::move(self)), busy_(std::move(busy)) {}

  void step(const Message& m) {
    // Starts out as a step that changes nothing, which is what a stale timer event ends up with.
    // It is still logged below.
    state_machine::Step next{current_, {Action::Nothing}};
    // A timer that a later timer of its kind replaced changes nothing.
    if (stamps_.current(m.event, m.stamp)) next = state_machine::transition(current_, m.event);
    logging::info(kTarget, "state transition",
                  {logging::debug("state", state_machine::to_string(current_)),
                   logging::debug("event", state_machine::name(m.event)),
                   logging::debug("next", state_machine::to_string(next.next)),
                   logging::debug("actions", state_machine::to_string(next.actions))});
    // Actions run before the new state is stored. If one throws, the state and the busy flag keep
    // their old values, and run_loop goes on with the next event.
    for (Action a : next.actions) perform(a);
    current_ = next.next;
    // The flag is true from the first step out of Idle until the step that returns there, so it
    // covers the transcription as well as the recording.
    if (busy_) busy_->store(current_.kind != state_machine::DictationState::Kind::Idle);
  }

 private:
  void perform(Action a) {
    switch (a) {
      case Action::StartRecording:
        start_recording();
        break;
      case Action::StopAndTranscribe:
        stop_and_transcribe();
        break;
      case Action::DiscardRecording:
        discard_recording();
        break;
      case Action::StartGraceTimer:
        // The action doubles as the timer's kind, so grace and double-tap timers are stamped
        // separately and one does not make the other stale.
        start_timer(a, kGraceDelay, Event::GraceTimerExpired);
        break;
      case Action::StartDoubleTapTimer:
        start_timer(a, kDoubleTapDelay, Event::DoubleTapExpired);
        break;
      case Action::PlayBusyBeep:
        sounds::play();
        break;
      case Action::Nothing:
        break;
    }
  }

  void start_recording() {
    logging::info(kTarget, "Action::StartRecording");
    // Read anew for each recording, so a changed microphone or beep setting applies from the next
    // one.
    const settings::Settings s = deps_.settings->read_or_default();
    if (s.beep_on_start) sounds::play();
    auto started = speech::capture::Capture::start(s.microphone_id);
    if (!started) {
      logging::error(kTarget, "failed to start capture", {logging::debug("e", started.error())});
      // The state still moves on as the transition said. A later stop then finds no capture and
      // hands over empty samples, and the job answers with TranscriptionFailed.
      return;
    }
    capture_ = std::move(*started);
    started_at_ = Clock::now();
    // The indicator window is never opened; its events are emitted all the same.
    logging::debug_("quorbin::ipc", "indicator window not opened: it would take the focus");
    // The ticker gets its own start time and level handle, because the loop thread clears
    // started_at_ and capture_ while the ticker may still be running.
    helpers_.start([&app = app_, started_at = *started_at_,
                    level = capture_->level_handle()](std::stop_token stop) {
      run_indicator_ticker(app, started_at, level, stop);
    });
    logging::info(kTarget, "capture started");
  }

  void stop_and_transcribe() {
    logging::info(kTarget, "Action::StopAndTranscribe");
    app_.emit("mode-change", nlohmann::json{{"state", "transcribing"}});
    std::vector<std::int16_t> samples;
    // Without a capture the samples stay empty and the job still starts, because the state machine
    // waits for its report.
    if (capture_) {
      // Stopping consumes the capture and yields its samples; the reset then clears the used-up
      // object, so a later stop does not touch it.
      samples = std::move(*capture_).stop();
      capture_.reset();
    }
    // Time since the capture started, not a length computed from the samples. It is 0 when no
    // capture started.
    const std::uint64_t duration = started_at_ ? elapsed_ms(*started_at_) : 0;
    logging::info(kTarget, "stopped capture; spawning transcription",
                  {logging::display("sample_count", static_cast<long long>(samples.size())),
                   logging::display("duration_ms", static_cast<long long>(duration))});
    // Its backend requests end when the application quits (core/quitting.h).
    helpers_.start([&app = app_, deps = deps_, sender = self_, samples = std::move(samples),
                    duration](std::stop_token) mutable {
      do_transcribe(app, sender, deps, std::move(samples), duration);
    });
    started_at_.reset();
  }

  // Throws the samples away and sends no event, as no transcription follows that would have to
  // report.
  void discard_recording() {
    if (capture_) {
      (void)std::move(*capture_).stop();
      capture_.reset();
    }
    dictation::close_indicator_window(app_);
    started_at_.reset();
  }

  void start_timer(Action kind, std::chrono::milliseconds delay, Event expiry) {
    // A running timer is not cancelled when another of its kind starts. It still wakes and sends
    // its event, but with the older stamp, which step() then ignores.
    const std::uint64_t stamp = stamps_.start(kind);
    // If the sleep is cut short by a stop, no expiry is sent.
    helpers_.start([sender = self_, delay, expiry, stamp](std::stop_token stop) {
      if (quitting::sleep_for(stop, delay)) (void)sender.send(expiry, stamp);
    });
  }

  native::App& app_;
  // Transcriptions receive their own copy of this.
  const dictation::Deps deps_;
  Sender self_;
  const std::shared_ptr<std::atomic<bool>> busy_;
  state_machine::DictationState current_ = state_machine::DictationState::idle();
  state_machine::TimerStamps stamps_;
  std::optional<speech::capture::Capture> capture_;
  std::optional<Clock::time_point> started_at_;
  Helpers helpers_;  // last: joined before what they use goes
};

}  // namespace

nlohmann::json tick_payload(std::uint64_t elapsed, float level) {
  // nlohmann::json sorts object keys by name, whatever the order of assignment, so a new key would
  // land in its alphabetical place.
  nlohmann::json j = nlohmann::json::object();
  j["elapsed_ms"] = elapsed;
  j["level"] = level_as_number(level);
  return j;
}

void run_indicator_ticker(native::App& app, Clock::time_point started_at,
                          const speech::capture::LevelHandle& level, std::stop_token stop) {
  // The first tick comes one period after the start. A capture that stops during the sleep still
  // gets one last tick before the flag is checked again.
  while (level.is_running()) {
    if (!quitting::sleep_for(stop, kTickPeriod)) return;
    app.emit("recording-tick", tick_payload(elapsed_ms(started_at), level.current()));
  }
}

void run_loop(native::App& app, dictation::Deps deps, Sender self, Receiver events,
              std::stop_token stop, std::shared_ptr<std::atomic<bool>> busy) {
  Loop loop(app, std::move(deps), std::move(self), std::move(busy));
  // Each event is handled completely before the next is taken, so steps never overlap.
  while (auto m = events.recv(stop)) {
    try {
      loop.step(*m);
    } catch (const std::exception& e) {
      // One failed step (a thread that cannot start, say) must not end dictation for good.
      logging::error(kTarget, "dictation step failed", {logging::debug("e", e.what())});
    }
  }
}

settings::Settings migrate_settings(settings::Store& settings, const history::History& history) {
  // Someone who has already dictated successfully keeps the chords they are used to.
  const bool skip = history.total_success_count() > 0;
  settings::Settings s = settings.read_or_default();
  // Nothing to write, as a rule: the migration ran before, or is not wanted.
  if (!settings::adopt_new_defaults(s, skip)) return s;
  // Applies the change again to the store's current record instead of saving the copy read above,
  // so other settings changed in between are not overwritten.
  auto saved = settings.update(
      [skip](settings::Settings& current) { (void)settings::adopt_new_defaults(current, skip); });
  if (!saved) {
    logging::error(kTarget, "could not save the new default hotkeys",
                   {logging::debug("e", saved.error())});
    // This copy already holds the new chords, so they work for this run even though they were not
    // saved.
    return s;
  }
  logging::info(kTarget, "moved to the new default hotkeys",
                {logging::text("ptt", saved->hotkey_push_to_talk),
                 logging::text("toggle", saved->hotkey_toggle)});
  return *saved;
}

tl::expected<std::shared_ptr<Orchestrator>, std::string> Orchestrator::start(native::App& app,
                                                                             dictation::Deps deps) {
  auto [sender, receiver] = channel();
  const settings::Settings s = migrate_settings(*deps.settings, *deps.history);

  // A copy for the key callback, as the original sender is moved into the loop thread below.
  Sender for_keys = sender;
  auto hotkeys = deps.hotkeys;
  if (!hotkeys) return tl::unexpected(std::string("no hotkeys handed to dictation"));
  // The loop does not exist yet, but a key pressed now is not lost: its event waits in the
  // channel.
  auto started = hotkeys->start(s.hotkey_push_to_talk, s.hotkey_toggle, s.hands_free_double_tap,
                                [for_keys](state_machine::Event e) { (void)for_keys.send(e); });
  if (!started) return tl::unexpected(started.error());

  auto orchestrator = std::make_shared<Orchestrator>(sender, std::move(hotkeys));
  // The thread gets the busy flag but no pointer to the orchestrator. It therefore does not keep
  // its owner alive, and dropping the last owner can end it.
  orchestrator->loop_ = std::jthread([&app, deps = std::move(deps), self = std::move(sender),
                                      events = std::move(receiver),
                                      busy = orchestrator->busy_](std::stop_token stop) mutable {
    run_loop(app, std::move(deps), std::move(self), std::move(events), std::move(stop),
             std::move(busy));
  });
  return orchestrator;
}

Orchestrator::~Orchestrator() {
  stop();
}

// Waits for the loop and its helpers, so it must not be called from any of those threads. The
// destructor calls it again after an explicit stop; by then the loop thread is no longer joinable
// and the join is skipped.
void Orchestrator::stop() {
  // The keys first: no event comes in after the loop has gone.
  if (hotkeys_) hotkeys_->stop();
  loop_.request_stop();
  if (loop_.joinable()) loop_.join();
}

// Only queues the event; the recording ends when the loop takes it. After the loop has gone, the
// event is dropped.
void Orchestrator::cancel_recording() {
  (void)sender_.send(state_machine::Event::CancelClicked);
}

void Orchestrator::rebind_hotkeys(const std::string& push_to_talk, const std::string& hands_free,
                                  bool double_tap) {
  // Needs no null check for an orchestrator made by start(), which refuses missing hotkeys.
  hotkeys_->rebind_on_main_thread(push_to_talk, hands_free, double_tap);
}

}  // namespace dictation::orchestrator
