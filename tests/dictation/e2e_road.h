// The pieces of the end-to-end dictation tests: the typing target, chord gestures and speech on
// the private desktop, the application in a prepared HOME against the fake services, and readers
// for what the fake backend received (multipart forms, WAV files).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_services.h"
#include "settings/settings.h"
#include "support/app_harness.h"

namespace e2e {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Runs a command line through the shell; its standard output without the trailing line feed.
std::string sh(const std::string& command);

// A child process, ended (SIGTERM, then waited for) by its PID when dropped.
class Child {
 public:
  Child() = default;
  explicit Child(const std::vector<std::string>& argv);
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  ~Child();
  pid_t pid() const { return pid_; }
  bool wait(std::chrono::milliseconds limit);  // true when it ended by itself in time
  void stop();

 private:
  pid_t pid_ = -1;
};

// A client window holding the keyboard focus, and the file where it records what it received.
// By default the small X client (tests/harness/x_client.c), which records the text of every key
// press made without Control, Alt or Super.
class TypingTarget {
 public:
  // Starts the client and gives it the focus; false when it never got it.
  bool open(const std::filesystem::path& dir, const std::string& name);
  // Starts `argv`, whose window is titled `name` and which writes what it received to `output`,
  // and gives it the focus.
  bool open_client(const std::vector<std::string>& argv, const std::string& name,
                   const std::filesystem::path& output);
  std::string text() const;
  bool focused() const;

 private:
  std::filesystem::path output_;
  Child proc_;
  std::string id_;
};

class RoadApp;

// Key gestures of the default chords, sent with xdotool (XTEST) to the focused window. A hold is
// timed from the application's own log line of the capture's start, so that a busy machine
// cannot shorten the recording it makes; a gesture that must be quick is one xdotool run.
namespace gesture {
void press_push_to_talk();    // Ctrl+Win down
void release_push_to_talk();  // Win up, then Ctrl
// Ctrl+Win down, and up once `recorded` has passed since the application logged the start of
// its capture; false (the keys released all the same) when no capture started.
bool hold_push_to_talk(const RoadApp& app, std::chrono::milliseconds recorded);
void quick_press_push_to_talk(std::chrono::milliseconds hold);  // down, wait, up: one run
void tap_push_to_talk();                                        // down and straight up
void double_tap_push_to_talk();                                 // two taps in quick succession
void hands_free_chord();                                        // Ctrl+Win+Space down and up
// `dictora --chord <chord>` in the application's HOME, as a desktop's key binding runs it; true
// when it exited 0 (the running instance took the chord).
bool desktop_chord(const testsupport::TempHome& home, const std::string& chord);
bool desktop_chord(const RoadApp& app, const std::string& chord);
// Two taps of the push-to-talk chord by four such runs in a row.
bool desktop_double_tap(const RoadApp& app);
}  // namespace gesture

// Speech made once with espeak-ng, played into the virtual microphone's feed (sink mic_feed).
class Speech {
 public:
  // Writes the WAV file; false when espeak-ng failed.
  bool make(const std::filesystem::path& file, const std::string& words);
  const std::filesystem::path& file() const { return file_; }
  // Starts playing; the playback ends by itself (or when the returned child is dropped).
  Child play() const;

