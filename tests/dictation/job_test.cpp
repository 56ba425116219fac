// The transcription job and the retry and upload commands against real parts: a temporary HOME,
// the fake authentication service and backend on loopback, a real application object on the
// headless display, the real history store.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "account/auth.h"
#include "account/session.h"
#include "core/logging.h"
#include "dictation/commands.h"
#include "dictation/orchestrator.h"
#include "fakes/fake_services.h"
#include "history/history.h"
#include "native/framework.h"
#include "native/session.h"
#include "native/typing.h"
#include "settings/settings.h"
#include "shell/services.h"
#include "shell/windows.h"
#include "support/desktop_tools.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using dictation::state_machine::Event;
using nlohmann::json;

constexpr const char* kEmail = "ada@example.com";
constexpr const char* kPassword = "correct horse";

native::App& the_app() {
  static std::unique_ptr<native::App> app = [] {
    static char name[] = "test_dictation_job";
    static char* argv[] = {name, nullptr};
    auto created = native::App::create(1, argv);
    if (!created) throw std::runtime_error(created.error());
    return std::move(*created);
  }();
  return *app;
}

// Events the application emitted, kept in order.
class Events {
 public:
  void add(const std::string& name, const json& payload) {
    std::lock_guard lock(mutex_);
    seen_.emplace_back(name, payload);
  }
  std::size_t count(const std::string& name) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& e : seen_) n += e.first == name ? 1 : 0;
    return n;
  }
  std::vector<json> payloads(const std::string& name) const {
    std::lock_guard lock(mutex_);
    std::vector<json> out;
    for (const auto& e : seen_) {
      if (e.first == name) out.push_back(e.second);
    }
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    seen_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, json>> seen_;
};

Events& events() {
  static Events e;
  return e;
}

// A recording of `ms` milliseconds of a quiet tone.
std::vector<std::int16_t> samples_of(std::uint64_t ms) {
  std::vector<std::int16_t> s(ms * 16);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::int16_t>((i % 32) * 100);
  return s;
}

json transcript(const std::string& text) {
  return {{"text", text}};
}
json chat_reply(const std::string& content) {
  return {{"choices", json::array({{{"message", {{"role", "assistant"}, {"content", content}}}}})}};
}

// The run loop a case started; stopped and joined when the case ends, before the fakes and
// files it uses go, so that no loop outlives its case or the process's statics.
std::jthread& running_loop() {
  static std::jthread loop;
  return loop;
}

