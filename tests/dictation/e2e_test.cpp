// The dictation road through the real binary: the chords pressed with xdotool on a private X
// server, speech played into the virtual microphone, the fake backend and authentication service
// on the test build's ports, and the small X client holding the focus as the typing target.
// Each case starts the application in a fresh HOME.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/paths.h"
#include "dictation/e2e_road.h"
#include "support/faulty_folder.h"

namespace {

using namespace e2e;
using testsupport::eventually;
namespace fs = std::filesystem;

// The fake transcription answers kRaw and the fake polishing kPolished. They differ in capitals
// and punctuation, so the typed text shows which of the two the application used.
const std::string kRaw = "hello world this is a dictation test";
const std::string kPolished = "Hello world, this is a dictation test.";
// The value expected in the "prompt" field of a push-to-talk request made with the default
// settings.
const std::string kStyleSentence =
    "Okay, so the screen says a few words, and then it continues to the next point.";

// ---- the shared world: fake services, speech, scratch folder ----

World* const* const g_world_slot =
    register_world({"xdotool", "espeak-ng", "paplay"}, "Hello world, this is a dictation test.");
// The world of the case running now.
World* world() {
  // Read at each call, because the slot is filled only once the global environment has been set
  // up. Before that, and after its teardown, the pointer is null.
  return *g_world_slot;
}

fakes::FakeServices& fakes_() {
  return *world()->fakes;
}

Json requests(const std::string& path) {
  // The two fake listeners keep separate records. A path under /auth/ is looked up at "auth" and
  // everything else at "backend".
  return fakes_().requests(path.rfind("/auth/", 0) == 0 ? "auth" : "backend", path);
}

// Refresh grants recorded strictly between two instants of the fake's clock.
int refreshes_between(double after, double before) {
  // Both ends are excluded. With transcriptions at 10.0 and 12.0, a refresh at 11.0 counts and one
  // at 12.0 does not. A huge second bound serves as "until now".
  int n = 0;
  for (const auto& r : requests("/auth/v1/token")) {
    // The token endpoint serves other grants too, so these are left out of the count.
    if (r["params"].value("grant_type", "") != "refresh_token") continue;
    const double t = r["time"].get<double>();
    if (t > after && t < before) ++n;
  }
  return n;
}

const FormPart* file_part_of(const std::vector<FormPart>& parts) {
  // The pointer leads into `parts`, so the vector must live as long as the result is used. A
  // temporary is enough within a single expression.
  return find_part(parts, "file");
}

std::vector<FormPart> form_of(const Json& request) {
  // A request without a content type gives an empty header, which parses to no parts, so a missing
  // form shows up as a part that is not found.
  return parse_multipart(request["headers"].value("content-type", ""), body_bytes(request));
}

// ---- the fixture ----

class Road : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before the first use of the fakes, which do not exist when a tool is missing. The skip
    // returns from SetUp and the case's body is not run.
    if (!world()->skip.empty()) GTEST_SKIP() << world()->skip;
    fakes_().reset();
  }

  // Scripts the fake backend (case rules first), starts the application and the target.
  void start(const Prepare& prepare, const std::vector<Json>& rules = {},
             const std::string& polish_answer = kPolished) {
    // Order decides which rule answers. The case's own rules go first and the two defaults last,
    // so a rule that is used up or does not match falls through to a normal answer.
    for (const auto& r : rules) fakes_().add_rule(r);
    fakes_().add_rule(transcribe_rule(kRaw));
    fakes_().add_rule(polish_rule(polish_answer));
    app_ = std::make_unique<RoadApp>(fakes_(), prepare);
    // A fatal assertion leaves only this function. Callers wrap start() in ASSERT_NO_FATAL_FAILURE
    // so that the case itself stops too, instead of going on without an application or target.
    ASSERT_TRUE(app_->ready()) << app_->why();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("target-") + info->name();
    for (auto& c : name) {
      // The name goes into a shell command and a search pattern, so everything but letters, digits
      // and dashes is replaced. A parameterized case "Dictation/HandsFreeByDoubleTap" becomes
      // "target-Dictation_HandsFreeByDoubleTap".
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') c = '_';
    }
    ASSERT_TRUE(target_.open(app_->home().path(), name)) << "the typing target got no focus";
    fakes_().clear_requests();  // start-up's own calls (the install ping) are not the case's
  }

  void TearDown() override {
    // The log is printed for failed cases alone, and app_ is still empty when a case was skipped
    // or failed before the launch.
    if (app_ && HasFailure()) {
      std::cerr << "---- application log ----\n" << app_->process().stderr_text() << "\n";
    }
  }

  // Declared before target_ and so destroyed after it: the client, which writes into this
  // application's HOME, is ended first.
  std::unique_ptr<RoadApp> app_;
  TypingTarget target_;
};

// ---- the main road ----

