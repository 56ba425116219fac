// Meeting recordings through the real binary on a private headless desktop: espeak-ng speech
// played into mic_feed (the microphone) and into the default sink (the system audio), the fake
// backend's /v1/transcribe, /v1/diarize and /v1/notes, a signed-in account, and the test build's
// short chunk. Each case checks the events in order, the requests the fake received and the
// files on disk.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "account/folders.h"
#include "fakes/fake_services.h"
#include "support/app_harness.h"
#include "support/faulty_folder.h"
#include "support/speech.h"

namespace {

using namespace testsupport;
namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kEmail = "ada@example.org";
constexpr const char* kPassword = "correct horse";
constexpr const char* kChunkMs = "2000";
constexpr auto kMeetingPatience = 60s;

// A sound server of its own whose only device is a pipe source: a microphone fed from a FIFO,
// and no output device, so no monitor for the system audio.
class PipeSoundServer {
 public:
  PipeSoundServer() {
    fs::create_directories(dir_.path() / "run");
    fs::permissions(dir_.path() / "run", fs::perms::owner_all);
    const fs::path config = dir_.path() / "pipe.pa";
    std::ofstream(config) << "load-module module-native-protocol-unix auth-anonymous=1 socket="
                          << socket().string() << "\n"
                          << "load-module module-pipe-source source_name=pipe_mic file="
                          << fifo().string() << " format=s16le rate=22050 channels=1\n"
                          << "set-default-source pipe_mic\n";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string_view v(*e);
      // Off the session bus: the desktop's own server holds the sound server's name there.
      if (!v.starts_with("HOME=") && !v.starts_with("XDG_RUNTIME_DIR=") &&
          !v.starts_with("DBUS_SESSION_BUS_ADDRESS=")) {
        env.emplace_back(v);
      }
    }
    env.push_back("HOME=" + dir_.path().string());
    env.push_back("XDG_RUNTIME_DIR=" + (dir_.path() / "run").string());
    std::vector<std::string> args = {"pulseaudio",
                                     "-n",
                                     "-F",
                                     config.string(),
                                     "--daemonize=no",
                                     "--exit-idle-time=-1",
                                     "--disable-shm=yes",
                                     "--use-pid-file=no",
                                     "--system=no",
                                     "--log-target=file:" + (dir_.path() / "pulse.log").string()};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (::posix_spawnp(&pid_, "pulseaudio", nullptr, nullptr, argv.data(), envp.data()) != 0) {
      pid_ = -1;
      return;
    }
    const std::string probe = "PULSE_SERVER=" + server() + " pactl info >/dev/null 2>&1";
    up_ = eventually([&] { return std::system(probe.c_str()) == 0; });
  }
  ~PipeSoundServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  PipeSoundServer(const PipeSoundServer&) = delete;
  PipeSoundServer& operator=(const PipeSoundServer&) = delete;

  bool up() const { return up_; }
  std::string server() const { return "unix:" + socket().string(); }
  // Speaks the samples of a 22,050 Hz mono WAV file into the microphone.
  bool speak(const fs::path& wav) const {
    const std::string all = read_file(wav);
    if (all.size() <= 44) return false;
    const int fd = ::open(fifo().c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::size_t done = 44;
    while (done < all.size()) {
      const ssize_t n = ::write(fd, all.data() + done, all.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return done == all.size();
  }

 private:
  fs::path socket() const { return dir_.path() / "native"; }
  fs::path fifo() const { return dir_.path() / "mic.fifo"; }

  support::TempDir dir_;
  pid_t pid_ = -1;
  bool up_ = false;
};

class Recorder : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(speech_.made());
    fakes_.add_user(kEmail, kPassword);
    transcribe_as("Numbers look good.");
  }

  void launch(std::map<std::string, std::optional<std::string>> env = {}) {
    env.emplace("DICTORA_TEST_MEETING_CHUNK_MS", kChunkMs);
    Launch launch;
    launch.env = std::move(env);
    app_ = std::make_unique<AppProcess>(home_, launch);
    ASSERT_TRUE(app_->wait_socket()) << app_->stderr_text();
    ipc_ = IpcClient::connect(home_.socket_path());
    ASSERT_TRUE(ipc_);
  }
  void sign_in() {
    ASSERT_EQ(ipc_->ok("cmd_login", {{"email", kEmail}, {"password", kPassword}}), kEmail);
  }
  void transcribe_as(const std::string& text) {
    fakes_.add_rule(
        {{"path", "/v1/transcribe"}, {"require_bearer", true}, {"body", {{"text", text}}}});
  }

  fs::path meetings_dir() const {
    return home_.data_dir() / "accounts" / account::folders::account_key(kEmail) / "meetings";
  }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(meetings_dir(), ec)) {
      out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // The events of one recording from `from` on, until its "stopped" status.
  std::vector<Json> until_stopped(std::size_t from) {
    std::vector<Json> out;
    for (std::size_t at = from;;) {
      Json e = ipc_->wait_event("meeting-status", at, kMeetingPatience);
      if (e.is_null()) {
        ADD_FAILURE() << "no \"stopped\" status";
        break;
      }
      const auto& all = ipc_->events();
      const auto index = static_cast<std::size_t>(
          std::find(all.begin() + static_cast<long>(at), all.end(), e) - all.begin());
      at = index + 1;
      if (e["payload"] == "stopped") {
        for (std::size_t i = from; i < at; ++i) {
          const std::string name = all[i]["event"];
          if (name.starts_with("meeting-")) out.push_back(all[i]);
        }
        break;
      }
    }
    return out;
  }
  static std::vector<std::string> statuses(const std::vector<Json>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) {
      if (e["event"] == "meeting-status") out.push_back(e["payload"]);
    }
    return out;
  }
  static Json last(const std::vector<Json>& events, const std::string& name) {
    Json found;
    for (const auto& e : events) {
      if (e["event"] == name) found = e["payload"];
    }
    return found;
  }
  json transcribe_requests() { return fakes_.requests("backend", "/v1/transcribe"); }
  // The raw system-audio files in the meetings folder.
  std::vector<fs::path> raw_files() const {
    std::vector<fs::path> out;
    for (const auto& name : files()) {
      if (name.ends_with(".others.pcm")) out.push_back(meetings_dir() / name);
    }
    return out;
  }
  // Waits until a line of the application's log holds `text`.
  bool logged(const std::string& text) const {
    return eventually([&] {
      const auto all = log_lines(home_);
      return std::any_of(all.begin(), all.end(),
                         [&](const std::string& l) { return l.find(text) != std::string::npos; });
    });
  }
  // Waits for a "meeting-transcript" after `from` that holds a segment of `speaker`.
  bool wait_transcript_of(const std::string& speaker, std::size_t from) {
    return eventually(
        [&] {
          for (std::size_t i = from; i < ipc_->events().size(); ++i) {
            const Json& e = ipc_->events()[i];
            if (e["event"] != "meeting-transcript") continue;
            for (const auto& s : Json::parse(e["payload"].get<std::string>())) {
              if (s["speaker"] == speaker) return true;
            }
          }
          // Nothing new yet: let more events arrive.
          ipc_->wait_event("meeting-transcript", ipc_->events().size(), 100ms);
          return false;
        },
        kMeetingPatience);
  }