class Job : public ::testing::Test {
 protected:
  void TearDown() override { running_loop() = std::jthread(); }

  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the headless desktop";
    native::App& app = the_app();
    app.set_event_observer(
        [](const std::string& name, const json& payload) { events().add(name, payload); });
    events().clear();
    fakes_.emplace(fakes::FakeServices::Options{});
    backend_env_.emplace("QUORBIN_BACKEND_URL", fakes_->backend_url());
  }

  void sign_in() {
    fakes_->add_user(kEmail, kPassword);
    auto r = account::auth::login(*session_, kEmail, kPassword);
    ASSERT_TRUE(r) << r.error().display();
  }

  // As the user unticking "Save to history" in Settings between two dictations.
  void turn_history_off() {
    settings::Settings off = settings::load_from(state_->account->settings_path()).value();
    off.save_to_history = false;
    ASSERT_TRUE(settings::save_to(state_->account->settings_path(), off));
  }

  // The managed state and the settings file; after sign_in() for a signed-in account.
  void make_state(const std::function<void(settings::Settings&)>& change = {}) {
    settings::Settings s;
    s.beep_on_stop = false;
    s.type_into_focused_app = false;
    if (change) change(s);
    const fs::path path = home_.path() / ".local/share/com.quorbin.app/settings.json";
    ASSERT_TRUE(settings::save_to(path, s));
    // As the setup step builds it: the shell's Settings view is the one a job opens.
    state_ = std::make_shared<shell::Services>(shell::make_services(path, session_));
    deps_ =
        shell::dictation_deps(*state_, [] { (void)shell::cmd_open_settings_window(the_app()); });
  }

  void transcribe_answers(const json& rule) {
    json r = rule;
    r["listener"] = "backend";
    r["path"] = "/v1/transcribe";
    fakes_->add_rule(r);
  }
  void polish_answers(const json& rule) {
    json r = rule;
    r["listener"] = "backend";
    r["path"] = "/v1/polish";
    fakes_->add_rule(r);
  }

  // Runs one job on a thread of its own, as the run loop does; returns its single report.
  std::vector<Event> run_job(std::vector<std::int16_t> samples, std::uint64_t duration_ms) {
    auto [tx, rx] = dictation::orchestrator::channel();
    std::thread job([&, sender = tx, samples = std::move(samples)]() mutable {
      dictation::orchestrator::do_transcribe(the_app(), sender, deps_, std::move(samples),
                                             duration_ms);
    });
    job.join();
    std::vector<Event> reports;
    while (auto m = rx.recv_for(std::chrono::milliseconds(50))) reports.push_back(m->event);
    // Let the window work the job handed to the main thread run.
    auto done = std::make_shared<std::atomic<bool>>(false);
    (void)the_app().post_to_main([done] { done->store(true); });
    native::pump_until([done] { return done->load(); });
    return reports;
  }

  std::vector<history::Entry> entries() const { return state_->history->list(); }
  std::size_t requests(const std::string& path) const {
    return fakes_->requests("backend", path).size();
  }

  fakes::TempHome home_;
  std::optional<fakes::FakeServices> fakes_;
  std::optional<fakes::ScopedEnv> backend_env_;
  std::shared_ptr<shell::Services> state_;
  // The session sign_in() stores into and the state is built on.
  std::shared_ptr<account::auth::Session> session_ = std::make_shared<account::auth::Session>();
  dictation::Deps deps_;
};

using Reports = std::vector<Event>;

TEST_F(Job, ReportsFailedWithoutEntry_WhenThereAreNoSamples) {
  sign_in();
  make_state();
  EXPECT_EQ(run_job({}, 5000), Reports{Event::TranscriptionFailed});
  EXPECT_TRUE(entries().empty());
  EXPECT_EQ(requests("/v1/transcribe"), 0u);
}

TEST_F(Job, DropsAccidentalRecording_Under400ms) {
  sign_in();
  make_state();
  transcribe_answers({{"body", transcript("hello there")}});
  EXPECT_EQ(run_job(samples_of(399), 399), Reports{Event::TranscriptionFinished});
  EXPECT_TRUE(entries().empty());
  EXPECT_EQ(requests("/v1/transcribe"), 0u);
  // 400 ms itself is transcribed.
  EXPECT_EQ(run_job(samples_of(400), 400), Reports{Event::TranscriptionFinished});
  EXPECT_EQ(requests("/v1/transcribe"), 1u);
}

TEST_F(Job, OpensSettingsAndKeepsFailedEntry_WhenSignedOut_EvenWithHistoryOff) {
  make_state([](settings::Settings& s) { s.save_to_history = false; });
  EXPECT_EQ(run_job(samples_of(2000), 2000), Reports{Event::TranscriptionFailed});
  const auto list = entries();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].error, "Not signed in \u2014 open Settings to sign in");
  EXPECT_EQ(list[0].text, "");
  EXPECT_EQ(list[0].duration_ms, 2000u);
  EXPECT_EQ(events().count("history-changed"), 1u);
  ASSERT_EQ(events().payloads("nav-to").size(), 1u);
  EXPECT_EQ(events().payloads("nav-to")[0], "settings");
  EXPECT_FALSE(dictation::cmd_can_retry(*state_->failed_audio, list[0].id));
}