TEST_F(Road, PushToTalkHeldTwoSeconds_TypesCleanedTextAndKeepsIt) {
  ASSERT_NO_FATAL_FAILURE(start(Prepare{}));
  // Both baselines are taken before the gesture. The job count lets the wait below recognise a new
  // report, and the event index leaves start-up's events out of the checks.
  const std::size_t jobs = app_->jobs_done();
  const std::size_t from = app_->ipc().events().size();

  {
    // The voice starts before the keys go down, so speech is already running when the capture
    // begins. The inner scope ends the playback if it is still going after the ten seconds.
    Child voice = world()->speech.play();
    ASSERT_TRUE(gesture::hold_push_to_talk(*app_, 2000ms)) << "no capture started";
    voice.wait(10s);
  }

  ASSERT_TRUE(app_->wait_job_done(jobs));
  // The job's report and the typed text arrive by different ways, the log and the client's file,
  // so the text is polled even after the job is done.
  EXPECT_TRUE(eventually([&] { return target_.text() == kPolished; }))
      << "typed: \"" << target_.text() << "\"";

  // What the backend received.
  const Json transcribes = requests("/v1/transcribe");
  ASSERT_EQ(transcribes.size(), 1u) << transcribes.dump();
  const Json& t = transcribes[0];
  const std::string bearer = t["headers"].value("authorization", "");
  EXPECT_EQ(bearer.rfind("Bearer ", 0), 0u) << bearer;
  // Seven characters are "Bearer " itself, so the token must be longer than 20.
  EXPECT_GT(bearer.size(), 7u + 20u);
  ASSERT_TRUE(t["headers"].contains("x-quorbin-duration-ms")) << t["headers"].dump();
  const std::string duration_text = t["headers"]["x-quorbin-duration-ms"];
  ASSERT_FALSE(duration_text.empty());
  // Plain digits only: this rules out a sign, a fraction or a unit, and std::stol below would stop
  // quietly at the first other character.
  EXPECT_EQ(duration_text.find_first_not_of("0123456789"), std::string::npos) << duration_text;
  const long duration_ms = std::stol(duration_text);
  EXPECT_GE(duration_ms, 1500);  // less the capture's start-up
  EXPECT_LE(duration_ms, 3000);

  const auto parts = form_of(t);
  std::vector<std::string> names;
  for (const auto& p : parts) names.push_back(p.name);
  // Comparing the whole list checks the order of the fields and also that none is missing, doubled
  // or added.
  EXPECT_EQ(names, (std::vector<std::string>{"model", "response_format", "temperature", "file",
                                             "language", "prompt"}));
  ASSERT_NE(find_part(parts, "model"), nullptr);
  EXPECT_EQ(find_part(parts, "model")->body, "whisper-large-v3");
  EXPECT_EQ(find_part(parts, "response_format")->body, "json");
  EXPECT_EQ(find_part(parts, "temperature")->body, "0");
  EXPECT_EQ(find_part(parts, "language")->body, "en");
  EXPECT_EQ(find_part(parts, "prompt")->body, kStyleSentence);
  const FormPart* file = file_part_of(parts);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->filename.value_or(""), "audio.wav");
  EXPECT_EQ(file->content_type.value_or(""), "audio/wav");

  std::string why;
  const auto wav = parse_wav(file->body, &why);
  ASSERT_TRUE(wav.has_value()) << why;
  EXPECT_EQ(wav->format, 1);
  EXPECT_EQ(wav->channels, 1);
  EXPECT_EQ(wav->rate, 16000u);
  EXPECT_EQ(wav->bits, 16);
  // The header's numbers must agree with each other: one channel of 16 bits is 2 bytes a frame,
  // and 16000 frames a second make 32000 bytes.
  EXPECT_EQ(wav->block_align, 2);
  EXPECT_EQ(wav->byte_rate, 32000u);
  // At 16000 samples a second there are 16 in a millisecond, so 32000 samples are 2000 ms.
  const long wav_ms = static_cast<long>(wav->samples.size() / 16);
  RecordProperty("wav_ms", std::to_string(wav_ms));
  RecordProperty("duration_ms", std::to_string(duration_ms));
  // The stated duration and the audio itself are measured separately, so they may differ, by less
  // than half a second.
  EXPECT_NEAR(wav_ms, duration_ms, 400) << "samples: " << wav->samples.size();
  // The peak shows that something loud was recorded at least once. The mean level below asks more,
  // since a single click in a silent recording would pass the first check and fail the second.
  EXPECT_GT(peak(wav->samples), 3000) << "the recording is silent";
  EXPECT_GT(rms(wav->samples), 300.0) << "the recording is nearly silent";

  const Json polishes = requests("/v1/polish");
  ASSERT_EQ(polishes.size(), 1u);
  const Json& p = polishes[0];
  // The same token in both requests shows that no refresh took place between the two steps.
  EXPECT_EQ(p["headers"].value("authorization", ""), bearer);
  ASSERT_TRUE(p["json"].is_object()) << p["body"];
  EXPECT_EQ(p["json"].value("model", ""), "llama-3.1-8b-instant");
  ASSERT_EQ(p["json"]["messages"].size(), 2u);
  EXPECT_EQ(p["json"]["messages"][0]["role"], "system");
  EXPECT_EQ(p["json"]["messages"][1]["role"], "user");
  // The user message holds the raw transcript and nothing else, set between tags that part it from
  // the instructions in the system message.
  EXPECT_EQ(p["json"]["messages"][1]["content"], "<transcript>" + kRaw + "</transcript>");

  // The history.
  const Json entries = app_->history();
  ASSERT_EQ(entries.size(), 1u) << entries.dump();
  EXPECT_EQ(entries[0]["text"], kPolished);
  EXPECT_TRUE(entries[0]["error"].is_null());
  // The entry must carry the very number sent in the request header, not a second measurement.
  EXPECT_EQ(entries[0]["duration_ms"], duration_ms);

  // The events the pages got.
  app_->drain_events();
  // The events have just been drained, so those sent before the drain are in the list and an exact
  // count can be trusted to be complete.
  const auto modes = app_->events_named("mode-change", from);
  ASSERT_EQ(modes.size(), 1u);
  EXPECT_EQ(modes[0]["payload"], (Json{{"state", "transcribing"}}));
  const auto ticks = app_->events_named("recording-tick", from);
  // For a hold of two seconds this asks for one tick per 200 ms on average, which leaves room for
  // a slow machine.
  ASSERT_GE(ticks.size(), 10u);
  for (const auto& tick : ticks) {
    ASSERT_TRUE(tick["payload"]["elapsed_ms"].is_number_unsigned()) << tick.dump();
    ASSERT_TRUE(tick["payload"]["level"].is_number()) << tick.dump();
  }
  EXPECT_GT(ticks.back()["payload"]["elapsed_ms"].get<std::uint64_t>(), 1000u);
  bool heard = false;
  // One tick above zero is enough, because speech has pauses in which a level of zero is right.
  for (const auto& tick : ticks) heard = heard || tick["payload"]["level"].get<double>() > 0.0;
  EXPECT_TRUE(heard) << "no tick reported an input level";
  EXPECT_EQ(app_->events_named("history-changed", from).size(), 1u);
}

// ---- further hotkey cases ----

enum class Gesture {
  Hold,          // push-to-talk held for `hold`
  QuickTap,      // one tap, never followed by a second
  DoubleTap,     // two taps, speech, a third tap ends it
  ToggleChord,   // the hands-free chord, speech, the chord again
  CancelInside,  // the hands-free chord, then cmd_cancel_recording
  BusyPress,     // a hold, then another press while the job still waits for the backend
  // The same through `dictora --chord`, as a Wayland desktop's key binding runs it.
  DesktopHold,       // press, `hold` from the capture's start, release
  DesktopDoubleTap,  // press, release, press, release; speech; press and release end it
  DesktopToggle,     // toggle, speech, toggle
};

enum class Entry { None, Success, Failed };