  // Starts a recording, lets both sides speak, waits one more chunk and stops.
  std::vector<Json> record_speech(const Json& args, bool mic, bool system) {
    const std::size_t from = ipc_->events().size();
    EXPECT_TRUE(ipc_->ok("cmd_start_meeting", args).is_null());
    EXPECT_FALSE(ipc_->wait_event("meeting-status", from).is_null());
    std::vector<std::thread> players;
    if (mic) players.push_back(speech_.play("mic_feed"));
    if (system) players.push_back(speech_.play(""));
    for (auto& p : players) p.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(kChunkMs)));
    EXPECT_TRUE(ipc_->ok("cmd_stop_meeting").is_null());
    EXPECT_EQ(ipc_->ok("cmd_meeting_active"), false);
    return until_stopped(from);
  }

  static inline support::TempDir speech_dir_;
  static inline Speech speech_{speech_dir_.path(),
                               "The quarterly numbers look good and we ship on Friday."};
  fakes::FakeServices fakes_;
  TempHome home_;
  std::unique_ptr<AppProcess> app_;
  std::unique_ptr<IpcClient> ipc_;
};

TEST_F(Recorder, BothChannels_OneRequestPerSpeakingChannelPerChunk) {
  launch();
  sign_in();
  for (const std::string language : {"auto", "lt"}) {
    SCOPED_TRACE(language);
    fakes_.clear_requests();
    const auto events = record_speech({{"language", language}}, true, true);
    const auto lines = statuses(events);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "recording");
    EXPECT_EQ(lines.back(), "stopped");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "notes"), lines.end());
    const Json done = last(events, "meeting-done");
    ASSERT_TRUE(done.is_string());
    const std::string id = done;
    ASSERT_FALSE(id.empty());

    const Json meeting = Json::parse(read_file(meetings_dir() / (id + ".json")));
    EXPECT_EQ(meeting["language"], language);
    std::set<std::string> speakers;
    std::map<std::uint64_t, std::vector<std::string>> per_chunk;
    for (const auto& s : meeting["segments"]) {
      speakers.insert(s["speaker"].get<std::string>());
      per_chunk[s["t_ms"].get<std::uint64_t>()].push_back(s["speaker"]);
      EXPECT_EQ(s["text"], "Numbers look good.");
    }
    EXPECT_EQ(speakers, (std::set<std::string>{"you", "others"}));
    for (const auto& [t, labels] : per_chunk) {
      EXPECT_LE(std::count(labels.begin(), labels.end(), "you"), 1) << t;
      EXPECT_LE(std::count(labels.begin(), labels.end(), "others"), 1) << t;
    }
    EXPECT_EQ(meeting["notes"]["title"], "Meeting notes");
    EXPECT_TRUE(meeting["notes_error"].is_null());
    // Only speaking channels cost a request; each became one segment.
    const json requests = transcribe_requests();
    EXPECT_EQ(requests.size(), meeting["segments"].size());
    for (const auto& r : requests) {
      const std::string body = r["body"];
      EXPECT_EQ(body.find("name=\"language\"") != std::string::npos, language == "lt");
      if (language == "lt") {
        EXPECT_NE(body.find("\r\n\r\nlt\r\n"), std::string::npos);
      }
      EXPECT_NE(body.find("filename=\"audio.wav\""), std::string::npos);
    }
    // The live transcript went out whole after each chunk.
    const Json transcript = last(events, "meeting-transcript");
    ASSERT_TRUE(transcript.is_string());
    EXPECT_EQ(Json::parse(transcript.get<std::string>()), meeting["segments"]);
    // The raw system audio was diarized (or too short) and is gone either way.
    EXPECT_FALSE(fs::exists(meetings_dir() / (id + ".others.pcm")));
    // The folder that held it, made by the recording, is the user's alone.
    EXPECT_EQ(static_cast<unsigned>(fs::status(meetings_dir()).permissions() & fs::perms::all),
              0700u);
  }
}

