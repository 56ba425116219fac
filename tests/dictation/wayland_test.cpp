// The dictation road in a Wayland session, through the real binary: headless sway (its own, in a
// user namespace: tests/harness/sway.sh) under the us and de layouts, a native Wayland target
// (foot, a GTK 3 window, a Qt window) holding the focus, the chord, speech into the virtual
// microphone, the fake backend's transcript, and the exact text read back from the target,
// typed through the application's virtual keyboard. The focus must stay on the target. With
// XWayland on, X11 clients (xterm, a GTK 3 window on GDK's X11 backend, Chromium) get the same
// exact text beside a native one, through the keymap Xwayland mirrors from the virtual keyboard.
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
// A client's window and its first record: Chromium on two busy cores takes the longest.
constexpr auto kClientLimit = std::chrono::seconds(120);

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
  enum class XWayland { Off, On };
  bool start(const fs::path& dir, const std::string& layout, XWayland xwayland = XWayland::Off) {
    dir_ = dir;
    const std::string script =
        std::string(std::getenv("DICTORA_SOURCE_DIR")) + "/tests/harness/sway.sh";
    proc_ = Child(
        {"bash", script, dir.string(), layout, xwayland == XWayland::On ? "xwayland" : "disable"});
    if (!eventually([&] { return fs::exists(display()) && !(sock_ = ipc_socket()).empty(); },
                    kStartLimit))
      return false;
    return eventually([&] { return !msg("-t get_version").empty(); }, kStartLimit);
  }
  // An absolute WAYLAND_DISPLAY: the clients keep the test desktop's XDG_RUNTIME_DIR.
  std::string display() const { return (dir_ / "run" / "wayland-1").string(); }
  // Xwayland's DISPLAY, as sway hands it to the programs it runs; empty when it has none.
  std::string x_display() const {
    const fs::path file = dir_ / "x-display";
    msg("exec " + quoted("printf %s \"$DISPLAY\" > " + quoted(file.string())));
    std::string found;
    eventually([&] { return !(found = read_file(file)).empty(); }, kStartLimit);
    return found;
  }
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

// The session's displays, as its clients are given them.
struct Displays {
  std::string wayland;
  std::string x11;  // Xwayland's; empty without it
};

// A client that records what it received in a file, and the text dictated into it.
struct Target {
  const char* name;
  std::vector<std::string> (*argv)(const Displays& displays, const std::string& title,
                                   const fs::path& output);
  const std::string& text;
};

// The terminal in raw mode: every byte the terminal sends is kept.
const std::string kRawCat = "stty raw -echo; exec cat > ";

// More distinct characters than the virtual keyboard's map holds (300 CJK ideographs, then some of
// them again): the map is made anew mid-text, and no key may be read with the wrong map. Typed into
// foot: an X client of Xwayland may read a map late (see the virtual keyboard), and once in ten
// runs xterm lost a part of it.
const std::string kManyCharacters = [] {
  std::string out = kText + " ";
  auto add = [&](char32_t cp) {  // three bytes of UTF-8 each
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  };
  for (char32_t cp = 0x4E00; cp < 0x4E00 + 300; ++cp) add(cp);
  out += " ";
  for (char32_t cp = 0x4E00; cp < 0x4E00 + 300; cp += 7) add(cp);
  return out;
}();

std::vector<std::string> foot(const Displays& displays, const std::string& title,
                              const fs::path& output) {
  return {"env", "WAYLAND_DISPLAY=" + displays.wayland, "foot", "--title=" + title, "-e", "sh",
          "-c",  kRawCat + quoted(output.string())};
}

const Target kNativeTargets[] = {
    {"foot", foot, kText},
    {"gtk3",
     [](const Displays& displays, const std::string& title, const fs::path& output) {
       return std::vector<std::string>{"env",
                                       "WAYLAND_DISPLAY=" + displays.wayland,
                                       "GDK_BACKEND=wayland",
                                       E2E_GTK_TEXT_FIELD,
                                       title,
                                       output.string()};
     },
     kText},
    {"qt",
     [](const Displays& displays, const std::string& title, const fs::path& output) {
       return std::vector<std::string>{
           "env",
           "WAYLAND_DISPLAY=" + displays.wayland,
           "QT_QPA_PLATFORM=wayland",
           "/usr/bin/python3",
           std::string(std::getenv("DICTORA_SOURCE_DIR")) + "/tests/harness/qt_line_edit.py",
           title,
           output.string()};
     },
     kText},
};