// The defaults describe a successful push-to-talk dictation, and a table row names what differs.
// entry_text has no useful default, so a row that expects a success or failed entry must set it.
struct Case {
  const char* name;
  Gesture gesture = Gesture::Hold;
  std::chrono::milliseconds hold = 700ms;
  bool signed_in = true;
  bool save_to_history = true;
  bool double_tap = true;
  std::vector<Json> rules;  // tried before the default answers
  std::string polish_answer = kPolished;
  // What must happen.
  std::size_t transcribe_requests = 1;
  bool polish_sent = true;
  // An empty optional means that nothing may be typed. This is checked as an empty text file, not
  // skipped.
  std::optional<std::string> typed = kPolished;
  Entry entry = Entry::Success;
  std::string entry_text;        // the success text, or the failed entry's error
  std::size_t mode_changes = 1;  // "mode-change" events: one per recording handed on
  bool retry_succeeds = false;
  bool opens_settings = false;
  // Looked at only when two transcription requests are expected, as the time between them bounds
  // the count.
  int refreshes_between_attempts = 0;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

std::vector<Case> hotkey_cases() {
  std::vector<Case> cases;
  cases.push_back(
      {.name = "HandsFreeByDoubleTap", .gesture = Gesture::DoubleTap, .entry_text = kPolished});
  cases.push_back(
      {.name = "HandsFreeByToggleChord", .gesture = Gesture::ToggleChord, .entry_text = kPolished});
  // The double tap is switched off, or so short a press would be taken as a first tap, as in the
  // next row. mode_changes keeps its default of 1: the short recording is still handed on before
  // it is thrown away as accidental.
  cases.push_back({.name = "PressUnder400ms_DoesNothing",
                   .hold = 100ms,
                   .double_tap = false,
                   .transcribe_requests = 0,
                   .polish_sent = false,
                   .typed = std::nullopt,
                   .entry = Entry::None});
  // With the double tap on, one tap starts no recording that is handed on, so the row expects no
  // mode change, unlike the short press above.
  cases.push_back({.name = "QuickTapWithoutSecond_DoesNothing",
                   .gesture = Gesture::QuickTap,
                   .transcribe_requests = 0,
                   .polish_sent = false,
                   .typed = std::nullopt,
                   .entry = Entry::None,
                   .mode_changes = 0});
  // The rule answers 401 once. The second request, sent with the refreshed token, finds the rule
  // used up and gets the default transcript.
  cases.push_back({.name = "RejectedToken_RefreshesOnceAndRetriesOnce",
                   .rules = {status_rule("/v1/transcribe", 401, 1)},
                   .transcribe_requests = 2,
                   .entry_text = kPolished,
                   .refreshes_between_attempts = 1});
  // The 30 in the entry's text comes from the retry-after header of the scripted answer. As the
  // rule holds for one request, the retry by command later gets the normal transcript.
  cases.push_back({.name = "RateLimited_FailedEntryThenRetrySucceeds",
                   .rules = {status_rule("/v1/transcribe", 429, 1, {{"retry-after", "30"}})},
                   .polish_sent = false,
                   .typed = std::nullopt,
                   .entry = Entry::Failed,
                   .entry_text = "rate limited; retry after 30s",
                   .retry_succeeds = true});
  // The server's own words, "boom", must not appear: the entry holds the application's general
  // message.
  cases.push_back({.name = "ServerError_FailedEntryThenRetrySucceeds",
                   .rules = {status_rule("/v1/transcribe", 500, 1, {}, "boom")},
                   .polish_sent = false,
                   .typed = std::nullopt,
                   .entry = Entry::Failed,
                   .entry_text = "transcription service error — please try again",
                   .retry_succeeds = true});
  // A failed polish does not fail the dictation. The raw transcript is typed and stored, and the
  // entry carries no error.
  cases.push_back({.name = "PolishFails_TypesRawText",
                   .rules = {status_rule("/v1/polish", 500, 1, {}, "down")},
                   .typed = kRaw,
                   .entry_text = kRaw});
  // The polishing request succeeds here, but its text answers the speaker instead of cleaning the
  // words. The application has to notice this and fall back to the raw transcript.
  cases.push_back({.name = "PolishAnswersLikeAnAssistant_TypesRawText",
                   .polish_answer = "Great question! Your dictation test is working well.",
                   .typed = kRaw,
                   .entry_text = kRaw});
  // Without a session nothing may be sent, yet the recording was made, so it leaves a failed entry
  // in the signed-out history.
  cases.push_back({.name = "SignedOut_OpensSettingsAndKeepsFailedEntry",
                   .signed_in = false,
                   .transcribe_requests = 0,
                   .polish_sent = false,
                   .typed = std::nullopt,
                   .entry = Entry::Failed,
                   .entry_text = "Not signed in — open Settings to sign in",
                   .opens_settings = true});
  // Turning the history off affects storage alone: the text is still transcribed, polished and
  // typed, and no history-changed event is sent.
  cases.push_back(
      {.name = "HistoryOff_TypesWithoutEntry", .save_to_history = false, .entry = Entry::None});
  cases.push_back({.name = "CancelDuringRecording_DiscardsIt",
                   .gesture = Gesture::CancelInside,
                   .transcribe_requests = 0,
                   .polish_sent = false,
                   .typed = std::nullopt,
                   .entry = Entry::None,
                   .mode_changes = 0});
  // Both attempts are refused although the token was renewed in between, so the application must
  // give up after the second. The rule is then spent, which lets the later retry succeed.
  cases.push_back({.name = "RejectedTokenTwice_FailedEntryThenRetrySucceeds",
                   .rules = {status_rule("/v1/transcribe", 401, 2)},
                   .transcribe_requests = 2,
                   .polish_sent = false,
                   .typed = std::nullopt,
                   .entry = Entry::Failed,
                   .entry_text = "session expired — sign in again",
                   .retry_succeeds = true,
                   .refreshes_between_attempts = 1});
  cases.push_back({.name = "DesktopChordHeld_PushToTalk",
                   .gesture = Gesture::DesktopHold,
                   .hold = 2000ms,
                   .entry_text = kPolished});
  cases.push_back({.name = "DesktopChordTappedTwice_HandsFree",
                   .gesture = Gesture::DesktopDoubleTap,
                   .entry_text = kPolished});
  cases.push_back({.name = "DesktopChordToggledTwice_HandsFree",
                   .gesture = Gesture::DesktopToggle,
                   .entry_text = kPolished});
  // The backend takes its time, so the second press finds the job still running.
  Json slow = transcribe_rule(kRaw);
  // The delay keeps the job open for 1.5 seconds, time enough for the second press. The rule has
  // no limit on its use, so it stands in front of the default answer throughout.
  slow["delay_ms"] = 1500;
  cases.push_back({.name = "PressWhileTranscribing_OnlyBusyCue",
                   .gesture = Gesture::BusyPress,
                   .rules = {slow},
                   .entry_text = kPolished});
  return cases;
}

class Hotkey : public Road, public ::testing::WithParamInterface<Case> {
 protected:
  // Performs the case's gesture; returns when the run loop has dealt with all of it.
  void perform(const Case& c) {
    // Taken before any key is pressed. Each branch that ends in a job waits for this count to
    // rise, and the other branches wait for log lines of their own.
    const std::size_t jobs = app_->jobs_done();
    switch (c.gesture) {
      case Gesture::Hold: {
        const std::size_t accidents = app_->log_count("discarding as accidental");
        Child voice = world()->speech.play();
        // A press shorter than the accidental limit must stay short: one quick run. A longer one
        // is held from the capture's start, so that it never ends up shorter than meant.
        if (c.hold < 400ms) {
          // The hold cannot be timed from the application's log here: the wait for the line would
          // add to the hold and could push it over the 400 ms limit.
          gesture::quick_press_push_to_talk(c.hold);
        } else {
          ASSERT_TRUE(gesture::hold_push_to_talk(*app_, c.hold)) << "no capture started";
        }
        // A short press is waited for in the same way, since a recording discarded as accidental
        // also ends with a report.
        ASSERT_TRUE(app_->wait_job_done(jobs));
        if (c.hold < 400ms) {
          EXPECT_EQ(app_->log_count("discarding as accidental"), accidents + 1)
              << "a short press must end as an accidental recording";
        }
        break;
      }
      case Gesture::QuickTap: {
        // Both counts are taken before the tap, because the expiry may already be logged by the
        // time the first wait returns.
        const std::size_t taps = app_->log_count("event=TapRelease");
        const std::size_t expired = app_->log_count("event=DoubleTapExpired");
        gesture::tap_push_to_talk();
        ASSERT_TRUE(app_->wait_log("event=TapRelease", taps))
            << "the application's key tap did not see the press as a tap";
        // After the expiry the tap can no longer become half of a double tap. The caller may then
        // check at once that nothing was typed or sent.
        ASSERT_TRUE(app_->wait_log("event=DoubleTapExpired", expired));
        break;
      }
      case Gesture::DoubleTap: {
        const std::size_t toggles = app_->log_count("next=Recording(Toggle)");
        gesture::double_tap_push_to_talk();
        // The voice starts only once the recording is known to be hands-free. Had the second tap
        // been missed, the tap meant to end the recording would start something else.
        ASSERT_TRUE(app_->wait_log("next=Recording(Toggle)", toggles))
            << "the double tap did not go hands-free";
        Child voice = world()->speech.play();
        std::this_thread::sleep_for(1000ms);  // speech in the hands-free recording
        gesture::tap_push_to_talk();
        ASSERT_TRUE(app_->wait_job_done(jobs));
        break;
      }
      case Gesture::ToggleChord: {
        const std::size_t starts = app_->log_count("capture started");
        gesture::hands_free_chord();
        // The first chord must have started a capture before the second is sent, so that the
        // second is taken as the end of the recording.
        ASSERT_TRUE(app_->wait_log("capture started", starts)) << "no capture started";
        Child voice = world()->speech.play();
        std::this_thread::sleep_for(1000ms);  // speech in the hands-free recording
        gesture::hands_free_chord();
        ASSERT_TRUE(app_->wait_job_done(jobs));
        break;
      }
      case Gesture::BusyPress: {
        const std::size_t from = app_->ipc().events().size();
        const std::size_t busy = app_->log_count("actions=[PlayBusyBeep]");
        ASSERT_TRUE(gesture::hold_push_to_talk(*app_, c.hold)) << "no capture started";
        // The mode change says that the recording was handed on, so the job is now running. A tap
        // sent earlier could fall into the recording itself and prove nothing about the busy
        // state.
        ASSERT_TRUE(app_->ipc().wait_event("mode-change", from).is_object());
        gesture::tap_push_to_talk();
        ASSERT_TRUE(app_->wait_log("actions=[PlayBusyBeep]", busy))
            << "the press while transcribing was not answered with the busy cue";
        // The first job is waited for after the busy cue, so that the request count includes it
        // and would show a second one caused by the tap.
        ASSERT_TRUE(app_->wait_job_done(jobs));
        break;
      }
      case Gesture::DesktopHold: {
        const std::size_t starts = app_->log_count("capture started");
        Child voice = world()->speech.play();
        ASSERT_TRUE(gesture::desktop_chord(*app_, "press"));
        ASSERT_TRUE(app_->wait_log("capture started", starts)) << "no capture started";
        std::this_thread::sleep_for(c.hold);
        // Each case has a new process, so the whole log may be counted. The process that sent
        // "press" has exited long ago, and its end must not be taken as the release of the chord.
        ASSERT_EQ(app_->log_count("next=Transcribing"), 0u) << "the hold ended before its release";
        ASSERT_TRUE(gesture::desktop_chord(*app_, "release"));
        ASSERT_TRUE(app_->wait_job_done(jobs));
        break;
      }
      case Gesture::DesktopDoubleTap: {
        const std::size_t toggles = app_->log_count("next=Recording(Toggle)");
        ASSERT_TRUE(gesture::desktop_double_tap(*app_));
        ASSERT_TRUE(app_->wait_log("next=Recording(Toggle)", toggles))
            << "the double tap did not go hands-free";
        Child voice = world()->speech.play();
        std::this_thread::sleep_for(1000ms);  // speech in the hands-free recording
        // Two runs make up the tap that ends a hands-free recording. "press" alone would leave the
        // chord down.
        ASSERT_TRUE(gesture::desktop_chord(*app_, "press"));
        ASSERT_TRUE(gesture::desktop_chord(*app_, "release"));
        ASSERT_TRUE(app_->wait_job_done(jobs));
        break;
      }
      case Gesture::DesktopToggle: {
        const std::size_t starts = app_->log_count("capture started");
        ASSERT_TRUE(gesture::desktop_chord(*app_, "toggle"));
        ASSERT_TRUE(app_->wait_log("capture started", starts)) << "no capture started";
        // Exactly one such line in the whole log: the toggle went into the hands-free state
        // directly, and the recording was not restarted during the start-up.
        ASSERT_EQ(app_->log_count("next=Recording(Toggle)"), 1u);
        Child voice = world()->speech.play();
        std::this_thread::sleep_for(1000ms);  // speech in the hands-free recording
        ASSERT_TRUE(gesture::desktop_chord(*app_, "toggle"));
        ASSERT_TRUE(app_->wait_job_done(jobs));
        break;
      }
      case Gesture::CancelInside: {
        const std::size_t from = app_->ipc().events().size();
        const std::size_t cancels = app_->log_count("event=CancelClicked");
        gesture::hands_free_chord();
        // A tick proves that the recording is running. A cancel sent before that might find
        // nothing to cancel, and the case would pass without testing anything.
        ASSERT_TRUE(app_->ipc().wait_event("recording-tick", from).is_object())
            << "the recording never ran";
        const Json answer = app_->ipc().command("cmd_cancel_recording");
        ASSERT_TRUE(answer.is_object() && answer.contains("ok")) << answer.dump();
        EXPECT_TRUE(answer["ok"].is_null()) << answer.dump();
        // The command's answer does not show that the run loop has dealt with the click, so the
        // log line is awaited before the caller checks that nothing remains.
        ASSERT_TRUE(app_->wait_log("event=CancelClicked", cancels));
        break;
      }
    }
  }
};

// Runs one row of the table: it prepares the settings, performs the gesture, then compares typed
// text, requests, history and events with the row. Rows with a failed entry go on to the retry
// from the kept recording.
TEST_P(Hotkey, Dictation) {
  const Case& c = GetParam();
  Prepare prepare;
  prepare.signed_in = c.signed_in;
  prepare.settings.save_to_history = c.save_to_history;
  prepare.settings.hands_free_double_tap = c.double_tap;
  ASSERT_NO_FATAL_FAILURE(start(prepare, c.rules, c.polish_answer));
  // Taken after start(), so that the exact event counts below concern the gesture alone.
  const std::size_t from = app_->ipc().events().size();

  ASSERT_NO_FATAL_FAILURE(perform(c));

  if (c.typed) {
    EXPECT_TRUE(eventually([&] { return target_.text() == *c.typed; }))
        << "typed: \"" << target_.text() << "\"";
  } else {
    // Read once without waiting, which is enough because perform() returns after the run loop has
    // finished with the gesture.
    EXPECT_EQ(target_.text(), "");
  }

  const Json transcribes = requests("/v1/transcribe");
  ASSERT_EQ(transcribes.size(), c.transcribe_requests) << transcribes.dump();
  EXPECT_EQ(requests("/v1/polish").size(), c.polish_sent ? 1u : 0u);
  // The second attempt must use a renewed token, shown by a refresh between the two and by
  // differing headers, and must send the same audio again and not a new or cut one.
  if (c.transcribe_requests == 2) {
    EXPECT_EQ(refreshes_between(transcribes[0]["time"], transcribes[1]["time"]),
              c.refreshes_between_attempts);
    EXPECT_NE(transcribes[0]["headers"].value("authorization", ""),
              transcribes[1]["headers"].value("authorization", ""));
    EXPECT_EQ(file_part_of(form_of(transcribes[0]))->body,
              file_part_of(form_of(transcribes[1]))->body);
  } else if (c.transcribe_requests == 1) {
    // No refresh after a refused attempt other than 401, and never a second attempt.
    EXPECT_EQ(refreshes_between(transcribes[0]["time"], 1e18), 0);
  }

  // The account and the signed-out state have separate history files, so the row's sign-in decides
  // which one is read.
  const Json entries = app_->history(c.signed_in);
  app_->drain_events();
  const std::size_t changes = app_->events_named("history-changed", from).size();
  EXPECT_EQ(app_->events_named("mode-change", from).size(), c.mode_changes);
  switch (c.entry) {
    case Entry::None:
      EXPECT_TRUE(entries.empty()) << entries.dump();
      // Counting the change events as well as the entries finds an entry that was added and
      // removed again, which the file alone would not show.
      EXPECT_EQ(changes, 0u);
      break;
    case Entry::Success:
      ASSERT_EQ(entries.size(), 1u) << entries.dump();
      EXPECT_EQ(entries[0]["text"], c.entry_text);
      EXPECT_TRUE(entries[0]["error"].is_null());
      EXPECT_EQ(changes, 1u);
      break;
    case Entry::Failed:
      ASSERT_EQ(entries.size(), 1u) << entries.dump();
      EXPECT_EQ(entries[0]["error"], c.entry_text);
      EXPECT_EQ(changes, 1u);
      break;
  }

  if (c.gesture == Gesture::DesktopHold || c.gesture == Gesture::DesktopDoubleTap ||
      c.gesture == Gesture::DesktopToggle) {
    // The application was launched without a window, so any window found now was opened by one of
    // the chord runs.
    EXPECT_TRUE(app_->ipc().windows().empty()) << "a chord must not bring up a window";
  }

  if (c.opens_settings) {
    const Json nav = app_->ipc().wait_event("nav-to", from);
    ASSERT_TRUE(nav.is_object()) << "no nav-to event";
    EXPECT_EQ(nav["payload"], "settings");
    EXPECT_TRUE(eventually([&] {
      const auto w = app_->ipc().windows();
      // The main window goes by the name "history", even when it is told to show the settings.
      return std::find(w.begin(), w.end(), "history") != w.end();
    })) << "the main window did not open";
  }

  if (c.retry_succeeds) {
    ASSERT_EQ(entries.size(), 1u);
    const Json id = entries[0]["id"];
    EXPECT_EQ(app_->ipc().ok("cmd_can_retry", {{"id", id}}), true);
    // A new baseline, since the failed dictation has already sent its own history-changed event.
    const std::size_t before_retry = app_->ipc().events().size();
    EXPECT_EQ(app_->ipc().ok("cmd_retry_transcription", {{"id", id}}), kPolished);
    const Json again = requests("/v1/transcribe");
    ASSERT_EQ(again.size(), transcribes.size() + 1) << "the retry sends one request";
    // Request 0 is the one made by the gesture and the last is the retry. Comparing them shows
    // that the kept recording and its prompt were reused.
    const auto first_form = form_of(again[0]);
    const auto retry_form = form_of(again.back());
    EXPECT_EQ(file_part_of(retry_form)->body, file_part_of(first_form)->body)
        << "the retry did not send the kept recording";
    ASSERT_NE(find_part(retry_form, "prompt"), nullptr);
    EXPECT_EQ(find_part(retry_form, "prompt")->body, find_part(first_form, "prompt")->body);
    // The two fallbacks differ on purpose: if the header were missing from both requests, equal
    // fallbacks would compare as equal and hide it.
    EXPECT_EQ(again.back()["headers"].value("x-quorbin-duration-ms", "retry"),
              again[0]["headers"].value("x-quorbin-duration-ms", "first"));
    const Json after = app_->history();
    ASSERT_EQ(after.size(), 1u) << after.dump();
    // The retry rewrites the failed entry in place. The id stays, the error is cleared, and the
    // number of entries does not grow.
    EXPECT_EQ(after[0]["id"], id);
    EXPECT_EQ(after[0]["text"], kPolished);
    EXPECT_TRUE(after[0]["error"].is_null());
    // Once the entry has succeeded it can no longer be retried.
    EXPECT_EQ(app_->ipc().ok("cmd_can_retry", {{"id", id}}), false);
    app_->drain_events();
    EXPECT_EQ(app_->events_named("history-changed", before_retry).size(), 1u);
    EXPECT_EQ(target_.text(), "") << "a retry never types";
  } else if (c.entry == Entry::Failed && c.signed_in) {
    EXPECT_EQ(app_->ipc().ok("cmd_can_retry", {{"id", entries[0]["id"]}}), true);
  }
}

// The row's name becomes part of the test's name, so names must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Road, Hotkey, ::testing::ValuesIn(hotkey_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- page commands outside the hotkey road ----

TEST_F(Road, RetryWithoutKeptAudio_AnswersNoLongerAvailable) {
  ASSERT_NO_FATAL_FAILURE(start(Prepare{}));
  // The history is new and empty, so the id 42 belongs to no entry. Both commands must say so
  // without sending a request.
  EXPECT_EQ(app_->ipc().ok("cmd_can_retry", {{"id", 42}}), false);
  EXPECT_EQ(app_->ipc().err("cmd_retry_transcription", {{"id", 42}}),
            "audio for this transcript is no longer available");
  EXPECT_TRUE(requests("/v1/transcribe").empty());
}

TEST_F(Road, UploadWhileSignedOut_AnswersTheTokenError) {
  Prepare prepare;
  // The wording expected below starts with a small letter, unlike the text of the failed entry
  // that the hotkey leaves when signed out. The upload answers its caller with the error and
  // leaves no entry.
  prepare.signed_in = false;
  ASSERT_NO_FATAL_FAILURE(start(prepare));
  const fs::path file = app_->home().path() / "speech.wav";
  fs::copy_file(world()->speech.file(), file);
  EXPECT_EQ(
      app_->ipc().err("cmd_transcribe_upload", {{"path", file.string()}, {"saveToHistory", true}}),
      "not signed in — open Settings to sign in");
  EXPECT_TRUE(requests("/v1/transcribe").empty());
  EXPECT_TRUE(app_->history(false).empty());
}

// ---- upload ----

enum class UploadKind { SpeechWav, Oversize, Directory, Fifo };

// A row expects either an answer or an error. When `answer` is set the error fields are ignored,
// and when it is empty transcribe_requests is ignored, as a refused file must cause no request at
// all.
struct UploadCase {
  const char* name;
  UploadKind kind;
  std::optional<std::string> answer;    // the transcript, or
  std::string error_prefix;             // the start of the error text
  // Texts that end in the system's own description of the error are compared by their start, while
  // the size limit's message is fixed and compared whole.
  bool exact = false;                   // the error text is the prefix alone
  std::vector<Json> rules = {};         // tried before the default answers
  std::size_t transcribe_requests = 1;  // when answered
};

void PrintTo(const UploadCase& c, std::ostream* os) {
  *os << c.name;
}

class Upload : public Road, public ::testing::WithParamInterface<UploadCase> {};

TEST_P(Upload, TranscribeUpload) {
  const UploadCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(start(Prepare{}, c.rules));
  const fs::path dir = app_->home().path() / "uploads";
  fs::create_directories(dir);
  fs::path path;
  switch (c.kind) {
    case UploadKind::SpeechWav:
      path = dir / "speech.wav";
      fs::copy_file(world()->speech.file(), path);
      break;
    case UploadKind::Oversize:
      path = dir / "long.wav";
      // The file is created first, because resize_file works on an existing one. Growing it then
      // takes hardly any disk space, and the size is 25 * 1024 * 1024 + 1 bytes.
      std::ofstream(path).close();
      fs::resize_file(path, 26'214'401);  // sparse: one byte over the limit
      break;
    case UploadKind::Directory:
      // The name ends in .wav, as does the pipe's below, so a check of the extension alone would
      // let it through. The refusal has to come from the kind of file.
      path = dir / "folder.wav";
      fs::create_directories(path);
      break;
    case UploadKind::Fifo:
      path = dir / "pipe.wav";
      // Opening a pipe for reading normally blocks until someone writes to it, and here nobody
      // does. An application that simply opened it would give no answer, which the check after the
      // command reports.
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      break;
  }
  const std::size_t from = app_->ipc().events().size();
  const Json answer = app_->ipc().command("cmd_transcribe_upload",
                                          {{"path", path.string()}, {"saveToHistory", true}});
  ASSERT_TRUE(answer.is_object()) << "no answer in time";

  const Json transcribes = requests("/v1/transcribe");
  if (c.answer) {
    EXPECT_EQ(answer.value("ok", Json()), *c.answer) << answer.dump();
    ASSERT_EQ(transcribes.size(), c.transcribe_requests) << transcribes.dump();
    if (c.transcribe_requests == 2) {
      // The rejected token was renewed once and the same file sent again with the new one.
      EXPECT_EQ(refreshes_between(transcribes[0]["time"], transcribes[1]["time"]), 1);
      EXPECT_NE(transcribes[0]["headers"].value("authorization", ""),
                transcribes[1]["headers"].value("authorization", ""));
      EXPECT_EQ(file_part_of(form_of(transcribes[0]))->body,
                file_part_of(form_of(transcribes[1]))->body);
    }
    // An upload has no recording time, so the header is left out, and the entry stored below has a
    // duration of 0.
    EXPECT_FALSE(transcribes.back()["headers"].contains("x-quorbin-duration-ms"));
    const auto parts = form_of(transcribes.back());
    const FormPart* file = file_part_of(parts);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->filename.value_or(""), "speech.wav");
    EXPECT_EQ(file->content_type.value_or(""), "audio/wav");
    // The file's bytes must arrive unchanged, without being decoded or converted on the way.
    EXPECT_EQ(file->body, testsupport::read_file(path));
    EXPECT_EQ(find_part(parts, "prompt"), nullptr) << "an empty vocabulary is no prompt";
    const Json entries = app_->history();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["text"], *c.answer);
    EXPECT_EQ(entries[0]["duration_ms"], 0);
    app_->drain_events();
    EXPECT_EQ(app_->events_named("history-changed", from).size(), 1u);
  } else {
    ASSERT_TRUE(answer.contains("err")) << answer.dump();
    const std::string err = answer["err"];
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // text begins with the prefix.
    EXPECT_EQ(err.rfind(c.error_prefix, 0), 0u) << err;
    if (c.exact) {
      EXPECT_EQ(err, c.error_prefix);
    }
    EXPECT_TRUE(transcribes.empty());
    EXPECT_TRUE(app_->history().empty());
  }
  EXPECT_EQ(target_.text(), "") << "an upload never types";
}

