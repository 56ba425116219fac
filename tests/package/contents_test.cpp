// The Debian package of this build as Debian's own tools see it, without installing it (no root
// needed): lintian's verdict, the manual page as man renders it, the copyright file in the
// machine-readable format, the dates taken from the changelog, the scalable icon against the
// PNG sizes, and --version and --help of the packaged program answering without a display.
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "package/deb.h"
#include "support/app_harness.h"
#include "support/temp_dir.h"

namespace {

using namespace testsupport;
namespace fs = std::filesystem;

struct Ran {
  int status = -1;
  std::string out, err;
};

// Runs a tool (absolute path) to its end in a scratch HOME with its outputs captured.
Ran run(const std::vector<std::string>& command,
        std::map<std::string, std::optional<std::string>> env = {}) {
  TempHome scratch;
  Launch how;
  how.binary = command.front();
  how.args = {command.begin() + 1, command.end()};
  how.env = std::move(env);
  how.test_socket = false;
  AppProcess tool(scratch, std::move(how));
  const auto status = tool.wait_exit(600s);
  return {status.value_or(-1), tool.stdout_text(), tool.stderr_text()};
}

fs::path source_dir() {
  return std::getenv("DICTORA_SOURCE_DIR");
}

// YYYY-MM-DD (UTC) of the changelog's newest entry.
std::string changelog_day() {
  const Ran stamp = run({"/usr/bin/dpkg-parsechangelog", "-l",
                         (source_dir() / "assets/linux/changelog").string(), "-S", "Timestamp"});
  const std::time_t at = std::stoll(stamp.out);
  std::tm utc{};
  gmtime_r(&at, &utc);
  char day[11];
  std::strftime(day, sizeof day, "%F", &utc);
  return day;
}

class PackageContents : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<support::TempDir>();
    const auto made = package_test::make_deb(dir_->path());
    deb_ = made.deb;
    if (deb_.empty()) {
      error_ = made.error;
      return;
    }
    const Ran unpacked =
        run({"/usr/bin/dpkg-deb", "-x", deb_.string(), (dir_->path() / "root").string()});
    if (unpacked.status != 0) error_ = "dpkg-deb could not unpack it: " + unpacked.err;
  }
  static void TearDownTestSuite() { dir_.reset(); }

  void SetUp() override { ASSERT_TRUE(error_.empty()) << error_; }

  // A path inside the unpacked package, "usr/..." without the leading slash.
  static fs::path in_package(const std::string& path) { return dir_->path() / "root" / path; }

  static inline std::unique_ptr<support::TempDir> dir_;
  static inline fs::path deb_;
  static inline std::string error_;
};

TEST_F(PackageContents, LintianReportsNoErrorAndNoWarning) {
  const Ran lint = run({"/usr/bin/lintian", "--fail-on", "error,warning", deb_.string()});
  EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
  std::istringstream lines(lint.out);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_FALSE(line.starts_with("E: ") || line.starts_with("W: ")) << line;
  }
}

TEST_F(PackageContents, ManualPageRendersWithoutWarningsAndCoversTheProgramsPlaces) {
  const fs::path page = in_package("usr/share/man/man1/dictora.1.gz");
  const Ran man = run({"/usr/bin/man", "--warnings", "-l", page.string()},
                      {{"MANWIDTH", "80"}, {"LC_ALL", "C.UTF-8"}});
  ASSERT_EQ(man.status, 0) << man.err;
  EXPECT_EQ(man.err, "");
  for (const char* text :
       {"NAME", "dictora - ", "SYNOPSIS", "DESCRIPTION", "--autostart", "--chord", "--version",
        "--help", "DICTORA_LOG", "QUORBIN_BACKEND_URL", "~/.local/share/com.quorbin.app/",
        "~/.local/state/com.quorbin.app/logs/", "~/.config/autostart/com.quorbin.app.desktop",
        "~/.cache/com.quorbin.app/", "REMOVING THE DATA", "rm -r ~/.local/share/com.quorbin.app"}) {
    EXPECT_NE(man.out.find(text), std::string::npos) << text << "\n" << man.out;
  }
}