TEST_F(Job, StoresPolishedText_WithBearerModelAndDuration) {
  sign_in();
  make_state([](settings::Settings& s) { s.vocabulary = " Quorbin \n"; });
  transcribe_answers({{"body", transcript("so um this is the quorbin test")}});
  polish_answers({{"body", chat_reply("So this is the Quorbin test.")}});
  EXPECT_EQ(run_job(samples_of(2000), 2000), Reports{Event::TranscriptionFinished});
  const auto list = entries();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].text, "So this is the Quorbin test.");
  EXPECT_FALSE(list[0].error);
  EXPECT_EQ(events().count("history-changed"), 1u);

  const auto sent = fakes_->requests("backend", "/v1/transcribe");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["headers"]["x-quorbin-duration-ms"], "2000");
  EXPECT_EQ(sent[0]["headers"]["authorization"].get<std::string>().rfind("Bearer ", 0), 0u);
  const std::string body = sent[0]["body"];
  EXPECT_NE(body.find("whisper-large-v3"), std::string::npos);
  EXPECT_NE(body.find("Quorbin\n\n" + std::string(dictation::orchestrator::style_sentence(true))),
            std::string::npos);
  EXPECT_EQ(requests("/v1/polish"), 1u);
}

TEST_F(Job, KeepsRawText_WhenPolishFailsOrAnswersLikeAnAssistant) {
  sign_in();
  make_state();
  transcribe_answers({{"body", transcript("what is the capital of france")}});
  polish_answers({{"status", 500}, {"body", "boom"}, {"times", 1}});
  polish_answers({{"body", chat_reply("Sure! The capital of France is Paris.")}});
  EXPECT_EQ(run_job(samples_of(2000), 2000), Reports{Event::TranscriptionFinished});
  EXPECT_EQ(run_job(samples_of(2000), 2000), Reports{Event::TranscriptionFinished});
  const auto list = entries();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].text, "what is the capital of france");
  EXPECT_EQ(list[1].text, "what is the capital of france");
}

TEST_F(Job, SkipsCleanup_WhenOffOrBlank) {
  sign_in();
  make_state([](settings::Settings& s) { s.ai_cleanup = false; });
  transcribe_answers({{"body", transcript("plain words here")}});
  EXPECT_EQ(run_job(samples_of(2000), 2000), Reports{Event::TranscriptionFinished});
  EXPECT_EQ(requests("/v1/polish"), 0u);
  const std::string body = fakes_->requests("backend", "/v1/transcribe")[0]["body"];
  EXPECT_NE(body.find(std::string(dictation::orchestrator::style_sentence(false))),
            std::string::npos);
  EXPECT_EQ(entries()[0].text, "plain words here");
}

TEST_F(Job, RetriesOnceWithRefreshedToken_WhenTokenWasRejected) {
  sign_in();
  make_state([](settings::Settings& s) { s.ai_cleanup = false; });
  transcribe_answers({{"require_bearer", true}, {"body", transcript("after refresh")}});
  fakes_->control("POST", "expire", json::object());
  fakes_->clear_requests();
  EXPECT_EQ(run_job(samples_of(1600), 1600), Reports{Event::TranscriptionFinished});
  EXPECT_EQ(requests("/v1/transcribe"), 2u);
  EXPECT_EQ(fakes_->requests("auth", "/auth/v1/token").size(), 1u);
  ASSERT_EQ(entries().size(), 1u);
  EXPECT_EQ(entries()[0].text, "after refresh");
}

TEST_F(Job, KeepsAudioUnderFailedEntry_When401Persists) {
  sign_in();
  make_state([](settings::Settings& s) { s.ai_cleanup = false; });
  transcribe_answers({{"status", 401}, {"body", "nope"}});
  fakes_->clear_requests();
  EXPECT_EQ(run_job(samples_of(1000), 1000), Reports{Event::TranscriptionFailed});
  EXPECT_EQ(requests("/v1/transcribe"), 2u);
  EXPECT_EQ(fakes_->requests("auth", "/auth/v1/token").size(), 1u);
  const auto list = entries();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].error, "session expired \u2014 sign in again");
  EXPECT_TRUE(dictation::cmd_can_retry(*state_->failed_audio, list[0].id));
  const auto kept = state_->failed_audio->find(list[0].id).value();
  EXPECT_EQ(kept.duration_ms, 1000u);
  EXPECT_EQ(kept.prompt, std::string(dictation::orchestrator::style_sentence(false)));
  EXPECT_EQ(kept.wav.size(), 44u + 1000u * 16u * 2u);
}

