// The dictation road in a Wayland session, through the real binary: headless sway (its own, in a
// user namespace: tests/harness/sway.sh) under the us and de layouts, a native Wayland target
// (foot, a GTK 3 window, a Qt window) holding the focus, the chord, speech into the virtual
// microphone, the fake backend's transcript, and the exact text read back from the target,
// typed through the application's virtual keyboard. The focus must stay on the target.
#include <glob.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "dictation/e2e_road.h"
#include "dictation/typing_texts.h"

namespace {

using namespace e2e;
using testsupport::eventually;
namespace fs = std::filesystem;

const std::string kText = "Café naïve Żółw {x: [1, 2]} ~ 100% € 5 @ \\ | Łódź";
constexpr auto kStartLimit = std::chrono::seconds(30);

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A headless sway of the test's own, ended by its PID.
class Sway {
 public:
  bool start(const fs::path& dir, const std::string& layout) {
    dir_ = dir;
    const std::string script =
        std::string(std::getenv("DICTORA_SOURCE_DIR")) + "/tests/harness/sway.sh";
    proc_ = Child({"bash", script, dir.string(), layout});
    if (!eventually([&] { return fs::exists(display()) && !(sock_ = ipc_socket()).empty(); },
                    kStartLimit))
      return false;
    return eventually([&] { return !msg("-t get_version").empty(); }, kStartLimit);
  }
  // An absolute WAYLAND_DISPLAY: the clients keep the test desktop's XDG_RUNTIME_DIR.
  std::string display() const { return (dir_ / "run" / "wayland-1").string(); }
  std::string msg(const std::string& args) const {
    return sh("SWAYSOCK=" + quoted(sock_) + " swaymsg " + args + " 2>/dev/null");
  }
  // The title of the window with the keyboard focus; empty when none has it.
  std::string focused_title() const {
    const Json tree = Json::parse(msg("-t get_tree"), nullptr, false);
    return tree.is_discarded() ? std::string() : focused_in(tree);
  }

 private:
  static std::string focused_in(const Json& node) {
    if (node.value("focused", false) && node.contains("app_id")) return node.value("name", "");
    for (const char* key : {"nodes", "floating_nodes"}) {
      if (!node.contains(key)) continue;
      for (const auto& child : node[key]) {
        if (auto found = focused_in(child); !found.empty()) return found;
      }
    }
    return {};
  }
  std::string ipc_socket() const {
    glob_t g{};
    std::string found;
    if (::glob((dir_ / "run" / "sway-ipc.*.sock").c_str(), 0, nullptr, &g) == 0 && g.gl_pathc)
      found = g.gl_pathv[0];
    globfree(&g);
    return found;
  }
  fs::path dir_;
  Child proc_;
  std::string sock_;
};

// A native Wayland client that records what it received in a file.
struct Target {
  const char* name;
  std::vector<std::string> (*argv)(const std::string& display, const std::string& title,
                                   const fs::path& output);
};

const Target kTargets[] = {
    // The terminal in raw mode: every byte foot sends is kept.
    {"foot",
     [](const std::string& display, const std::string& title, const fs::path& output) {
       return std::vector<std::string>{
           "env",  "WAYLAND_DISPLAY=" + display,
           "foot", "--title=" + title,
           "-e",   "sh",
           "-c",   "stty raw -echo; exec cat > " + quoted(output.string())};
     }},
    {"gtk3",
     [](const std::string& display, const std::string& title, const fs::path& output) {
       return std::vector<std::string>{"env",
                                       "WAYLAND_DISPLAY=" + display,
                                       "GDK_BACKEND=wayland",
                                       E2E_GTK_TEXT_FIELD,
                                       title,
                                       output.string()};
     }},
    {"qt",
     [](const std::string& display, const std::string& title, const fs::path& output) {
       return std::vector<std::string>{
           "env",
           "WAYLAND_DISPLAY=" + display,
           "QT_QPA_PLATFORM=wayland",
           "/usr/bin/python3",
           std::string(std::getenv("DICTORA_SOURCE_DIR")) + "/tests/harness/qt_line_edit.py",
           title,
           output.string()};
     }},
};

// The dictation chord, held while the speech plays. Sent to the test desktop's X server, where the
// application's key tap hears it.
bool dictate(const RoadApp& app, const Speech& speech) {
  Child voice = speech.play();
  const bool held = gesture::hold_push_to_talk(app, std::chrono::milliseconds(1500));
  voice.wait(std::chrono::seconds(10));
  return held;
}

World* const* const g_world_slot = register_world(
    {"sway", "swaymsg", "foot", "unshare", "xdotool", "espeak-ng"}, "Cafe naive, Lodz.");
// The world of the case running now.
World* world() {
  return *g_world_slot;
}

class WaylandRoad : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!world()->skip.empty()) GTEST_SKIP() << world()->skip;
    world()->fakes->reset();
  }
  void TearDown() override {
    if (app_ && HasFailure())
      std::cerr << "---- application log ----\n" << app_->process().stderr_text() << "\n";
  }
  std::unique_ptr<RoadApp> app_;
};

TEST_P(WaylandRoad, EachNativeClientGetsTheExactText_AndKeepsTheFocus) {
  const std::string layout = GetParam();
  const fakes::TempDir dir;
  Sway sway;
  ASSERT_TRUE(sway.start(dir.path() / "sway", layout)) << "sway did not start";

  Prepare prepare;
  prepare.settings.ai_cleanup = false;  // the transcript is typed as the backend gave it
  prepare.settings.beep_on_start = false;
  prepare.settings.beep_on_stop = false;
  prepare.env = {{"WAYLAND_DISPLAY", sway.display()}, {"XDG_SESSION_TYPE", "wayland"}};
  app_ = std::make_unique<RoadApp>(*world()->fakes, prepare);
  ASSERT_TRUE(app_->ready()) << app_->why();
  EXPECT_EQ(app_->log_count("choice=typer=virtual_keyboard chord=command"), 1u);
  const Json session = app_->ipc().ok("cmd_diagnostics")["session"];
  EXPECT_EQ(session["typer"], "virtual_keyboard") << session.dump();
  EXPECT_EQ(session["titles"], "x11+wlr_foreign_toplevel") << session.dump();

  for (const auto& target : kTargets) {
    SCOPED_TRACE(target.name);
    world()->fakes->add_rule(Json{{"listener", "backend"},
                                  {"method", "POST"},
                                  {"path", "/v1/transcribe"},
                                  {"times", 1},
                                  {"body", {{"text", kText}}}});
    const std::string title = std::string("wayland-") + target.name + "-" + layout;
    const fs::path output = dir.path() / (title + ".out");
    Child client(target.argv(sway.display(), title, output));
    ASSERT_TRUE(eventually([&] { return sway.focused_title() == title; }, kStartLimit))
        << "the client got no focus; focused: " << sway.focused_title();
    ASSERT_TRUE(eventually([&] { return fs::exists(output); }, kStartLimit))
        << "the client records nothing";
    const std::string before = read_file(output);

    const std::size_t jobs = app_->jobs_done();
    ASSERT_TRUE(dictate(*app_, world()->speech)) << "no capture started";
    ASSERT_TRUE(app_->wait_job_done(jobs));
    EXPECT_TRUE(eventually([&] { return read_file(output) == before + kText; }))
        << "expected: " << keys_test::escaped(kText)
        << "\nreceived: " << keys_test::escaped(read_file(output));
    EXPECT_EQ(sway.focused_title(), title);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, WaylandRoad, ::testing::Values("us", "de"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