TEST_F(Recorder, StopRightAfterStart_SilenceSavesNothing) {
  launch();
  sign_in();
  const std::size_t from = ipc_->events().size();
  EXPECT_TRUE(ipc_->ok("cmd_start_meeting").is_null());
  EXPECT_EQ(ipc_->ok("cmd_meeting_active"), true);
  EXPECT_TRUE(ipc_->ok("cmd_stop_meeting").is_null());
  EXPECT_TRUE(ipc_->ok("cmd_stop_meeting").is_null());  // nothing to stop: no error
  const auto events = until_stopped(from);
  EXPECT_EQ(statuses(events), (std::vector<std::string>{"recording", "stopped"}));
  EXPECT_EQ(last(events, "meeting-done"), "");
  EXPECT_TRUE(files().empty());
  EXPECT_TRUE(transcribe_requests().empty());
  EXPECT_TRUE(fakes_.requests("backend", "/v1/notes").empty());
}

TEST_F(Recorder, NoMicrophone_ErrorThenStoppedAndANewStartIsAccepted) {
  launch({{"PULSE_SERVER", "unix:/nonexistent/pulse/native"}});
  sign_in();
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::size_t from = ipc_->events().size();
    EXPECT_TRUE(ipc_->ok("cmd_start_meeting").is_null()) << attempt;
    const auto lines = statuses(until_stopped(from));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("Error: microphone: ")) << lines[0];
    EXPECT_EQ(lines[1], "stopped");
    EXPECT_EQ(ipc_->ok("cmd_meeting_active"), false);
  }
  EXPECT_TRUE(files().empty());
}

TEST_F(Recorder, SecondStartRefused_StartWhileFinishingAccepted_TwoFilesInOneSecond) {
  launch();
  sign_in();
  // Notes take a while: the first recording is still finishing when the second starts.
  fakes_.add_rule({{"path", "/v1/notes"}, {"delay_ms", 1500}, {"simulate", true}, {"times", 1}});
  const std::size_t from = ipc_->events().size();
  EXPECT_TRUE(ipc_->ok("cmd_start_meeting").is_null());
  EXPECT_EQ(ipc_->err("cmd_start_meeting"), "a meeting is already recording");
  ipc_->wait_event("meeting-status", from);
  speech_.play("mic_feed").join();
  EXPECT_TRUE(ipc_->ok("cmd_stop_meeting").is_null());
  EXPECT_TRUE(ipc_->ok("cmd_start_meeting").is_null());  // the first one is still finishing
  EXPECT_EQ(ipc_->ok("cmd_meeting_active"), true);
  speech_.play("mic_feed").join();
  EXPECT_TRUE(ipc_->ok("cmd_stop_meeting").is_null());
  std::vector<std::string> done;
  for (std::size_t at = from; done.size() < 2;) {
    Json e = ipc_->wait_event("meeting-done", at, kMeetingPatience);
    ASSERT_FALSE(e.is_null());
    done.push_back(e["payload"]);
    at = static_cast<std::size_t>(std::find(ipc_->events().begin(), ipc_->events().end(), e) -
                                  ipc_->events().begin()) +
         1;
  }
  EXPECT_NE(done[0], done[1]);
  for (const auto& id : done) {
    EXPECT_TRUE(fs::exists(meetings_dir() / (id + ".json"))) << id;
  }
}

TEST_F(Recorder, NotesFailure_SavedWithTheError) {
  launch();
  sign_in();
  fakes_.add_rule({{"path", "/v1/notes"}, {"status", 500}, {"body", "model overloaded"}});
  const auto events = record_speech(Json::object(), true, false);
  const Json done = last(events, "meeting-done");
  ASSERT_TRUE(done.is_string() && !done.get<std::string>().empty());
  const Json meeting = Json::parse(read_file(meetings_dir() / (done.get<std::string>() + ".json")));
  EXPECT_TRUE(meeting["notes"].is_null());
  EXPECT_EQ(meeting["notes_error"], "notes API 500 Internal Server Error: model overloaded");
}

using testsupport::Fault;