TEST_F(Job, FailsWithoutRetry_OnServerErrors_ThenRetryCommandResolvesEntry) {
  sign_in();
  make_state([](settings::Settings& s) { s.ai_cleanup = false; });
  for (int status : {429, 500}) {
    fakes_->clear_rules();
    fakes_->clear_requests();
    events().clear();
    transcribe_answers({{"status", status}, {"body", "busy"}, {"headers", {{"retry-after", "7"}}}});
    EXPECT_EQ(run_job(samples_of(3000), 3000), Reports{Event::TranscriptionFailed});
    EXPECT_EQ(requests("/v1/transcribe"), 1u) << status;
    EXPECT_EQ(fakes_->requests("auth", "/auth/v1/token").size(), 0u);
    const auto failed = entries()[0];
    ASSERT_TRUE(failed.error) << status;
    EXPECT_TRUE(dictation::cmd_can_retry(*state_->failed_audio, failed.id));

    // A retry that fails again leaves everything as it was.
    EXPECT_FALSE(dictation::cmd_retry_transcription(the_app(), deps_, failed.id));
    EXPECT_TRUE(dictation::cmd_can_retry(*state_->failed_audio, failed.id));

    fakes_->clear_rules();
    transcribe_answers({{"body", transcript("second time lucky")}});
    auto retried = dictation::cmd_retry_transcription(the_app(), deps_, failed.id);
    ASSERT_TRUE(retried) << retried.error();
    EXPECT_EQ(*retried, "second time lucky");
    const auto now = entries()[0];
    EXPECT_EQ(now.id, failed.id);
    EXPECT_EQ(now.timestamp_unix_ms, failed.timestamp_unix_ms);
    EXPECT_EQ(now.text, "second time lucky");
    EXPECT_FALSE(now.error);
    EXPECT_FALSE(dictation::cmd_can_retry(*state_->failed_audio, failed.id));
    EXPECT_EQ(dictation::cmd_retry_transcription(the_app(), deps_, failed.id).error(),
              "audio for this transcript is no longer available");
  }
}

// A multipart body with its boundary (its first line, different in every request) taken out.
std::string without_boundary(const std::string& body) {
  const std::string boundary = body.substr(0, body.find("\r\n"));
  std::string out;
  for (std::size_t at = 0;;) {
    const auto next = body.find(boundary, at);
    out.append(body, at, next == std::string::npos ? std::string::npos : next - at);
    if (next == std::string::npos) return out;
    at = next + boundary.size();
  }
}

