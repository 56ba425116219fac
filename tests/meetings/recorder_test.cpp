// Meeting recordings through the real binary on a private headless desktop: espeak-ng speech
// played into mic_feed (the microphone) and into the default sink (the system audio), the fake
// backend's /v1/transcribe, /v1/diarize and /v1/notes, a signed-in account, and the test build's
// short chunk. Each case checks the events in order, the requests the fake received and the
// files on disk.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "account/folders.h"
#include "fakes/fake_services.h"
#include "support/app_harness.h"

namespace {

using namespace testsupport;
namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kEmail = "ada@example.org";
constexpr const char* kPassword = "correct horse";
constexpr const char* kChunkMs = "2000";
constexpr auto kMeetingPatience = 60s;

// Speech made once per suite with espeak-ng.
class Speech {
 public:
  explicit Speech(const fs::path& dir) : file_(dir / "speech.wav") {
    const std::string command = "espeak-ng -w '" + file_.string() +
                                "' 'The quarterly numbers look good and we ship on Friday.'";
    made_ = std::system(command.c_str()) == 0 && fs::file_size(file_) > 44;
  }
  bool made() const { return made_; }
  // Plays into `sink` (empty: the default sink) in the background.
  std::thread play(const std::string& sink) const {
    std::string command = "paplay ";
    if (!sink.empty()) command += "--device=" + sink + " ";
    command += "'" + file_.string() + "'";
    return std::thread([command] { std::system(command.c_str()); });
  }

 private:
  fs::path file_;
  bool made_ = false;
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
    return home_.data_dir() / "accounts" / account_folders::account_key(kEmail) / "meetings";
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
  static inline Speech speech_{speech_dir_.path()};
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
      if (language == "lt") EXPECT_NE(body.find("\r\n\r\nlt\r\n"), std::string::npos);
      EXPECT_NE(body.find("filename=\"audio.wav\""), std::string::npos);
    }
    // The live transcript went out whole after each chunk.
    const Json transcript = last(events, "meeting-transcript");
    ASSERT_TRUE(transcript.is_string());
    EXPECT_EQ(Json::parse(transcript.get<std::string>()), meeting["segments"]);
    // The raw system audio was diarized (or too short) and is gone either way.
    EXPECT_FALSE(fs::exists(meetings_dir() / (id + ".others.pcm")));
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

TEST_F(Recorder, SaveFailure_ErrorAndNoMeetingDone) {
  launch();
  sign_in();
  // The meetings folder's place is taken by a file (as root a read-only folder is writable).
  fs::create_directories(meetings_dir().parent_path());
  std::ofstream(meetings_dir()) << "not a folder";
  const auto events = record_speech(Json::object(), true, false);
  const auto lines = statuses(events);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_TRUE(lines[lines.size() - 2].starts_with("Error saving meeting: "))
      << lines[lines.size() - 2];
  EXPECT_EQ(lines.back(), "stopped");
  EXPECT_TRUE(last(events, "meeting-done").is_null());
}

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

}  // namespace