// Signed in, with the data folder on a small filesystem of its own that refuses writes as the
// case's fault says.
class RefusedMeetingSave : public Recorder, public ::testing::WithParamInterface<Fault> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Recorder::SetUp());
    std::string why;
    if (!testsupport::FaultyFolder::isolate(&why)) GTEST_SKIP() << why;
    launch();
    sign_in();
    fs::create_directories(meetings_dir());
    folder = testsupport::FaultyFolder::mount(home_.data_dir(), 512 * 1024, &why);
    ASSERT_NE(folder, nullptr) << why;
    ASSERT_TRUE(folder->refuse(fault));
  }

  // What the user is told of a meeting the folder refused.
  std::string notice() const {
    return "Not saved: " + testsupport::reason_of(fault) +
           " \u2014 the meeting is kept in memory and saved with the next one";
  }
  fs::path file_of(const std::string& id) const { return meetings_dir() / (id + ".json"); }

  // Records a meeting the folder refuses; its id, from the list that shows it kept.
  std::string record_refused() {
    const Json before = ipc_->ok("cmd_list_meetings");
    const auto refused = record_speech(Json::object(), true, false);
    EXPECT_TRUE(last(refused, "meeting-done").is_null()) << "an unsaved meeting shown as done";
    const Json kept = ipc_->ok("cmd_list_meetings");
    EXPECT_EQ(kept.size(), before.size() + 1) << "the kept meeting is not listed: " << kept.dump();
    for (const Json& row : kept) {
      if (std::find(before.begin(), before.end(), row) == before.end()) return row["id"];
    }
    return {};
  }
  // Records a meeting while the folder takes it, then makes the folder refuse; its id. Its notes
  // fail, so that the notes written again show in the list too.
  std::string record_stored() {
    if (!folder->mend(fault)) {
      ADD_FAILURE() << "the folder cannot be mended";
      return {};
    }
    fakes_.add_rule(
        {{"path", "/v1/notes"}, {"status", 500}, {"body", "model overloaded"}, {"times", 1}});
    const Json done = last(record_speech(Json::object(), true, false), "meeting-done");
    EXPECT_TRUE(done.is_string() && fs::exists(file_of(done))) << done.dump();
    EXPECT_TRUE(folder->refuse(fault));
    return done.is_string() ? done.get<std::string>() : std::string();
  }

  // Every change the meeting page makes to a meeting, and where the meeting shows it. The notes
  // are written from the transcript as named by then.
  struct Edit {
    const char* name;
    const char* command;
    Json args;  // besides the id
    const char* pointer;
    Json shown;
  };
  static inline const std::vector<Edit> kEdits = {
      {"a speaker named",
       "cmd_meeting_rename_speaker",
       {{"speaker", "you"}, {"name", " Ada "}},
       "/speaker_names/you",
       "Ada"},
      {"another speaker named",
       "cmd_meeting_rename_speaker",
       {{"speaker", "others"}, {"name", "Bea"}},
       "/speaker_names/others",
       "Bea"},
      {"the notes written again", "cmd_regenerate_notes", Json::object(), "/notes/tldr",
       "Ada: Numbers look good."},
  };

  // Makes each edit while the folder refuses: it answers the meeting with the edit and the
  // notice, and the meeting opens with it; a stored file stays as it was.
  void edit_refused(const std::string& id) {
    const std::string before = read_file(file_of(id));
    for (const Edit& edit : kEdits) {
      SCOPED_TRACE(edit.name);
      Json args = edit.args;
      args["id"] = id;
      const Json answer = ipc_->ok(edit.command, args);
      EXPECT_EQ(answer.value(Json::json_pointer(edit.pointer), Json()), edit.shown)
          << answer.dump();
      EXPECT_EQ(answer.value("not_saved", Json()), notice());
      const Json opened = ipc_->ok("cmd_get_meeting", {{"id", id}});
      EXPECT_EQ(opened.value(Json::json_pointer(edit.pointer), Json()), edit.shown);
      EXPECT_EQ(opened.value("not_saved", Json()), notice());
    }
    EXPECT_EQ(read_file(file_of(id)), before) << "the refused folder's file changed";
  }
  static void expect_every_edit(const Json& meeting) {
    for (const Edit& edit : kEdits) {
      EXPECT_EQ(meeting.value(Json::json_pointer(edit.pointer), Json()), edit.shown)
          << edit.name << ": " << meeting.dump();
    }
  }
  // Once the folder takes writes again, one more edit lands, and with it every edit before it:
  // the meeting as saved.
  Json mend_then_land_an_edit(const std::string& id) {
    EXPECT_TRUE(folder->mend(fault));
    const Json landed =
        ipc_->ok("cmd_meeting_rename_speaker", {{"id", id}, {"speaker", "s1"}, {"name", "Cy"}});
    EXPECT_TRUE(landed["not_saved"].is_null()) << landed.dump();
    const Json saved = stored(id);
    expect_every_edit(saved);
    EXPECT_EQ(saved["speaker_names"]["s1"], "Cy");
    return saved;
  }
  Json stored(const std::string& id) const {
    const std::string text = read_file(file_of(id));
    return text.empty() ? Json() : Json::parse(text);
  }
  void quit() {
    ipc_->tray("quit");
    ASSERT_TRUE(app_->wait_exit(60s)) << "the application did not quit";
  }
  // Quits and starts again on a folder that still refuses: the quit frees what the web view's
  // storage held in a full folder, so it is filled again.
  void restart_refused() {
    ASSERT_NO_FATAL_FAILURE(quit());
    ASSERT_TRUE(folder->refuse(fault));
    launch();
  }
  // Ends the application as a crash does: nothing of it runs after the signal.
  void kill_app() {
    ASSERT_EQ(::kill(app_->pid(), SIGKILL), 0);
    ASSERT_TRUE(app_->wait_exit(60s)) << "the application outlived SIGKILL";
    ipc_.reset();
  }

  const Fault fault = GetParam();
  std::unique_ptr<testsupport::FaultyFolder> folder;
};

// A meeting that cannot be written is shown unsaved in the system's words, never as done, and
// kept: the next meeting's save writes it first, and both are there after a restart.
TEST_P(RefusedMeetingSave, ShownUnsavedKeptAndSavedWithTheNextMeeting) {
  const auto refused = record_speech(Json::object(), true, false);
  const auto lines = statuses(refused);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 2], notice());
  EXPECT_EQ(lines.back(), "stopped");
  EXPECT_TRUE(last(refused, "meeting-done").is_null()) << "an unsaved meeting shown as done";

  ASSERT_TRUE(folder->mend(fault));
  const auto saved = record_speech(Json::object(), true, false);
  std::vector<std::string> done;
  for (const auto& e : saved) {
    if (e["event"] == "meeting-done") done.push_back(e["payload"]);
  }
  ASSERT_EQ(done.size(), 2u) << "the kept meeting and the new one";
  EXPECT_NE(done[0], done[1]);

  ipc_.reset();
  app_.reset();
  launch();
  for (const auto& id : done) {
    EXPECT_TRUE(fs::exists(meetings_dir() / (id + ".json"))) << "missing after restart: " << id;
  }
  EXPECT_EQ(ipc_->ok("cmd_list_meetings").size(), 2u);
}