// The manual page and the AppStream release carry the changelog's day, whenever the build ran.
TEST_F(PackageContents, ReleaseDatesComeFromTheChangelog) {
  const std::string day = changelog_day();
  const Ran man = run({"/usr/bin/man", "-l", in_package("usr/share/man/man1/dictora.1.gz")},
                      {{"MANWIDTH", "80"}});
  const std::string footer = man.out.substr(man.out.rfind('\n', man.out.size() - 2));
  EXPECT_NE(footer.find(day), std::string::npos) << footer;
  const std::string metainfo =
      read_file(in_package("usr/share/metainfo/com.quorbin.app.metainfo.xml"));
  EXPECT_NE(metainfo.find("<release version=\"0.2.4\" date=\"" + day + "\">"), std::string::npos)
      << metainfo;
  const Ran valid = run({"/usr/bin/appstreamcli", "validate", "--pedantic", "--no-net",
                         in_package("usr/share/metainfo/com.quorbin.app.metainfo.xml")});
  EXPECT_EQ(valid.status, 0) << valid.out << valid.err;
}

TEST_F(PackageContents, CopyrightIsMachineReadableAndTheChangelogIsTheRepositorysOwn) {
  const fs::path checker = source_dir() / "tests/package/check_copyright.py";
  const Ran copyright =
      run({"/usr/bin/python3", checker.string(), in_package("usr/share/doc/dictora/copyright")});
  EXPECT_EQ(copyright.status, 0) << copyright.out << copyright.err;
  const Ran changelog =
      run({"/usr/bin/gzip", "-dc", in_package("usr/share/doc/dictora/changelog.gz").string()});
  EXPECT_EQ(changelog.status, 0) << changelog.err;
  EXPECT_EQ(changelog.out, read_file(source_dir() / "assets/linux/changelog"));
}

// Drawn by librsvg (as the desktop draws it), the scalable icon is the PNG icon of each size.
TEST_F(PackageContents, ScalableIconDrawsTheSameImageAsEachPngSize) {
  const fs::path svg = in_package("usr/share/icons/hicolor/scalable/apps/com.quorbin.app.svg");
  for (const int size : {32, 128, 256}) {
    const std::string dims = std::to_string(size) + "x" + std::to_string(size);
    const fs::path drawn = dir_->path() / ("drawn-" + dims + ".png");
    const Ran draw = run({"/usr/bin/rsvg-convert", "-w", std::to_string(size), "-h",
                          std::to_string(size), svg.string(), "-o", drawn.string()});
    ASSERT_EQ(draw.status, 0) << draw.err;
    const fs::path png =
        in_package("usr/share/icons/hicolor/" + dims + "/apps/com.quorbin.app.png");
    // ImageMagick's compare prints "<absolute> (<normalised>)" and exits 1 when the images differ.
    const Ran diff =
        run({"/usr/bin/compare", "-metric", "RMSE", png.string(), drawn.string(), "null:"});
    const auto open = diff.err.find('(');
    ASSERT_NE(open, std::string::npos) << diff.err;
    // Only the edges of the rounded corners may differ: the PNGs are drawn without smoothing.
    EXPECT_LT(std::stod(diff.err.substr(open + 1)), 0.02) << dims << ": " << diff.err;
  }
}

// From a terminal without a desktop: the answer, exit 0, and nothing written into the HOME.
TEST_F(PackageContents, VersionAndHelpAnswerWithoutADisplayAndTouchNoFile) {
  struct Case {
    const char* arg;
    std::vector<std::string> shows;
    bool whole = false;  // the output is exactly shows[0]
  };
  const std::vector<Case> cases = {
      {"--version", {"dictora 0.2.4\n"}, true},
      {"--help",
       {"Usage: dictora [--autostart]\n", "--chord press|release|toggle", "--version", "--help",
        "dictora(1)"}},
      {"-h", {"Usage: dictora [--autostart]\n"}},
  };
  for (const Case& c : cases) {
    TempHome home;
    Launch how;
    how.binary = in_package("usr/bin/dictora");
    how.args = {c.arg, "--autostart"};
    how.test_socket = false;
    how.env = {{"DISPLAY", {}},
               {"WAYLAND_DISPLAY", {}},
               {"DBUS_SESSION_BUS_ADDRESS", {}},
               {"XDG_RUNTIME_DIR", {}}};
    AppProcess app(home, std::move(how));
    EXPECT_EQ(app.wait_exit(), 0) << c.arg << ": " << app.stderr_text();
    EXPECT_EQ(app.stderr_text(), "") << c.arg;
    for (const std::string& text : c.shows) {
      EXPECT_NE(app.stdout_text().find(text), std::string::npos) << c.arg << ": " << text;
    }
    if (c.whole) {
      EXPECT_EQ(app.stdout_text(), c.shows.front()) << c.arg;
    }
    for (const char* folder : {".local", ".config", ".cache"}) {
      EXPECT_FALSE(fs::exists(home.path() / folder)) << c.arg << " made " << folder;
    }
  }
}

}  // namespace