 private:
  std::filesystem::path file_;
};

// What a dictation-road suite shares across its cases: the fake services, a scratch folder and
// one phrase spoken into a WAV file. `skip` says why the suite cannot run (a tool missing, no
// speech made).
struct World {
  std::unique_ptr<fakes::FakeServices> fakes;
  std::unique_ptr<fakes::TempDir> scratch;
  Speech speech;
  std::string skip;
};

// Registers a global test environment that builds the world before the first case (the tools
// looked up on PATH, `phrase` spoken) and drops it after the last. The pointer stays valid for
// the whole run; the world it points at is filled only while the cases run.
World* const* register_world(std::vector<std::string> tools, std::string phrase);

// One part of a multipart/form-data body.
struct FormPart {
  std::string name;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
  std::string body;
};
// The parts of a body, in order; empty when the content type has no boundary or the body
// does not parse.
std::vector<FormPart> parse_multipart(const std::string& content_type, const std::string& body);
const FormPart* find_part(const std::vector<FormPart>& parts, const std::string& name);

// A canonical PCM WAV file.
struct Wav {
  std::uint16_t format = 0;
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint32_t byte_rate = 0;
  std::uint16_t block_align = 0;
  std::uint16_t bits = 0;
  std::vector<std::int16_t> samples;
};
// Reads RIFF/WAVE with one fmt and one data chunk whose sizes agree with the file; an error text.
std::optional<Wav> parse_wav(const std::string& bytes, std::string* why);
double rms(const std::vector<std::int16_t>& samples);
int peak(const std::vector<std::int16_t>& samples);

// The exact body bytes of a recorded request.
std::string body_bytes(const Json& request);

// What a case prepares before the application starts.
struct Prepare {
  bool signed_in = true;
  settings::Settings settings = defaults();
  // The application's environment beyond the test's own: set (value) or unset (nullopt).
  std::map<std::string, std::optional<std::string>> env{};
  static settings::Settings defaults();
};

// The application in a fresh HOME with a session of `kEmail` (issued by the fake auth service),
// settings.json and the first-run marker, launched as by the login item (so no window opens),
// its key tap installed and its test socket connected.
class RoadApp {
 public:
  static constexpr const char* kEmail = "dana@example.com";

  RoadApp(const fakes::FakeServices& fakes, const Prepare& prepare);
  bool ready() const { return ready_; }
  // Quits through the tray's Quit and starts the application again in the same HOME; ready()
  // tells whether it came back. The old run's standard error stays in `previous_stderr()`.
  bool restart();
  // Ends the application with SIGKILL, as a crash would: no quit, nothing of its own runs.
  bool kill();
  // Starts the application again in the same HOME after kill(); ready() tells whether it came up.
  bool start_again();
  const std::string& previous_stderr() const { return previous_stderr_; }
  const std::string& why() const { return why_; }

  testsupport::IpcClient& ipc() { return *ipc_; }
  testsupport::AppProcess& process() { return *process_; }
  const testsupport::TempHome& home() const { return home_; }
  std::filesystem::path settings_path() const;
  // The history file of the signed-in account, or of the signed-out directory.
  std::filesystem::path history_path(bool signed_in = true) const;
  // The entries of a history file (empty when it is missing).
  Json history(bool signed_in = true) const;

  // Occurrences of `text` in the application's standard error so far.
  std::size_t log_count(const std::string& text) const;
  // Waits until `text` occurs more than `before` times.
  bool wait_log(const std::string& text, std::size_t before,
                std::chrono::milliseconds limit = testsupport::kPatience) const;
  // Waits for the job's report to reach the run loop after `before` reports.
  bool wait_job_done(std::size_t before) const;
  std::size_t jobs_done() const;

  // Reads every event sent so far (a round trip through the socket).
  void drain_events();
  // Events named `name` among those received after `from`.
  std::vector<Json> events_named(const std::string& name, std::size_t from) const;

 private:
  void launch();
  testsupport::TempHome home_;
  std::map<std::string, std::optional<std::string>> env_;  // the Prepare's, for every launch
  std::string previous_stderr_;
  std::unique_ptr<testsupport::AppProcess> process_;
  std::unique_ptr<testsupport::IpcClient> ipc_;
  bool ready_ = false;
  std::string why_;
};

// Rules of the fake backend that answer the dictation road.
Json transcribe_rule(const std::string& text);
Json polish_rule(const std::string& content);
Json status_rule(const std::string& path, int status, int times, Json headers = Json::object(),
                 Json body = Json::object());

}  // namespace e2e