// The meetings set aside at quit in the folder that waits for the next start.
std::vector<fs::path> set_aside(const TempHome& home) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e :
       fs::directory_iterator(home.path() / ".local/state/com.quorbin.app/unsaved", ec)) {
    if (e.path().filename().string().starts_with("meeting-")) out.push_back(e.path());
  }
  return out;
}

// A meeting still unsaved at quit outlives the process: listed while kept, set aside at quit,
// and in the folder and the list at the next start once the folder takes it.
TEST_P(RefusedMeetingSave, KeptThroughAQuitAndSavedAtTheNextStart) {
  const auto refused = record_speech(Json::object(), true, false);
  ASSERT_TRUE(last(refused, "meeting-done").is_null()) << "an unsaved meeting shown as done";
  const Json kept = ipc_->ok("cmd_list_meetings");
  ASSERT_EQ(kept.size(), 1u) << "the kept meeting is not listed: " << kept.dump();
  const std::string id = kept[0]["id"];
  const Json segments = ipc_->ok("cmd_get_meeting", {{"id", id}})["segments"];
  EXPECT_FALSE(segments.empty());

  ipc_->tray("quit");
  ASSERT_TRUE(app_->wait_exit(60s)) << "the application did not quit";
  EXPECT_EQ(set_aside(home_).size(), 1u) << "the quit kept no copy of the meeting";

  ASSERT_TRUE(folder->mend(fault));
  launch();
  EXPECT_TRUE(fs::exists(meetings_dir() / (id + ".json"))) << "missing after restart: " << id;
  EXPECT_TRUE(set_aside(home_).empty()) << "the copy outlived its save";
  const Json listed = ipc_->ok("cmd_list_meetings");
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["id"], id);
  EXPECT_EQ(ipc_->ok("cmd_get_meeting", {{"id", id}})["segments"], segments);
}

// A kept meeting that the user deletes is gone: not listed, not set aside at quit, not saved at
// the next start.
TEST_P(RefusedMeetingSave, DeletedWhileKept_IsGoneForGood) {
  (void)record_speech(Json::object(), true, false);
  const Json kept = ipc_->ok("cmd_list_meetings");
  ASSERT_EQ(kept.size(), 1u) << kept.dump();
  EXPECT_TRUE(ipc_->ok("cmd_delete_meeting", {{"id", kept[0]["id"]}}).is_null());
  EXPECT_TRUE(ipc_->ok("cmd_list_meetings").empty());

  ipc_->tray("quit");
  ASSERT_TRUE(app_->wait_exit(60s)) << "the application did not quit";
  EXPECT_TRUE(set_aside(home_).empty());
  ASSERT_TRUE(folder->mend(fault));
  launch();
  EXPECT_TRUE(ipc_->ok("cmd_list_meetings").empty());
  EXPECT_TRUE(files().empty()) << files().front();
}

// A kept meeting takes every edit in memory, each answered with the notice; an edit that fails
// for another reason still fails. The first write that works saves them all, and nothing older
// follows it.
TEST_P(RefusedMeetingSave, EditedWhileKept_EveryEditSavedWhenTheFolderTakesIt) {
  const std::string id = record_refused();
  ASSERT_FALSE(id.empty());
  edit_refused(id);
  fakes_.add_rule(
      {{"path", "/v1/notes"}, {"status", 500}, {"body", "model overloaded"}, {"times", 1}});
  const std::string failed = "notes API 500 Internal Server Error: model overloaded";
  EXPECT_EQ(ipc_->err("cmd_regenerate_notes", {{"id", id}}), failed);
  const Json kept = ipc_->ok("cmd_get_meeting", {{"id", id}});
  expect_every_edit(kept);
  EXPECT_EQ(kept["notes_error"], failed);
  EXPECT_EQ(kept["not_saved"], notice());

  const Json saved = mend_then_land_an_edit(id);
  EXPECT_EQ(saved["notes_error"], failed);
  EXPECT_TRUE(ipc_->ok("cmd_get_meeting", {{"id", id}})["not_saved"].is_null());

  ASSERT_NO_FATAL_FAILURE(quit());
  EXPECT_TRUE(set_aside(home_).empty()) << "a saved meeting was set aside again";
  EXPECT_EQ(stored(id), saved);
}