// The upload and the retry take the dictation's road: a rejected token is renewed once and the
// same audio sent again with the new one.
TEST_F(Job, UploadAndRetry_RenewARejectedTokenOnce) {
  sign_in();
  make_state([](settings::Settings& s) { s.ai_cleanup = false; });
  const fs::path file = home_.path() / "talk.wav";
  std::ofstream(file, std::ios::binary) << "RIFF....WAVEdata";
  struct Case {
    const char* label;
    std::function<tl::expected<std::string, std::string>()> send;
  };
  std::uint64_t failed_id = 0;
  const Case cases[] = {
      {"upload",
       [&] { return dictation::cmd_transcribe_upload(the_app(), deps_, file.string(), true); }},
      {"retry", [&] { return dictation::cmd_retry_transcription(the_app(), deps_, failed_id); }},
  };
  for (const auto& c : cases) {
    fakes_->clear_rules();
    if (std::string(c.label) == "retry") {
      transcribe_answers({{"status", 500}, {"body", "busy"}});
      EXPECT_EQ(run_job(samples_of(3000), 3000), Reports{Event::TranscriptionFailed});
      failed_id = entries()[0].id;
      fakes_->clear_rules();
    }
    fakes_->clear_requests();
    transcribe_answers({{"status", 401}, {"body", "token rejected"}, {"times", 1}});
    transcribe_answers({{"body", transcript("after the renewal")}});
    auto answer = c.send();
    ASSERT_TRUE(answer) << c.label << ": " << answer.error();
    EXPECT_EQ(*answer, "after the renewal") << c.label;
    const auto sent = fakes_->requests("backend", "/v1/transcribe");
    ASSERT_EQ(sent.size(), 2u) << c.label;
    EXPECT_NE(sent[0]["headers"].value("authorization", ""),
              sent[1]["headers"].value("authorization", ""))
        << c.label;
    EXPECT_EQ(without_boundary(sent[0]["body"]), without_boundary(sent[1]["body"])) << c.label;
    EXPECT_EQ(fakes_->requests("auth", "/auth/v1/token").size(), 1u) << c.label;
    EXPECT_EQ(entries()[0].text, "after the renewal") << c.label;
  }
}

TEST_F(Job, DropsSilenceText_OnlyUnder1500ms) {
  sign_in();
  make_state([](settings::Settings& s) { s.ai_cleanup = false; });
  transcribe_answers({{"body", transcript("Thank you.")}});
  EXPECT_EQ(run_job(samples_of(1200), 1200), Reports{Event::TranscriptionFinished});
  EXPECT_TRUE(entries().empty());
  EXPECT_EQ(run_job(samples_of(1500), 1500), Reports{Event::TranscriptionFinished});
  ASSERT_EQ(entries().size(), 1u);
  EXPECT_EQ(entries()[0].text, "Thank you.");
}

TEST_F(Job, StoresEmptySuccess_After2s_ButDropsItAfter1s) {
  sign_in();
  make_state();
  transcribe_answers({{"body", transcript("")}});
  EXPECT_EQ(run_job(samples_of(1000), 1000), Reports{Event::TranscriptionFinished});
  EXPECT_TRUE(entries().empty());
  EXPECT_EQ(run_job(samples_of(2000), 2000), Reports{Event::TranscriptionFinished});
  ASSERT_EQ(entries().size(), 1u);
  EXPECT_EQ(entries()[0].text, "");
  EXPECT_FALSE(entries()[0].error);
  EXPECT_EQ(requests("/v1/polish"), 0u);
}

TEST_F(Job, WritesNoSuccessEntry_WhenHistoryIsOff) {
  sign_in();
  make_state([](settings::Settings& s) {
    s.save_to_history = false;
    s.ai_cleanup = false;
  });
  transcribe_answers({{"body", transcript("not kept")}});
  EXPECT_EQ(run_job(samples_of(2000), 2000), Reports{Event::TranscriptionFinished});
  EXPECT_TRUE(entries().empty());
  EXPECT_EQ(events().count("history-changed"), 0u);
}

// An X server without the XTEST extension: the process is then not trusted to type.
class UntrustedDisplay {
 public:
  UntrustedDisplay() : server_({"-extension", "XTEST", "-screen", "0", "640x480x24"}) {
    display_.emplace("DISPLAY", server_.display());
  }

 private:
  testsupport::XServer server_;
  std::optional<fakes::ScopedEnv> display_;
};

