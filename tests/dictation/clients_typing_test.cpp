// Long dictated texts typed at full speed into real clients, under the US, Lithuanian, German and
// French layouts, on a private headless desktop: xterm, a GTK 3 entry, a Qt 5 line edit, a
// Chromium textarea and vim in insert mode inside xterm. Each text must arrive exactly: nothing
// dropped, doubled, reordered or changed in case, although its characters outside the layout
// are typed on spare keys bound for them and its third-level characters (@ in German, digits in
// Lithuanian) are among those. The layouts change between texts, as a user's may. Then many short
// dictations in one session, the later ones on a machine kept busy: each must arrive whole, its
// last key included, before the next one starts; together they need more spare keys than there
// are, so keys typed on are bound again to other characters between them.
//
// The text is read back from what each client writes out by itself (a file it saves, the page's
// own posts), never by sending the client keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <optional>
#include <thread>

#include "dictation/private_desktop.h"
#include "dictation/typing_texts.h"
#include "native/typing.h"

namespace {

using keys_test::run;
using keys_test::wait_until;
namespace fs = std::filesystem;

struct Client {
  const char* name;
  // The command line of a client whose window is titled `title` and which writes the text it
  // holds to `output`; the file exists once the client is ready for keys.
  std::vector<std::string> (*argv)(const std::string& title, const fs::path& output);
  const char* program;  // needed on the PATH (or as a path)
  bool final_newline;   // the file ends with a line break after the text (vim's write)
};

void PrintTo(const Client& c, std::ostream* os) {
  *os << c.name;
}

std::string harness(const char* file) {
  return std::string(KEYS_SOURCE_DIR) + "/tests/harness/" + file;
}

// xterm in UTF-8, so that the characters reach the program in the terminal as UTF-8 bytes.
std::vector<std::string> xterm(const std::string& title, std::vector<std::string> command) {
  std::vector<std::string> argv{"env", "LC_ALL=C.UTF-8", "xterm", "-u8", "-T", title, "-e"};
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

const Client kClients[] = {
    // The terminal in raw mode: every byte xterm sends is kept.
    {"Xterm",
     [](const std::string& title, const fs::path& output) {
       return xterm(title, {"sh", "-c", "stty raw -echo; exec cat > '" + output.string() + "'"});
     },
     "xterm", false},
    {"GtkEntry",
     [](const std::string& title, const fs::path& output) {
       return std::vector<std::string>{KEYS_GTK_TEXT_FIELD, title, output.string()};
     },
     KEYS_GTK_TEXT_FIELD, false},
    {"QtLineEdit",
     [](const std::string& title, const fs::path& output) {
       return std::vector<std::string>{"/usr/bin/python3", harness("qt_line_edit.py"), title,
                                       output.string()};
     },
     "/usr/bin/python3", false},
    {"ChromiumTextarea",
     [](const std::string& title, const fs::path& output) {
       return std::vector<std::string>{"/usr/bin/python3", harness("chromium_textarea.py"), title,
                                       output.string()};
     },
     "chromium", false},
    // vim writes its buffer after every change in insert mode; it is written once at the start,
    // so the file's existence says it runs.
    {"VimInXterm",
     [](const std::string& title, const fs::path& output) {
       return xterm(title, {"vim", "-u", "NONE", "-i", "NONE", "-N", "-n", "-c",
                            "set encoding=utf-8 notitle noswapfile nobackup nowritebackup", "-c",
                            "autocmd TextChangedI,TextChanged * silent! write", "-c",
                            "silent write", "-c", "startinsert", output.string()});
     },
     "vim", true},
};

struct Layout {
  const char* name;
  const std::string* text;  // the language text typed under it, after the mixed one
};

const Layout kLayouts[] = {
    {"us", &keys_test::kFrench},
    {"lt", &keys_test::kLithuanian},
    {"de", &keys_test::kGerman},
    {"fr", &keys_test::kFrench},
};

// Where two texts first differ, with a little of each around it.
std::string first_difference(const std::string& want, const std::string& got) {
  std::size_t i = 0;
  while (i < want.size() && i < got.size() && want[i] == got[i]) ++i;
  const std::size_t from = i > 20 ? i - 20 : 0;
  return "at byte " + std::to_string(i) + " of " + std::to_string(want.size()) + ": expected \"" +
         keys_test::escaped(want.substr(from, 60)) + "\", received \"" +
         keys_test::escaped(got.substr(from, 60)) + "\"";
}

// Short dictations: accents, curly quotes and dashes with plain words, each ending in a plain
// word and a full stop. Together they need several times the spare keys the us layout leaves
// empty, and most start on a key just bound again.
const std::string kShortDictations[] = {
    "Réunion à 10:20 — Jürgen: «Größe» “quoted” – fine, ok.",
    "Šarūnas ačiū — œuvre ’s “x” ok.",
    "plain words only, ok.",
    "Ελληνικά λέξεις “α” — ok.",
    "Русский текст ёж — «да» ok.",
    "ąčęėįšųūž ĄČĘĖĮŠŲŪŽ – ok.",
    "ÀÂÆÇÈÉÊËÎÏÔŒÙÛÜŸ àâæçèéêëîïôœùûüÿ ok.",
    "ðþøåæ ÐÞØÅÆ ‘quote’ „low“ ok.",
};
constexpr int kShortRounds = 4;       // every text this often: 32 dictations
constexpr int kShortLoadedFrom = 16;  // the dictations from this one on run on a busy machine

// Keeps every core busy from its start to its end (at most `limit`), as a loaded machine is. The
// cases of this suite hold a lock that keeps two burners from running at once.
class CpuBurner {
 public:
  explicit CpuBurner(std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    const unsigned n = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i)
      threads_.emplace_back([until](std::stop_token stop) {
        std::atomic<unsigned> spin = 0;
        while (!stop.stop_requested() && std::chrono::steady_clock::now() < until)
          for (int k = 0; k < 100000; ++k) spin.fetch_add(1, std::memory_order_relaxed);
      });
  }

 private:
  std::vector<std::jthread> threads_;  // stopped and joined when the burner goes
};

keys_test::PrivateDesktop* g_desktop = nullptr;
std::string g_why;

class DesktopEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    g_desktop = new keys_test::PrivateDesktop;
    if (!g_desktop->start(KEYS_SOURCE_DIR, &g_why)) return;
    for (const char* tool : {"xdotool", "setxkbmap"})
      if (run(std::string("command -v ") + tool).empty())
        g_why = std::string(tool) + " is not installed";
  }
  void TearDown() override {
    delete g_desktop;
    g_desktop = nullptr;
  }
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new DesktopEnv);