// Edits of a kept meeting go into the copy set aside at quit; a start that still cannot write it
// takes it back into memory, where a later edit joins them, and the older copy set aside never
// replaces it. Once the folder takes it, the quit saves it with every edit.
TEST_P(RefusedMeetingSave, EditedWhileKept_EveryEditOutlivesAQuitAndARefusedStart) {
  const std::string id = record_refused();
  ASSERT_FALSE(id.empty());
  edit_refused(id);
  ASSERT_NO_FATAL_FAILURE(restart_refused());
  ASSERT_EQ(set_aside(home_).size(), 1u) << "the quit kept no copy of the meeting";
  const Json listed = ipc_->ok("cmd_list_meetings");
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["id"], id);
  const Json kept = ipc_->ok("cmd_get_meeting", {{"id", id}});
  expect_every_edit(kept);
  EXPECT_EQ(kept["not_saved"], notice());
  const Json later =
      ipc_->ok("cmd_meeting_rename_speaker", {{"id", id}, {"speaker", "s1"}, {"name", "Cy"}});
  EXPECT_EQ(later["not_saved"], notice());
  EXPECT_EQ(ipc_->ok("cmd_list_meetings").size(), 1u);
  EXPECT_EQ(ipc_->ok("cmd_get_meeting", {{"id", id}})["speaker_names"]["s1"], "Cy")
      << "the copy set aside replaced the later edit";

  ASSERT_TRUE(folder->mend(fault));
  EXPECT_EQ(ipc_->ok("cmd_list_meetings").size(), 1u);
  if (fs::exists(file_of(id))) {
    EXPECT_EQ(stored(id)["speaker_names"]["s1"], "Cy") << "the copy set aside was saved";
  }
  ASSERT_NO_FATAL_FAILURE(quit());
  launch();
  const Json saved = stored(id);
  expect_every_edit(saved);
  EXPECT_EQ(saved["speaker_names"]["s1"], "Cy");
  EXPECT_TRUE(set_aside(home_).empty()) << "the copy outlived its save";
  EXPECT_TRUE(ipc_->ok("cmd_get_meeting", {{"id", id}})["not_saved"].is_null());
}

// Notes written again while a speaker of the kept meeting is named: the notes come from the
// transcript as it was sent, and the name stays.
TEST_P(RefusedMeetingSave, RenameDuringADelayedRegenerationOfAKeptMeeting_Survives) {
  const std::string id = record_refused();
  ASSERT_FALSE(id.empty());
  fakes_.clear_requests();
  fakes_.add_rule({{"path", "/v1/notes"}, {"delay_ms", 1500}, {"simulate", true}, {"times", 1}});
  Json answer;
  std::thread regenerate([&] {
    auto second = IpcClient::connect(home_.socket_path());
    if (second) answer = second->command("cmd_regenerate_notes", {{"id", id}});
  });
  EXPECT_TRUE(eventually([&] { return fakes_.requests("backend", "/v1/notes").size() == 1; }));
  const Json renamed =
      ipc_->ok("cmd_meeting_rename_speaker", {{"id", id}, {"speaker", "you"}, {"name", "Ada"}});
  EXPECT_EQ(renamed["not_saved"], notice());
  regenerate.join();
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  EXPECT_EQ(answer["ok"]["speaker_names"]["you"], "Ada");
  EXPECT_EQ(answer["ok"]["notes"]["tldr"], "You: Numbers look good.");
  EXPECT_EQ(answer["ok"]["not_saved"], notice());
  EXPECT_EQ(ipc_->ok("cmd_get_meeting", {{"id", id}}), answer["ok"]);
}

// An edit of a stored meeting that the folder now refuses is made in memory, answered with the
// notice and shown (opened and listed) while the file on disk stays as it was; an edit that fails
// for another reason still fails. The first write that works saves every edit.
TEST_P(RefusedMeetingSave, StoredEditedWhileRefused_EveryEditSavedWhenTheFolderTakesIt) {
  const std::string id = record_stored();
  ASSERT_FALSE(id.empty());
  const Json before = stored(id);
  ASSERT_TRUE(before["notes"].is_null()) << before.dump();
  edit_refused(id);
  const Json listed = ipc_->ok("cmd_list_meetings");
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["id"], id);
  EXPECT_EQ(listed[0]["has_notes"], true) << "the list shows the stored copy";
  struct Failing {
    const char* id;
    const char* error;
  };
  for (const Failing& failing :
       {Failing{"no-such-meeting", "No such file or directory (os error 2)"},
        Failing{"../escape", "invalid meeting id"}}) {
    SCOPED_TRACE(failing.id);
    const std::string error = ipc_->err("cmd_meeting_rename_speaker",
                                        {{"id", failing.id}, {"speaker", "you"}, {"name", "Zed"}});
    EXPECT_EQ(error, failing.error);
  }
  EXPECT_EQ(ipc_->ok("cmd_list_meetings").size(), 1u);
  EXPECT_EQ(stored(id), before);

  const Json saved = mend_then_land_an_edit(id);
  EXPECT_TRUE(set_aside(home_).empty()) << "the copy outlived its save";
  ASSERT_NO_FATAL_FAILURE(quit());
  EXPECT_TRUE(set_aside(home_).empty()) << "a saved meeting was set aside again";
  EXPECT_EQ(stored(id), saved);
}

// Edits of a stored meeting that the folder refuses outlive a quit and a start that still cannot
// write them: the copy set aside is taken back over the older stored file, and saved once the
// folder takes it.
TEST_P(RefusedMeetingSave, StoredEditedWhileRefused_EveryEditOutlivesAQuitAndARefusedStart) {
  const std::string id = record_stored();
  ASSERT_FALSE(id.empty());
  const Json before = stored(id);
  edit_refused(id);
  ASSERT_NO_FATAL_FAILURE(restart_refused());
  ASSERT_EQ(set_aside(home_).size(), 1u) << "the quit kept no copy of the edits";
  const Json listed = ipc_->ok("cmd_list_meetings");
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["has_notes"], true) << "the list shows the stored copy";
  const Json kept = ipc_->ok("cmd_get_meeting", {{"id", id}});
  expect_every_edit(kept);
  EXPECT_EQ(kept["not_saved"], notice());
  EXPECT_EQ(stored(id), before);

  ASSERT_TRUE(folder->mend(fault));
  ASSERT_NO_FATAL_FAILURE(quit());
  launch();
  expect_every_edit(stored(id));
  EXPECT_TRUE(set_aside(home_).empty()) << "the copy outlived its save";
  EXPECT_TRUE(ipc_->ok("cmd_get_meeting", {{"id", id}})["not_saved"].is_null());
}