TEST_F(Job, AsksForPermission_AndKeepsUntypedText_WhenNotTrustedToType) {
  sign_in();
  make_state([](settings::Settings& s) {
    s.ai_cleanup = false;
    s.type_into_focused_app = true;
  });
  transcribe_answers({{"body", transcript("words to keep")}});
  UntrustedDisplay untrusted;

  // History on: the success entry holds the text.
  EXPECT_EQ(run_job(samples_of(2000), 2000), Reports{Event::TranscriptionFinished});
  ASSERT_EQ(events().payloads("permission-needed").size(), 1u);
  EXPECT_EQ(events().payloads("permission-needed")[0], (json{{"permission", "accessibility"}}));
  ASSERT_EQ(entries().size(), 1u);
  EXPECT_EQ(entries()[0].text, "words to keep");
  EXPECT_FALSE(entries()[0].error);

  // History off: the words are neither typed nor lost; a failed entry keeps them.
  ASSERT_NO_FATAL_FAILURE(turn_history_off());
  EXPECT_EQ(run_job(samples_of(2000), 2000), Reports{Event::TranscriptionFinished});
  EXPECT_EQ(events().payloads("permission-needed").size(), 2u);
  ASSERT_EQ(entries().size(), 2u);
  EXPECT_EQ(entries()[0].text, "words to keep");
  EXPECT_TRUE(entries()[0].error);
  EXPECT_FALSE(dictation::cmd_can_retry(*state_->failed_audio, entries()[0].id));
}

// A session with no way to type (a Wayland desktop offering neither the virtual keyboard nor the
// portal): the toast says why, and the words stay in History whatever its setting.
TEST_F(Job, SaysWhy_AndKeepsUntypedText_WhenTheSessionCannotType) {
  sign_in();
  make_state([](settings::Settings& s) {
    s.ai_cleanup = false;
    s.type_into_focused_app = true;
  });
  native::session::Facts facts;
  facts.wayland_display = "wayland-0";
  facts.wayland_connected = true;
  facts.globals = {{"wl_compositor", 5}, {"wl_seat", 7}};
  const auto choice = native::session::choose(facts);
  deps_.typer = native::make_typer(choice);
  transcribe_answers({{"body", transcript("words to keep")}});

  EXPECT_EQ(run_job(samples_of(2000), 2000), Reports{Event::TranscriptionFinished});
  ASSERT_EQ(events().payloads("permission-needed").size(), 1u);
  EXPECT_EQ(events().payloads("permission-needed")[0],
            (json{{"permission", "typing"}, {"reason", choice.typer_reason}}));
  ASSERT_EQ(entries().size(), 1u);
  EXPECT_EQ(entries()[0].text, "words to keep");
  EXPECT_FALSE(entries()[0].error);

  ASSERT_NO_FATAL_FAILURE(turn_history_off());
  EXPECT_EQ(run_job(samples_of(2000), 2000), Reports{Event::TranscriptionFinished});
  ASSERT_EQ(entries().size(), 2u);
  EXPECT_EQ(entries()[0].text, "words to keep");
  ASSERT_TRUE(entries()[0].error);
  EXPECT_NE(entries()[0].error->find("Dictora cannot type here: " + choice.typer_reason),
            std::string::npos)
      << *entries()[0].error;
}

// ---- the upload command ----

TEST_F(Job, UploadSendsFileUnderItsName_AndSavesOnlyWhenAsked) {
  sign_in();
  make_state([](settings::Settings& s) {
    s.vocabulary = "  Quorbin ";
    s.ai_cleanup = false;
  });
  transcribe_answers({{"body", transcript("uploaded words")}});
  const fs::path file = home_.path() / "talk.wav";
  std::ofstream(file, std::ios::binary) << "RIFF....WAVEdata";

  auto first = dictation::cmd_transcribe_upload(the_app(), deps_, file.string(), false);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, "uploaded words");
  EXPECT_TRUE(entries().empty());
  EXPECT_EQ(events().count("history-changed"), 0u);

  auto second = dictation::cmd_transcribe_upload(the_app(), deps_, file.string(), true);
  ASSERT_TRUE(second);
  ASSERT_EQ(entries().size(), 1u);
  EXPECT_EQ(entries()[0].duration_ms, 0u);

  const auto sent = fakes_->requests("backend", "/v1/transcribe");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_FALSE(sent[0]["headers"].contains("x-quorbin-duration-ms"));
  const std::string body = sent[0]["body"];
  EXPECT_NE(body.find("filename=\"talk.wav\""), std::string::npos);
  EXPECT_NE(body.find("  Quorbin "), std::string::npos);  // the vocabulary as stored
  EXPECT_EQ(body.find(std::string(dictation::orchestrator::style_sentence(false))),
            std::string::npos);
}

