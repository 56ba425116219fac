// Typing the dictated text while the user lets go of the chord, through the real binary into real
// clients: a GTK text field and xterm. The fake backend answers at once, so typing is ready while
// a key of the chord is still down; the text must still arrive exactly, never as shortcuts, in
// five dictations back to back, and no modifier may be left down afterwards.
#include <thread>

#include <gtest/gtest.h>

#include "dictation/e2e_road.h"
#include "dictation/typing_texts.h"

namespace {

using namespace e2e;
using testsupport::eventually;
namespace fs = std::filesystem;

// One dictation: the chord gesture as two xdotool runs (keys released one by one, with gaps) and
// the transcript the fake backend answers for it. The first run starts the recording; the second
// follows 600 ms after the application logged the capture's start, so a busy machine never makes
// the recording shorter than that.
struct Dictation {
  const char* start;
  const char* finish;
  std::string text;
};

// Push-to-talk "Ctrl+Win" and hands-free "Ctrl+Win+Space", the defaults. A hands-free recording
// stops on a press of the chord, so its keys are still down when the answer comes.
const Dictation kDictations[] = {
    {"keydown ctrl keydown super", "keyup super keyup ctrl", "Toggle words here."},
    {"keydown ctrl keydown super", "keyup ctrl sleep 0.3 keyup super",
     "Bench dictation, one two three."},
    {"keydown ctrl keydown super key space keyup super keyup ctrl",
     "keydown ctrl keydown super sleep 0.3 keyup super sleep 0.05 keyup ctrl",
     "Exact text each time."},
    {"keydown super keydown ctrl", "keyup super sleep 0.15 keyup ctrl",
     "Shortcuts stay out of it."},
    // Hands-free started and stopped by its own chord, each as xdotool presses and releases a
    // combination: the stopping press's Space is still down (and grabbed) when typing is ready.
    {"key ctrl+super+space", "key ctrl+super+space", "Toggle words here."},
};

// A client window that records what it received in a file.
struct Client {
  const char* name;
  std::vector<std::string> (*argv)(const std::string& title, const fs::path& output);
};

void PrintTo(const Client& c, std::ostream* os) {
  *os << c.name;
}

const Client kClients[] = {
    {"GtkTextField",
     [](const std::string& title, const fs::path& output) {
       return std::vector<std::string>{E2E_GTK_TEXT_FIELD, title, output.string()};
     }},
    // The terminal in raw mode: every byte xterm sends is kept, control characters included.
    {"Xterm",
     [](const std::string& title, const fs::path& output) {
       return std::vector<std::string>{"xterm",
                                       "-T",
                                       title,
                                       "-e",
                                       "sh",
                                       "-c",
                                       "stty raw -echo; exec cat > '" + output.string() + "'"};
     }},
};

std::unique_ptr<fakes::FakeServices> g_fakes;
std::string g_skip;

class Fakes : public ::testing::Environment {
 public:
  void SetUp() override {
    for (const char* tool : {"xdotool", "xterm"}) {
      if (sh(std::string("command -v ") + tool).empty()) {
        g_skip = std::string(tool) + " is not installed";
        return;
      }
    }
    g_fakes = std::make_unique<fakes::FakeServices>();
  }
  void TearDown() override { g_fakes.reset(); }
};
const auto* const kFakes = ::testing::AddGlobalTestEnvironment(new Fakes);

class TypingIntoClients : public ::testing::TestWithParam<Client> {
 protected:
  void SetUp() override {
    if (!g_skip.empty()) GTEST_SKIP() << g_skip;
    g_fakes->reset();
  }
  void TearDown() override {
    if (app_ && HasFailure())
      std::cerr << "---- application log ----\n" << app_->process().stderr_text() << "\n";
  }
  std::unique_ptr<RoadApp> app_;
};

TEST_P(TypingIntoClients, ChordReleasedKeyByKey_TextArrivesExactlyEachTime) {
  for (const auto& d : kDictations) {
    g_fakes->add_rule(Json{{"listener", "backend"},
                           {"method", "POST"},
                           {"path", "/v1/transcribe"},
                           {"times", 1},
                           {"body", {{"text", d.text}}}});
  }
  Prepare prepare;
  prepare.settings.ai_cleanup = false;  // the transcript is typed as the backend gave it
  prepare.settings.beep_on_start = false;
  prepare.settings.beep_on_stop = false;
  app_ = std::make_unique<RoadApp>(*g_fakes, prepare);
  ASSERT_TRUE(app_->ready()) << app_->why();

  const std::string title = std::string("typing-") + GetParam().name;
  const fs::path output = app_->home().path() / (title + ".out");
  TypingTarget target;
  ASSERT_TRUE(target.open_client(GetParam().argv(title, output), title, output))
      << "the client got no focus";
  ASSERT_TRUE(eventually([&] { return fs::exists(output); })) << "the client records nothing";

  std::string expected;
  for (const auto& d : kDictations) {
    const std::size_t jobs = app_->jobs_done();
    const std::size_t starts = app_->log_count("capture started");
    const std::string gesture = std::string(d.start) + " ... " + d.finish;
    sh(std::string("xdotool ") + d.start);
    const bool started = app_->wait_log("capture started", starts);
    if (started) std::this_thread::sleep_for(600ms);
    sh(std::string("xdotool ") + d.finish);
    ASSERT_TRUE(started) << "no capture started: " << gesture;
    ASSERT_TRUE(app_->wait_job_done(jobs)) << gesture;
    expected += d.text;
    EXPECT_TRUE(eventually([&] { return target.text() == expected; }, 5s))
        << "after: " << gesture << "\nexpected: " << keys_test::escaped(expected)
        << "\nreceived: " << keys_test::escaped(target.text());
    expected = target.text();  // the next dictation is judged on its own
  }
  // No modifier was left down: a plain key press still arrives as itself.
  sh("xdotool key period");
  EXPECT_TRUE(eventually([&] { return target.text() == expected + "."; }, 5s))
      << keys_test::escaped(target.text());
}

INSTANTIATE_TEST_SUITE_P(Clients, TypingIntoClients, ::testing::ValuesIn(kClients),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