// A crash keeps what the folder refused: a new meeting and an edited stored one are set aside the
// moment they are kept or changed, and the next start saves them with their edits.
TEST_P(RefusedMeetingSave, KeptAndEditedStored_OutliveAKill) {
  const std::string edited = record_stored();
  ASSERT_FALSE(edited.empty());
  const Json before = stored(edited);
  edit_refused(edited);
  const std::string kept = record_refused();
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(ipc_->ok("cmd_meeting_rename_speaker",
                     {{"id", kept}, {"speaker", "you"}, {"name", "Ada"}})["not_saved"],
            notice());
  EXPECT_EQ(set_aside(home_).size(), 2u) << "kept meetings wait for the quit to be set aside";
  ASSERT_NO_FATAL_FAILURE(kill_app());
  EXPECT_EQ(stored(edited), before);

  ASSERT_TRUE(folder->mend(fault));
  launch();
  EXPECT_EQ(ipc_->ok("cmd_list_meetings").size(), 2u);
  expect_every_edit(stored(edited));
  EXPECT_EQ(stored(kept)["speaker_names"]["you"], "Ada");
  EXPECT_TRUE(set_aside(home_).empty()) << "the copies outlived their save";
  for (const std::string& id : {edited, kept}) {
    EXPECT_TRUE(ipc_->ok("cmd_get_meeting", {{"id", id}})["not_saved"].is_null()) << id;
  }
}

// A copy set aside that a later save made old (its removal failed, say) is never taken back over
// the newer stored file: it goes.
TEST_P(RefusedMeetingSave, StoredEditedWhileRefused_AStaleCopyNeverReplacesANewerSave) {
  const std::string id = record_stored();
  ASSERT_FALSE(id.empty());
  edit_refused(id);
  const auto copies = set_aside(home_);
  ASSERT_EQ(copies.size(), 1u) << "the edit was not set aside";
  const std::string stale = read_file(copies[0]);
  ASSERT_TRUE(folder->mend(fault));
  EXPECT_TRUE(ipc_->ok("cmd_meeting_rename_speaker",
                       {{"id", id}, {"speaker", "s1"}, {"name", "Cy"}})["not_saved"]
                  .is_null());
  const Json newer = stored(id);
  ASSERT_EQ(newer["speaker_names"]["s1"], "Cy");
  ASSERT_TRUE(set_aside(home_).empty());

  std::ofstream(copies[0], std::ios::binary) << stale;
  fs::permissions(copies[0], fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(ipc_->ok("cmd_list_meetings").size(), 1u);
  EXPECT_EQ(stored(id), newer) << "the stale copy replaced a newer save";
  EXPECT_TRUE(set_aside(home_).empty()) << "the stale copy was kept";
  EXPECT_EQ(ipc_->ok("cmd_get_meeting", {{"id", id}})["speaker_names"]["s1"], "Cy");
}

INSTANTIATE_TEST_SUITE_P(Meetings, RefusedMeetingSave,
                         ::testing::Values(Fault::Full, Fault::ReadOnly),
                         [](const auto& info) { return testsupport::case_name(info.param); });

TEST_F(Recorder, RefusedTokenRefresh_SignInNeededWhileRecordingGoesOn) {
  fakes_.configure({{"expires_in", 62}});  // due for a refresh two seconds after the sign-in
  launch();
  sign_in();
  fakes_.add_rule({{"listener", "auth"},
                   {"path", "/auth/v1/token"},
                   {"params", {{"grant_type", "refresh_token"}}},
                   {"status", 400},
                   {"body", {{"error", "invalid_grant"}, {"error_description", "revoked"}}}});
  std::this_thread::sleep_for(2500ms);
  const auto events = record_speech(Json::object(), true, false);
  const auto lines = statuses(events);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "recording");
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.starts_with("Sign-in needed: "); }));
  EXPECT_EQ(lines.back(), "stopped");
  EXPECT_TRUE(transcribe_requests().empty());
}

TEST_F(Recorder, MicOnly_WithoutAMonitorOnlyTheUserIsRecordedAndSaved) {
  PipeSoundServer pipe;
  ASSERT_TRUE(pipe.up());
  launch({{"PULSE_SERVER", pipe.server()}});
  sign_in();
  const std::size_t from = ipc_->events().size();
  EXPECT_TRUE(ipc_->ok("cmd_start_meeting").is_null());
  const Json first = ipc_->wait_event("meeting-status", from);
  ASSERT_FALSE(first.is_null());
  EXPECT_EQ(first["payload"], "recording (mic only \u2014 system audio unavailable)");
  ASSERT_TRUE(pipe.speak(speech_.file()));
  ASSERT_TRUE(wait_transcript_of("you", from));
  // No system audio: no raw file while recording either.
  EXPECT_TRUE(raw_files().empty());
  EXPECT_TRUE(ipc_->ok("cmd_stop_meeting").is_null());
  const auto events = until_stopped(from);
  const auto lines = statuses(events);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "recording (mic only \u2014 system audio unavailable)");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "notes"), lines.end());
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "speakers"), lines.end());
  EXPECT_EQ(lines.back(), "stopped");
  const Json done = last(events, "meeting-done");
  ASSERT_TRUE(done.is_string() && !done.get<std::string>().empty());
  const Json meeting = Json::parse(read_file(meetings_dir() / (done.get<std::string>() + ".json")));
  ASSERT_FALSE(meeting["segments"].empty());
  for (const auto& seg : meeting["segments"]) EXPECT_EQ(seg["speaker"], "you");
  EXPECT_EQ(meeting["notes"]["title"], "Meeting notes");
  EXPECT_EQ(files(), std::vector<std::string>{done.get<std::string>() + ".json"});
  EXPECT_TRUE(fakes_.requests("backend", "/v1/diarize").empty());
  EXPECT_TRUE(
      logged(" WARN quorbin::meeting: loopback capture unavailable; meeting is mic-only e="));
}