TEST_F(Job, UploadRefusesBadFiles_BeforeAnyRequest) {
  make_state();
  const fs::path empty = home_.path() / "empty.wav";
  std::ofstream(empty).flush();
  EXPECT_EQ(dictation::cmd_transcribe_upload(the_app(), deps_, empty.string(), true).error(),
            "that file is empty");
  EXPECT_EQ(dictation::cmd_transcribe_upload(the_app(), deps_, home_.path().string(), true).error(),
            "couldn't read file: Is a directory (os error 21)");
  // Signed out: the token text, after the file checks.
  const fs::path ok = home_.path() / "ok.wav";
  std::ofstream(ok) << "x";
  EXPECT_EQ(dictation::cmd_transcribe_upload(the_app(), deps_, ok.string(), true).error(),
            "not signed in \u2014 open Settings to sign in");
  EXPECT_EQ(requests("/v1/transcribe"), 0u);
}

// ---- the run loop, with the desktop's sound server ----

// The run loop's log lines, in a folder of this process's own from the first loop on, so that a
// case waits for the loop to have taken an event (its "state transition" line) rather than for a
// guessed time.
const fs::path& loop_log_dir() {
  static const support::TempDir dir;
  static const bool started = (logging::init(dir.path()), true);
  (void)started;
  return dir.path();
}

// How many times the run loop has taken the event named `event`.
std::size_t taken(std::string_view event) {
  logging::flush();
  const std::string field = " event=" + std::string(event) + " ";
  std::size_t n = 0;
  for (const auto& file : fs::directory_iterator(loop_log_dir())) {
    std::ifstream in(file.path());
    for (std::string line; std::getline(in, line);) {
      if (line.find(" state transition ") != std::string::npos &&
          line.find(field) != std::string::npos) {
        ++n;
      }
    }
  }
  return n;
}

// The elapsed time of the newest recording tick: how long the running capture has recorded.
std::uint64_t recorded_ms() {
  const auto ticks = events().payloads("recording-tick");
  return ticks.empty() ? 0 : ticks.back()["elapsed_ms"].get<std::uint64_t>();
}

// Starts a run loop on its own thread (it never ends: it keeps a sender) and hands out a sender.
dictation::orchestrator::Sender start_loop(const dictation::Deps& deps) {
  loop_log_dir();
  auto [tx, rx] = dictation::orchestrator::channel();
  running_loop() =
      std::jthread([deps, self = tx, events = std::move(rx)](std::stop_token stop) mutable {
        dictation::orchestrator::run_loop(the_app(), deps, std::move(self), std::move(events),
                                          std::move(stop));
      });
  return tx;
}