// The oversize message says 25.0 MB because 26214401 / 1048576 is just over 25 and is shown with
// one decimal. The row with a rejected token expects two requests, the second carrying the renewed
// token.
INSTANTIATE_TEST_SUITE_P(
    Road, Upload,
    ::testing::Values(
        UploadCase{"SpeechWav_Transcribed", UploadKind::SpeechWav, kPolished, ""},
        UploadCase{"TokenRejectedOnce_TranscribedAfterTheRefresh",
                   UploadKind::SpeechWav,
                   kPolished,
                   "",
                   false,
                   {status_rule("/v1/transcribe", 401, 1)},
                   2},
        UploadCase{"Oversize_Refused", UploadKind::Oversize, std::nullopt,
                   "file is 25.0 MB — Groq's limit is 25 MB. Trim or compress it first.", true},
        UploadCase{"Directory_Refused", UploadKind::Directory, std::nullopt,
                   "couldn't read file: "},
        UploadCase{"Fifo_RefusedWithoutHanging", UploadKind::Fifo, std::nullopt,
                   "couldn't read file: "}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a data folder that refuses writes ----

using testsupport::Fault;
enum class Writer { Hotkey, Upload };
// When the disk takes writes again: after the application has quit and started with the entry
// unsaved, while it still runs, or after it was killed.
enum class Freed { AfterQuit, WhileRunning, AfterCrash };
// Where the refused history is set aside: the state folder, or the runtime folder when the state
// folder is on the refused disk too.
enum class Aside { StateFolder, RuntimeFolder };

// `aside` matters for the rows that kill the application, where the set-aside file is opened by
// name. The rows that quit look in the state folder.
struct DiskCase {
  const char* name;
  Fault fault;
  Writer writer;
  Freed freed;
  Aside aside = Aside::StateFolder;
};

void PrintTo(const DiskCase& c, std::ostream* os) {
  *os << c.name;
}

// The data folder on a small tmpfs of this test's mount namespace, made full or read-only.
class BrokenDataFolder : public Road {
 protected:
  void break_data_folder(Fault fault) {
    std::string why;
    // The mount needs the private namespace from isolate(), and the application has to be running
    // in that namespace to see it. So isolate() comes first, then start(), then this.
    folder_ = testsupport::FaultyFolder::mount(app_->home().data_dir(), 512 * 1024, &why);
    ASSERT_NE(folder_, nullptr) << why;
    ASSERT_TRUE(folder_->refuse(fault));
  }
  void mend_data_folder(Fault fault) { ASSERT_TRUE(folder_->mend(fault)); }
  // The state folder's unsaved files on a second small tmpfs, refused the same way.
  void break_state_folder(const fs::path& dir, Fault fault) {
    std::string why;
    // The folder may not exist before the first refused save, so it is made here, open to its
    // owner alone, and can then be mounted over.
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all);
    state_folder_ = testsupport::FaultyFolder::mount(dir, 512 * 1024, &why);
    ASSERT_NE(state_folder_, nullptr) << why;
    ASSERT_TRUE(state_folder_->refuse(fault));
  }
  void mend_state_folder(Fault fault) {
    // Lets the caller mend without asking which folders were broken: in rows that leave the state
    // folder alone this does nothing.
    if (!state_folder_) return;
    ASSERT_TRUE(state_folder_->mend(fault));
  }

  std::unique_ptr<testsupport::FaultyFolder> folder_;
  std::unique_ptr<testsupport::FaultyFolder> state_folder_;
};

class RefusedWrite : public BrokenDataFolder, public ::testing::WithParamInterface<DiskCase> {
 protected:
  // One dictation of the speech through the case's writer; the text it answered or typed.
  std::string dictate(Writer writer) {
    // Failures come back as a text that does not match: an error answer gives an empty string, and
    // a dictation that typed nothing gives the empty file. The caller's comparison reports both.
    if (writer == Writer::Upload) {
      const fs::path file = app_->home().path() / "speech.wav";
      // copy_file throws when the target exists, so this works once per HOME. The test's last
      // upload therefore uses another file name.
      fs::copy_file(world()->speech.file(), file);
      const Json answer = app_->ipc().command("cmd_transcribe_upload",
                                              {{"path", file.string()}, {"saveToHistory", true}});
      return answer.value("ok", Json("")).get<std::string>();
    }
    const std::size_t jobs = app_->jobs_done();
    {
      Child voice = world()->speech.play();
      EXPECT_TRUE(gesture::hold_push_to_talk(*app_, 2000ms)) << "no capture started";
      voice.wait(10s);
    }
    EXPECT_TRUE(app_->wait_job_done(jobs));
    // The result of the wait is not needed, since the text returned below is compared by the
    // caller and a mismatch prints what was typed.
    eventually([&] { return target_.text() == kPolished; });
    return target_.text();
  }
  fs::path fallback_dir() const {
    return app_->home().path() / ".local/state/com.quorbin.app/unsaved";
  }
  // The history's fallback file in the folder the case expects it in.
  fs::path fallback_file(Aside aside) const {
    // The variable may be unset, which gives a relative path. The rows that read from the runtime
    // folder assert first that it is set.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const fs::path dir = aside == Aside::StateFolder
                             ? fallback_dir()
                             : fs::path(runtime ? runtime : "") / "com.quorbin.app/unsaved";
    // The file's name carries a key made from the path of the history file, so the test can work
    // out the name without searching the folder.
    return dir / ("history-" + paths::unsaved_key(app_->history_path()) + ".json");
  }
};

TEST_P(RefusedWrite, DictationKeptInMemoryShownUnsavedAndOnDiskAfterRestart) {
  const DiskCase& c = GetParam();
  // The retry timer, quick enough for the case that frees the disk while the app runs.
  const fakes::ScopedEnv retry("DICTORA_TEST_HISTORY_RETRY_MS", "300");
  std::string why;
  // A process inherits the mount namespace and the environment when it starts. Both are therefore
  // arranged before start(), and they hold for the later restarts too.
  if (!testsupport::FaultyFolder::isolate(&why)) GTEST_SKIP() << why;
  ASSERT_NO_FATAL_FAILURE(start(Prepare{}));
  // Broken only now, after the application has come up with its settings and session on a working
  // disk. What is refused from here on are the writes of the dictation.
  ASSERT_NO_FATAL_FAILURE(break_data_folder(c.fault));
  if (c.aside == Aside::RuntimeFolder) {
    // Both usual places are about to refuse writes, so the runtime folder is all that is left for
    // the copy, and it must exist.
    ASSERT_NE(std::getenv("XDG_RUNTIME_DIR"), nullptr) << "the desktop names no runtime folder";
    ASSERT_NO_FATAL_FAILURE(break_state_folder(fallback_dir(), c.fault));
  }
  const std::size_t from = app_->ipc().events().size();

  EXPECT_EQ(dictate(c.writer), kPolished) << "the text still reaches the user";

  const std::string reason = reason_of(c.fault);
  const std::string message =
      "Not saved yet: " + reason + " \u2014 it is kept in memory and saved when the disk has room";
  const Json unsaved = app_->ipc().wait_event("history-unsaved", from);
  ASSERT_TRUE(unsaved.is_object()) << "the failed save was never shown";
  EXPECT_EQ(unsaved["payload"], (Json{{"unsaved", 1}, {"reason", reason}, {"message", message}}));
  // The command must give the same three values as the event, so that a page opened after the
  // event can still learn of the unsaved entry.
  const Json status = app_->ipc().ok("cmd_history_save_status");
  EXPECT_EQ(status, (Json{{"unsaved", 1}, {"reason", reason}, {"message", message}}));
  // The token refresh of the dictation rotated the refresh token; the new one was refused too.
  const std::string sign_in = "Cannot save your sign-in: " + app_->home().data_dir().string() +
                              (c.fault == Fault::Full ? " is full" : " is read-only");
  // At least one such line, because each further attempt to write the session may log the refusal
  // again.
  EXPECT_GE(app_->log_count(sign_in), 1u) << "the refused session write was not named";
  const Json listed = app_->ipc().ok("cmd_history_list");
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["text"], kPolished);
  // The entry is listed from memory, marked as unsaved, although the history file could not be
  // written.
  EXPECT_EQ(listed[0].value("unsaved", false), true) << listed.dump();

  if (c.freed == Freed::WhileRunning) {
    // Taken before the disk is mended: the retry timer runs every 300 ms and could save the entry
    // before a later count.
    const std::size_t before = app_->ipc().events().size();
    ASSERT_NO_FATAL_FAILURE(mend_data_folder(c.fault));
    EXPECT_TRUE(app_->ipc().wait_event("history-changed", before).is_object())
        << "the retry never told the pages";
    EXPECT_TRUE(eventually([&] { return app_->history().size() == 1u; }))
        << "the retry never saved the entry";
    EXPECT_EQ(app_->ipc().ok("cmd_history_save_status")["unsaved"], 0);
    // The restart shows that the entry is in the file and not just in the memory of the process
    // that saved it.
    ASSERT_TRUE(app_->restart()) << app_->why();
  } else if (c.freed == Freed::AfterCrash) {
    // The refused save set the entry aside at once: no quit is needed to keep it.
    const fs::path aside = fallback_file(c.aside);
    // Read while the application is still running and before it is killed, so the copy can only
    // have been made by the refused save and not by a quit.
    const std::string copy = testsupport::read_file(aside);
    EXPECT_NE(copy.find(kPolished), std::string::npos) << "no copy in " << aside;
    // The copy holds dictated text, so the mode must be exactly read and write for the owner. The
    // mask leaves other mode bits out of the comparison.
    EXPECT_EQ(fs::status(aside).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(aside.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    ASSERT_TRUE(app_->kill()) << app_->why();
    ASSERT_NO_FATAL_FAILURE(mend_data_folder(c.fault));
    // Both folders take writes again before the start, because the new process has to save the
    // entry in its place and remove the copy.
    ASSERT_NO_FATAL_FAILURE(mend_state_folder(c.fault));
    ASSERT_TRUE(app_->start_again()) << app_->why();
    EXPECT_FALSE(fs::exists(aside)) << "the copy outlived the save that took it";
  } else {
    // Three restarts follow. The first quits with the entry unsaved and leaves a copy, the second
    // starts and quits with the disk still refusing and must keep that copy, and the third finds
    // the mended disk and takes the entry in.
    ASSERT_TRUE(app_->restart()) << app_->why();  // quits with the entry unsaved
    EXPECT_FALSE(fs::is_empty(fallback_dir())) << "the quit kept no copy of the entry";
    // The data folder still refuses writes, so the real history file must be without the entry.
    EXPECT_TRUE(app_->history().empty());
    ASSERT_TRUE(app_->restart()) << app_->why();  // the fallback cannot land yet: it stays
    ASSERT_NO_FATAL_FAILURE(mend_data_folder(c.fault));
    ASSERT_TRUE(app_->restart()) << app_->why();
  }

  const Json entries = app_->history();
  // All three branches meet here: one entry, neither lost nor doubled by the copy and the retry.
  ASSERT_EQ(entries.size(), 1u) << "lost after the restart: " << entries.dump();
  EXPECT_EQ(entries[0]["text"], kPolished);
  EXPECT_TRUE(fs::is_empty(fallback_dir()) || !fs::exists(fallback_dir()));
  const Json again = app_->ipc().ok("cmd_history_list");
  ASSERT_EQ(again.size(), 1u) << again.dump();
  // The key must be absent, not merely false, once the entry is saved.
  EXPECT_FALSE(again[0].contains("unsaved")) << again.dump();

  // Still signed in: session.json holds the refresh token that the service has not spent.
  EXPECT_EQ(app_->ipc().ok("cmd_auth_status"), RoadApp::kEmail);
  const fs::path file = app_->home().path() / "again.wav";
  fs::copy_file(world()->speech.file(), file);
  EXPECT_EQ(
      app_->ipc()
          .command("cmd_transcribe_upload", {{"path", file.string()}, {"saveToHistory", false}})
          .value("ok", Json()),
      kPolished);
}

// Each fault is combined with both writers for a normal quit and for a kill. Freeing the disk
// while running is tried once, and the rows with the runtime folder all end in a kill, since the
// quit branch looks in the state folder.
INSTANTIATE_TEST_SUITE_P(
    Road, RefusedWrite,
    ::testing::Values(
        DiskCase{"FullDisk_Hotkey", Fault::Full, Writer::Hotkey, Freed::AfterQuit},
        DiskCase{"FullDisk_Upload", Fault::Full, Writer::Upload, Freed::AfterQuit},
        DiskCase{"ReadOnly_Hotkey", Fault::ReadOnly, Writer::Hotkey, Freed::AfterQuit},
        DiskCase{"ReadOnly_Upload", Fault::ReadOnly, Writer::Upload, Freed::AfterQuit},
        DiskCase{"FullDisk_FreedWhileRunning_SavedByTheRetry", Fault::Full, Writer::Upload,
                 Freed::WhileRunning},
        DiskCase{"FullDisk_Hotkey_KilledWithoutQuit", Fault::Full, Writer::Hotkey,
                 Freed::AfterCrash},
        DiskCase{"FullDisk_Upload_KilledWithoutQuit", Fault::Full, Writer::Upload,
                 Freed::AfterCrash},
        DiskCase{"ReadOnly_Hotkey_KilledWithoutQuit", Fault::ReadOnly, Writer::Hotkey,
                 Freed::AfterCrash},
        DiskCase{"ReadOnly_Upload_KilledWithoutQuit", Fault::ReadOnly, Writer::Upload,
                 Freed::AfterCrash},
        DiskCase{"FullDisk_StateFolderFullToo_KilledWithoutQuit_RuntimeFolderKeptIt", Fault::Full,
                 Writer::Upload, Freed::AfterCrash, Aside::RuntimeFolder},
        DiskCase{"ReadOnly_StateFolderReadOnlyToo_KilledWithoutQuit_RuntimeFolderKeptIt",
                 Fault::ReadOnly, Writer::Hotkey, Freed::AfterCrash, Aside::RuntimeFolder}),
    [](const auto& info) { return std::string(info.param.name); });

// A settings change that cannot be written answers the page with the system's words and claims
// nothing: the change is not there after the restart, the one made once the disk is mended is.
class RefusedWriteSettings : public BrokenDataFolder,
                             public ::testing::WithParamInterface<Fault> {};

TEST_P(RefusedWriteSettings, ChangeRefusedInLinuxWordsAndAbsentAfterRestart) {
  const Fault fault = GetParam();
  std::string why;
  if (!testsupport::FaultyFolder::isolate(&why)) GTEST_SKIP() << why;
  ASSERT_NO_FATAL_FAILURE(start(Prepare{}));
  const Json before = app_->ipc().ok("cmd_get_settings");
  // The opposite of the current value is sent, so the change is a real one whatever the default
  // is.
  const bool flipped = !before.value("save_to_history", true);
  ASSERT_NO_FATAL_FAILURE(break_data_folder(fault));

  const std::string err =
      app_->ipc().err("cmd_update_settings", {{"changes", {{"save_to_history", flipped}}}});
  EXPECT_EQ(err, reason_of(fault)) << "the page is told why, in the system's words";
  // The value in force is read back from the running application: a refused write must leave the
  // old setting in memory too.
  EXPECT_EQ(app_->ipc().ok("cmd_get_settings")["save_to_history"], !flipped)
      << "the refused change is in force";

  ASSERT_NO_FATAL_FAILURE(mend_data_folder(fault));
  ASSERT_TRUE(app_->restart()) << app_->why();
  EXPECT_EQ(app_->ipc().ok("cmd_get_settings")["save_to_history"], !flipped);
  // The same change is made again on the mended disk. The fallback is the old value, so an answer
  // without the key fails the comparison.
  EXPECT_EQ(app_->ipc()
                .ok("cmd_update_settings", {{"changes", {{"save_to_history", flipped}}}})
                .value("save_to_history", !flipped),
            flipped);
  ASSERT_TRUE(app_->restart()) << app_->why();
  EXPECT_EQ(app_->ipc().ok("cmd_get_settings")["save_to_history"], flipped)
      << "the change answered as saved is missing after the restart";
}

INSTANTIATE_TEST_SUITE_P(Road, RefusedWriteSettings,
                         ::testing::Values(Fault::Full, Fault::ReadOnly),
                         [](const auto& info) { return testsupport::case_name(info.param); });

// A settings change and a meeting's save during a hotkey dictation, all on a full disk: none is
// claimed saved, and after a quit and a start on the mended disk what was kept (the dictation,
// the meeting) is there and the refused change is not in force.
TEST_F(BrokenDataFolder, FullDisk_SettingsAndAMeetingDuringADictation_NothingReportedSavedIsLost) {
  std::string why;
  if (!testsupport::FaultyFolder::isolate(&why)) GTEST_SKIP() << why;
  // The variable sets the meeting's chunk length to 1000 ms for this run, short enough for
  // segments to arise during a brief dictation.
  ASSERT_NO_FATAL_FAILURE(start(Prepare{.env = {{"DICTORA_TEST_MEETING_CHUNK_MS", "1000"}}}));
  // Remembered before anything is refused, to be compared after the last restart.
  const std::string vocabulary = app_->ipc().ok("cmd_get_settings")["vocabulary"];
  ASSERT_NO_FATAL_FAILURE(break_data_folder(Fault::Full));
  const std::string reason = reason_of(Fault::Full);
  const std::size_t from = app_->ipc().events().size();
  // Drains on every poll and looks at all statuses since `from`, so a status that has already been
  // replaced by the next one still counts as seen.
  const auto status_seen = [&](const std::string& wanted) {
    return eventually(
        [&] {
          app_->drain_events();
          for (const auto& e : app_->events_named("meeting-status", from)) {
            if (e["payload"] == wanted) return true;
          }
          return false;
        },
        60s);
  };
  ASSERT_TRUE(app_->ipc().ok("cmd_start_meeting").is_null());
  ASSERT_TRUE(status_seen("recording")) << "the meeting did not record";

  // The change is sent on a connection of its own while the chord is held.
  const std::size_t captures = app_->log_count("capture started");
  std::string refused;
  // A client of its own is used because the main thread is busy with the fixture's connection.
  // `refused` is declared before the thread, so it still exists when the thread is joined on an
  // early return.
  std::jthread change([&] {
    if (!app_->wait_log("capture started", captures)) return;
    auto ipc = testsupport::IpcClient::connect(app_->home().socket_path());
    if (ipc) refused = ipc->err("cmd_update_settings", {{"changes", {{"vocabulary", "Vilnius"}}}});
  });
  const std::size_t jobs = app_->jobs_done();
  {
    Child voice = world()->speech.play();
    EXPECT_TRUE(gesture::hold_push_to_talk(*app_, 2000ms)) << "no capture started";
    voice.wait(10s);
  }
  EXPECT_TRUE(app_->wait_job_done(jobs));
  EXPECT_TRUE(eventually([&] { return target_.text() == kPolished; })) << "the text still types";
  // Joined before `refused` is read, since the thread writes it without a lock. If the thread
  // could not connect, the string is still empty and the comparison fails.
  change.join();
  EXPECT_EQ(refused, reason) << "the settings change was claimed saved";
  EXPECT_TRUE(app_->ipc().wait_event("history-unsaved", from).is_object());

  ASSERT_TRUE(app_->ipc().ok("cmd_stop_meeting").is_null());
  const std::string kept =
      "Not saved: " + reason + " \u2014 the meeting is kept in memory and saved with the next one";
  EXPECT_TRUE(status_seen(kept)) << "the refused meeting save was not shown";
  // "stopped" is awaited first. Checking for a missing meeting-done event earlier could pass just
  // because it had not been sent yet.
  ASSERT_TRUE(status_seen("stopped"));
  EXPECT_TRUE(app_->events_named("meeting-done", from).empty()) << "shown saved";
  const Json listed = app_->ipc().ok("cmd_list_meetings");
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  // The id is kept to show later that the same meeting came back and not a new one.
  const std::string meeting = listed[0]["id"];

  // The application quits while the disk is still full, so it must set the unsaved data aside. The
  // disk is mended after that, and the second restart has to bring the data in.
  ASSERT_TRUE(app_->restart()) << app_->why();  // quits with all three unsaved
  ASSERT_NO_FATAL_FAILURE(mend_data_folder(Fault::Full));
  ASSERT_TRUE(app_->restart()) << app_->why();

  const Json entries = app_->history();
  ASSERT_EQ(entries.size(), 1u) << "the dictation is lost: " << entries.dump();
  EXPECT_EQ(entries[0]["text"], kPolished);
  const Json meetings = app_->ipc().ok("cmd_list_meetings");
  ASSERT_EQ(meetings.size(), 1u) << "the meeting is lost: " << meetings.dump();
  EXPECT_EQ(meetings[0]["id"], meeting);
  // A meeting with its id but no segments would mean that only its frame survived, so the content
  // is checked too.
  EXPECT_FALSE(app_->ipc().ok("cmd_get_meeting", {{"id", meeting}})["segments"].empty());
  // Something kept for later must not include the refused setting: the page was told it failed, so
  // it may not come into force after the restart.
  EXPECT_EQ(app_->ipc().ok("cmd_get_settings")["vocabulary"], vocabulary)
      << "a change answered as refused is in force";
}

}  // namespace