// Both sides speak until ten seconds of system audio are on disk; then the stop. The fake's
// answer to the upload decides what becomes of the live transcript.
TEST_F(Recorder, Diarization_MergedInTimeOrderOrTheLiveTranscriptKept) {
  // Out of order on purpose: the merge orders them, the user's first at equal times.
  const Json diarized = Json::array({{{"t_ms", 4000}, {"speaker", "s2"}, {"text", "Later"}},
                                     {{"t_ms", 0}, {"speaker", "s1"}, {"text", "First"}}});
  fakes_.configure({{"diarize_segments", json::parse(diarized.dump())}});
  struct Case {
    const char* name;
    json rule;        // the fake's answer (null: the configured pieces)
    bool merged;      // the pieces replace the other side
    const char* log;  // the WARN line when the live transcript stays
  };
  const Case cases[] = {
      {"pieces", nullptr, true, nullptr},
      {"no pieces",
       {{"path", "/v1/diarize"},
        {"times", 1},
        {"body", {{"segments", json::array()}, {"error", nullptr}}}},
       false,
       "diarization returned no segments; keeping live transcript"},
      {"a failure",
       {{"path", "/v1/diarize"}, {"times", 1}, {"status", 500}, {"body", "overloaded"}},
       false,
       "diarization failed; keeping live transcript e="},
  };
  launch();
  sign_in();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes_.clear_requests();
    if (!c.rule.is_null()) fakes_.add_rule(c.rule);
    const std::size_t from = ipc_->events().size();
    EXPECT_TRUE(ipc_->ok("cmd_start_meeting").is_null());
    ASSERT_FALSE(ipc_->wait_event("meeting-status", from).is_null());
    auto mic = speech_.play("mic_feed");
    auto system = speech_.play("");
    mic.join();
    system.join();
    ASSERT_TRUE(wait_transcript_of("others", from));
    ASSERT_TRUE(wait_transcript_of("you", from));
    // Ten seconds of system audio on disk make the recording worth diarizing.
    ASSERT_TRUE(eventually(
        [&] {
          const auto raw = raw_files();
          std::error_code ec;
          return raw.size() == 1 && fs::file_size(raw[0], ec) >= 320000 && !ec;
        },
        kMeetingPatience));
    EXPECT_TRUE(ipc_->ok("cmd_stop_meeting").is_null());
    const auto events = until_stopped(from);
    const auto lines = statuses(events);
    const auto speakers = std::find(lines.begin(), lines.end(), "speakers");
    ASSERT_NE(speakers, lines.end());
    EXPECT_EQ(std::next(speakers), std::find(lines.begin(), lines.end(), "notes"));
    EXPECT_EQ(lines.back(), "stopped");

    // The live transcript just before "speakers", and what the merge makes of it.
    Json live;
    for (const auto& e : events) {
      if (e["event"] == "meeting-status" && e["payload"] == "speakers") break;
      if (e["event"] == "meeting-transcript") live = Json::parse(e["payload"].get<std::string>());
    }
    ASSERT_TRUE(live.is_array());
    Json expected = live;
    if (c.merged) {
      expected = Json::array();
      for (const auto& s : live) {
        if (s["speaker"] == "you") expected.push_back(s);
      }
      ASSERT_FALSE(expected.empty());
      for (const auto& s : diarized) expected.push_back(s);
      std::stable_sort(expected.begin(), expected.end(), [](const Json& a, const Json& b) {
        return a["t_ms"].get<std::uint64_t>() < b["t_ms"].get<std::uint64_t>();
      });
    }

    const Json done = last(events, "meeting-done");
    ASSERT_TRUE(done.is_string() && !done.get<std::string>().empty());
    const std::string id = done;
    const Json meeting = Json::parse(read_file(meetings_dir() / (id + ".json")));
    EXPECT_EQ(meeting["segments"], expected);
    EXPECT_EQ(Json::parse(last(events, "meeting-transcript").get<std::string>()), expected);
    EXPECT_FALSE(fs::exists(meetings_dir() / (id + ".others.pcm")));
    if (c.log) {
      EXPECT_TRUE(logged(std::string(" WARN quorbin::meeting: ") + c.log));
    }

    // One upload: the raw file behind its 44-byte header, its length in the duration header.
    const json requests = fakes_.requests("backend", "/v1/diarize");
    ASSERT_EQ(requests.size(), 1u);
    const json& r = requests[0];
    EXPECT_EQ(r["body"].get<std::string>().substr(0, 4), "RIFF");
    EXPECT_EQ(r["headers"]["content-type"], "audio/wav");
    const std::string b64 = r["body_b64"];
    const auto padding = static_cast<std::uint64_t>(b64.size() - b64.find_last_not_of('=') - 1);
    const std::uint64_t data_bytes = b64.size() / 4 * 3 - padding - 44;
    EXPECT_GE(data_bytes, 320000u);
    EXPECT_EQ(r["headers"]["x-quorbin-duration-ms"], std::to_string(data_bytes / 32));
  }
}

}  // namespace