// X11 clients of Xwayland, and a native one between them: the keymap changes while either kind
// has the focus. Chromium comes first, on a map fresh but for a space: it takes some keys for the
// US key at their code, and the capital J of the long mixed text once landed on Backspace's.
const Target kXWaylandTargets[] = {
    {"chromium",
     [](const Displays& displays, const std::string& title, const fs::path& output) {
       return std::vector<std::string>{
           "env",
           "DISPLAY=" + displays.x11,
           "/usr/bin/python3",
           std::string(std::getenv("DICTORA_SOURCE_DIR")) + "/tests/harness/chromium_textarea.py",
           title,
           output.string()};
     },
     keys_test::kMixed},
    {"xterm",
     [](const Displays& displays, const std::string& title, const fs::path& output) {
       return std::vector<std::string>{"env",
                                       "DISPLAY=" + displays.x11,
                                       "LC_ALL=C.UTF-8",
                                       "xterm",
                                       "-u8",
                                       "-T",
                                       title,
                                       "-e",
                                       "sh",
                                       "-c",
                                       kRawCat + quoted(output.string())};
     },
     kText},
    {"foot", foot, kManyCharacters},
    {"gtk3-x11",
     [](const Displays& displays, const std::string& title, const fs::path& output) {
       return std::vector<std::string>{
           "env",          "DISPLAY=" + displays.x11, "GDK_BACKEND=x11", E2E_GTK_TEXT_FIELD, title,
           output.string()};
     },
     kText},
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
    {"sway", "swaymsg", "foot", "xterm", "chromium", "unshare", "xdotool", "espeak-ng"},
    "Cafe naive, Lodz.");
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

  // Starts the application in the sway session; false (with the reason) when it is not ready.
  ::testing::AssertionResult start_app(const Sway& sway) {
    Prepare prepare;
    prepare.settings.ai_cleanup = false;  // the transcript is typed as the backend gave it
    prepare.settings.beep_on_start = false;
    prepare.settings.beep_on_stop = false;
    prepare.env = {{"WAYLAND_DISPLAY", sway.display()}, {"XDG_SESSION_TYPE", "wayland"}};
    app_ = std::make_unique<RoadApp>(*world()->fakes, prepare);
    if (!app_->ready()) return ::testing::AssertionFailure() << app_->why();
    return ::testing::AssertionSuccess();
  }

  // One dictation into each target in turn, each holding the focus: its text must arrive exactly
  // and the focus stay.
  template <std::size_t N>
  void dictate_into_each(const Sway& sway, const Displays& displays, const Target (&targets)[N],
                         const fs::path& dir) {
    for (const auto& target : targets) {
      SCOPED_TRACE(target.name);
      world()->fakes->add_rule(Json{{"listener", "backend"},
                                    {"method", "POST"},
                                    {"path", "/v1/transcribe"},
                                    {"times", 1},
                                    {"body", {{"text", target.text}}}});
      const std::string title = std::string("wayland-") + target.name + "-" + GetParam();
      const fs::path output = dir / (title + ".out");
      Child client(target.argv(displays, title, output));
      ASSERT_TRUE(eventually([&] { return sway.focused_title() == title; }, kClientLimit))
          << "the client got no focus; focused: " << sway.focused_title();
      ASSERT_TRUE(eventually([&] { return fs::exists(output); }, kClientLimit))
          << "the client records nothing";
      const std::string before = read_file(output);

      const std::size_t jobs = app_->jobs_done();
      ASSERT_TRUE(dictate(*app_, world()->speech)) << "no capture started";
      ASSERT_TRUE(app_->wait_job_done(jobs));
      EXPECT_TRUE(eventually([&] { return read_file(output) == before + target.text; }))
          << "expected: " << keys_test::escaped(target.text)
          << "\nreceived: " << keys_test::escaped(read_file(output));
      EXPECT_EQ(sway.focused_title(), title);
    }
  }

  std::unique_ptr<RoadApp> app_;
};

TEST_P(WaylandRoad, EachNativeClientGetsTheExactText_AndKeepsTheFocus) {
  const fakes::TempDir dir;
  Sway sway;
  ASSERT_TRUE(sway.start(dir.path() / "sway", GetParam())) << "sway did not start";
  ASSERT_TRUE(start_app(sway));
  EXPECT_EQ(app_->log_count("choice=typer=virtual_keyboard chord=command"), 1u);
  const Json session = app_->ipc().ok("cmd_diagnostics")["session"];
  EXPECT_EQ(session["typer"], "virtual_keyboard") << session.dump();
  EXPECT_EQ(session["titles"], "x11+wlr_foreign_toplevel") << session.dump();
  dictate_into_each(sway, {sway.display(), ""}, kNativeTargets, dir.path());
}

TEST_P(WaylandRoad, XWaylandClientsGetTheExactText_BesideANativeOne) {
  const fakes::TempDir dir;
  Sway sway;
  ASSERT_TRUE(sway.start(dir.path() / "sway", GetParam(), Sway::XWayland::On))
      << "sway did not start";
  const Displays displays{sway.display(), sway.x_display()};
  ASSERT_FALSE(displays.x11.empty()) << "sway started no Xwayland";
  ASSERT_TRUE(start_app(sway));
  EXPECT_EQ(app_->log_count("choice=typer=virtual_keyboard chord=command"), 1u);
  dictate_into_each(sway, displays, kXWaylandTargets, dir.path());
}

INSTANTIATE_TEST_SUITE_P(Layouts, WaylandRoad, ::testing::Values("us", "de"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