class TypingIntoRealClients : public ::testing::TestWithParam<Client> {
 protected:
  void TearDown() override { run("setxkbmap us"); }

  // Fails when the desktop, the client or its toolkit is missing.
  void require_client() {
    ASSERT_TRUE(g_why.empty()) << "no headless desktop for the clients: " << g_why;
    const Client& client = GetParam();
    if (client.program[0] == '/') {
      ASSERT_TRUE(fs::exists(client.program)) << client.program << " is not installed";
    } else {
      ASSERT_FALSE(run(std::string("command -v ") + client.program).empty())
          << client.program << " is not installed (scripts/packages.txt lists it)";
    }
    if (std::string(client.name) == "QtLineEdit") {
      ASSERT_EQ(run("/usr/bin/python3 -c 'import PyQt5.QtWidgets; print(1)' 2>&1"), "1")
          << "PyQt5 is not installed (python3-pyqt5)";
    }
  }

  // Starts the client, gives its window the focus and waits until it is ready for keys (some
  // clients say so only once they have the focus).
  bool open(const std::string& title, const fs::path& output, std::string* why) {
    proc_ = keys_test::Child(GetParam().argv(title, output));
    if (proc_.pid() <= 0) return *why = "the client did not start", false;
    if (!wait_until(
            [&] {
              id_ = run("xdotool search --name '^" + title + "$' 2>/dev/null | head -n1");
              return !id_.empty();
            },
            std::chrono::seconds(60)))
      return *why = "no window titled " + title + " appeared", false;
    if (!wait_until(
            [&] {
              run("xdotool windowactivate --sync " + id_ + " 2>/dev/null");
              run("xdotool windowfocus --sync " + id_ + " 2>/dev/null");
              return run("xdotool getactivewindow 2>/dev/null") == id_;
            },
            std::chrono::seconds(20)))
      return *why = "the client's window got no focus", false;
    if (!wait_until([&] { return fs::exists(output); }, std::chrono::seconds(60)))
      return *why = "the client wrote no " + output.string(), false;
    return true;
  }