bool eventually(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST_F(Job, RunLoopRecordsAndTranscribes_WhenPushToTalkIsHeld) {
  sign_in();
  make_state([](settings::Settings& s) { s.ai_cleanup = false; });
  transcribe_answers({{"body", transcript("held for a second")}});
  const auto keys = start_loop(deps_);
  keys.send(Event::CtrlWinPress);
  ASSERT_TRUE(eventually([] { return recorded_ms() >= 1000; }));  // held for a second
  keys.send(Event::CtrlWinRelease);
  ASSERT_TRUE(eventually([&] { return !entries().empty(); }));
  const auto entry = entries()[0];
  EXPECT_EQ(entry.text, "held for a second");
  EXPECT_GE(entry.duration_ms, 500u);  // from the capture start, a little after the press
  EXPECT_LT(entry.duration_ms, 5000u);

  ASSERT_EQ(events().payloads("mode-change").size(), 1u);
  EXPECT_EQ(events().payloads("mode-change")[0], (json{{"state", "transcribing"}}));
  const auto ticks = events().payloads("recording-tick");
  ASSERT_GE(ticks.size(), 2u);
  EXPECT_LE(ticks.front()["elapsed_ms"].get<std::uint64_t>(),
            ticks.back()["elapsed_ms"].get<std::uint64_t>());
  EXPECT_TRUE(ticks.back()["level"].is_number());
  // The ticker ends within one tick period of the capture's stop (one last tick may follow it).
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto before = events().count("recording-tick");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(events().count("recording-tick"), before);

  // Once the dictation has ended (the text is typed after the entry is kept, which a loaded
  // machine stretches), a new press and release records and transcribes again.
  ASSERT_TRUE(eventually([] { return taken("TranscriptionFinished") == 1; }));
  keys.send(Event::CtrlWinPress);
  keys.send(Event::CtrlWinRelease);
  ASSERT_TRUE(eventually(
      [] { return taken("CtrlWinRelease") == 2 && events().count("mode-change") >= 2; }));
  EXPECT_EQ(events().count("mode-change"), 2u);
}

TEST_F(Job, RunLoopDiscards_WhenTapHasNoSecondTap_OrRecordingIsCancelled) {
  sign_in();
  make_state();
  transcribe_answers({{"body", transcript("never sent")}});
  const auto keys = start_loop(deps_);
  keys.send(Event::CtrlWinPress);
  keys.send(Event::TapRelease);
  // The double-tap timer runs out: the tap's recording is dropped.
  ASSERT_TRUE(eventually([] { return taken("DoubleTapExpired") == 1; }));
  keys.send(Event::SpacePressWhileCtrlWinHeld);  // hands-free
  ASSERT_TRUE(eventually([] { return recorded_ms() > 0; }));
  dictation::cmd_cancel_recording(nullptr);  // no running dictation: nothing happens
  keys.send(Event::CancelClicked);
  ASSERT_TRUE(eventually([] { return taken("CancelClicked") == 1; }));
  EXPECT_EQ(events().count("mode-change"), 0u);
  EXPECT_EQ(requests("/v1/transcribe"), 0u);
  EXPECT_TRUE(entries().empty());
  // The ticker ends with the recording. Idle now, the loop takes a second cancel only after the
  // first one's discard; a tick already on its way then arrives within a tick period.
  keys.send(Event::CancelClicked);
  ASSERT_TRUE(eventually([] { return taken("CancelClicked") == 2; }));
  std::this_thread::sleep_for(3 * dictation::orchestrator::kTickPeriod);
  const auto ticks = events().count("recording-tick");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(events().count("recording-tick"), ticks);
}

TEST_F(Job, RunLoopIgnoresStaleTimerExpiry_SoDoubleTapKeepsRecording) {
  sign_in();
  make_state([](settings::Settings& s) { s.ai_cleanup = false; });
  transcribe_answers({{"body", transcript("hands free words")}});
  const auto keys = start_loop(deps_);
  keys.send(Event::CtrlWinPress);
  keys.send(Event::TapRelease);
  // An expiry from an earlier timer (not the one just started) must not end this recording.
  keys.send(Event::DoubleTapExpired, 0);
  keys.send(Event::CtrlWinPress);  // the second tap: hands-free
  // Past the real double-tap timer too, and long enough to be kept.
  ASSERT_TRUE(eventually([] { return taken("DoubleTapExpired") == 2 && recorded_ms() >= 700; }));
  keys.send(Event::CtrlWinPress);  // stop
  ASSERT_TRUE(eventually([&] { return !entries().empty(); }));
  EXPECT_EQ(entries()[0].text, "hands free words");
  EXPECT_EQ(events().count("mode-change"), 1u);
}

TEST_F(Job, CancelCommand_IsANoOpWithoutOrchestrator) {
  dictation::cmd_cancel_recording(nullptr);
  auto [tx, rx] = dictation::orchestrator::channel();
  dictation::cmd_cancel_recording(
      std::make_shared<dictation::orchestrator::Orchestrator>(tx, nullptr));
  auto m = rx.recv_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->event, Event::CancelClicked);
}

}  // namespace