  keys_test::Child proc_;
  std::string id_;
};

TEST_P(TypingIntoRealClients, LongMixedTexts_ArriveExactlyUnderEachLayout) {
  ASSERT_NO_FATAL_FAILURE(require_client());
  const Client& client = GetParam();
  const std::string title = std::string("typing-") + client.name;
  const fs::path output = g_desktop->dir() / (title + ".out");
  std::string why;
  ASSERT_TRUE(open(title, output, &why)) << why;

  native::Typer typer;  // as the application keeps it: bindings stay between the texts
  std::string expected;
  for (const auto& layout : kLayouts) {
    SCOPED_TRACE(std::string("layout ") + layout.name);
    run(std::string("setxkbmap ") + layout.name);
    for (const std::string* text : {&keys_test::kMixed, layout.text}) {
      auto typed = typer.type(*text);
      ASSERT_TRUE(typed.has_value()) << typed.error();
      expected += *text;
      const std::string want = client.final_newline ? expected + "\n" : expected;
      std::string got;
      // A client redraws its whole text for each key, which a sanitizer build of it does
      // slowly on a busy machine: the limit is for a stuck client, not a measure.
      EXPECT_TRUE(wait_until([&] { return (got = keys_test::read_file(output)) == want; },
                             std::chrono::seconds(60)))
          << client.name << " under " << layout.name << ": " << first_difference(want, got);
      if (got != want) return;  // the next texts would only repeat the difference
    }
  }
}

TEST_P(TypingIntoRealClients, ManyShortDictations_EachArrivesWholeQuietAndLoaded) {
  ASSERT_NO_FATAL_FAILURE(require_client());
  const Client& client = GetParam();
  const std::string title = std::string("short-") + client.name;
  const fs::path output = g_desktop->dir() / (title + ".out");
  std::string why;
  ASSERT_TRUE(open(title, output, &why)) << why;

  native::Typer typer;
  std::string expected;
  std::optional<CpuBurner> load;
  for (int round = 0; round < kShortRounds; ++round) {
    for (std::size_t i = 0; i < std::size(kShortDictations); ++i) {
      const int n = round * static_cast<int>(std::size(kShortDictations)) + static_cast<int>(i);
      if (n == kShortLoadedFrom) load.emplace(std::chrono::seconds(30));
      SCOPED_TRACE("dictation " + std::to_string(n + 1) + (load ? ", loaded" : ", quiet"));
      auto typed = typer.type(kShortDictations[i]);
      ASSERT_TRUE(typed.has_value()) << typed.error();
      expected += kShortDictations[i];
      const std::string want = client.final_newline ? expected + "\n" : expected;
      std::string got;
      // Nothing is typed until the whole dictation is there: a key the client holds back shows
      // here and not when the next dictation's keys wake it.
      EXPECT_TRUE(wait_until([&] { return (got = keys_test::read_file(output)) == want; },
                             std::chrono::seconds(60)))
          << client.name << ": " << first_difference(want, got);
      if (got != want) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Clients, TypingIntoRealClients, ::testing::ValuesIn(kClients),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
