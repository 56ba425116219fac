// The login item, single instance, tray and the application context, on real files and a real
// session bus.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "native/autostart.h"
#include "native/dialogs.h"
#include "native/framework.h"
#include "native/single_instance.h"
#include "shell/app_info.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The re-executed process of the restart test: it records its command line and ends at once.
const int kRestartProbe = [] {
  // This initialiser runs before main, so in the re-executed process GoogleTest never starts. The
  // variable holds the path of the file to write, and Restart.Child sets it just before
  // restarting.
  const char* marker = getenv("DICTORA_FW_RESTARTED");
  if (!marker) return 0;
  // The kernel gives the arguments with a NUL after each one, so both streams are binary and the
  // bytes are copied unchanged.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  // The temporary stream is closed at the end of this statement. That matters because _exit runs
  // no destructors and would lose anything still buffered.
  std::ofstream(marker, std::ios::binary) << s.str();
  // Status 0 is what std::system returns to the parent test, since the restart keeps the same
  // process.
  _exit(0);
}();

using support::TempDir;

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison in the caller.
std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// --- login item -------------------------------------------------------------------------------

TEST(LoginItem, EnableCreatesEntry_WhenAutostartFolderIsMissing) {
  TempDir home;
  // Neither config nor autostart exists yet, so enable has to create two levels of folders before
  // it can write the file.
  auto file = home.path() / "config" / "autostart" / "com.quorbin.app.desktop";
  native::LoginItem item(file, "/opt/dictora/bin/dictora", {"--autostart"});
  ASSERT_EQ(item.is_enabled(), false);
  ASSERT_TRUE(item.enable());
  EXPECT_EQ(item.is_enabled(), true);
  auto text = read(file);
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  // The newlines on both sides pin the whole line: an extra argument, or a key that merely ends in
  // Exec, would not match.
  EXPECT_NE(text.find("\nExec=/opt/dictora/bin/dictora --autostart\n"), std::string::npos);
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
}

TEST(LoginItem, DisableRemovesEntry_AndMissingFileIsSuccess) {
  TempDir home;
  auto file = home.path() / "autostart" / "com.quorbin.app.desktop";
  native::LoginItem item(file, "/usr/bin/dictora", {"--autostart"});
  EXPECT_TRUE(item.disable());  // nothing there yet
  ASSERT_TRUE(item.enable());
  ASSERT_TRUE(item.disable());
  // Disabling has to delete the file; writing Hidden=true into it would satisfy is_enabled but not
  // this check.
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(item.is_enabled(), false);
}

TEST(LoginItem, IsEnabledReadsHidden) {
  // Among these contents only a Hidden key with the value true switches the entry off, with or
  // without spaces around the equals sign. A file without the key counts as enabled, even an empty
  // one.
  struct Case {
    const char* content;
    bool enabled;
  } cases[] = {
      {"[Desktop Entry]\nExec=x\n", true},
      {"[Desktop Entry]\nExec=x\nHidden=true\n", false},
      {"[Desktop Entry]\nHidden = true\n", false},
      {"[Desktop Entry]\nHidden=false\n", true},
      {"", true},
  };
  TempDir home;
  auto file = home.path() / "com.quorbin.app.desktop";
  native::LoginItem item(file, "/usr/bin/dictora", {"--autostart"});
  for (const auto& c : cases) {
    // The temporary stream truncates the file and closes it before the next line. One item serves
    // all the cases, so is_enabled has to read the file anew on each call.
    std::ofstream(file) << c.content;
    EXPECT_EQ(item.is_enabled(), c.enabled) << c.content;
  }
}

TEST(LoginItem, ExecQuotesPathsWithSpaces) {
  TempDir home;
  auto file = home.path() / "a.desktop";
  native::LoginItem item(file, "/opt/My Apps/dictora", {"--autostart"});
  ASSERT_TRUE(item.enable());
  // Only the path that holds a space gets quotes; the plain argument after it stays bare.
  EXPECT_NE(read(file).find("\nExec=\"/opt/My Apps/dictora\" --autostart\n"), std::string::npos);
}

TEST(LoginItem, EnableFails_WhenFolderCannotBeCreated) {
  TempDir home;
  // A regular file where a folder is needed makes creation fail for root as well, which a folder
  // without write permission would not.
  std::ofstream(home.path() / "blocker") << "file, not a folder";
  native::LoginItem item(home.path() / "blocker" / "autostart" / "x.desktop", "/usr/bin/dictora",
                         {"--autostart"});
  auto r = item.enable();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("failed to create"), std::string::npos);
}

TEST(LoginItem, ForCurrentUser_UsesXdgConfigHomeAndThisBinary) {
  TempDir home;
  // Copied into a string before setenv, because changing the variable may invalidate the pointer
  // that getenv returned.
  std::string old = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
  setenv("XDG_CONFIG_HOME", (home.path() / "cfg").c_str(), 1);
  auto item = native::LoginItem::for_current_user();
  EXPECT_EQ(item.file(), home.path() / "cfg" / "autostart" / "com.quorbin.app.desktop");
  ASSERT_TRUE(item.enable());
  // The link names the running test binary, which is the program for_current_user has to write
  // into the entry.
  auto exe = fs::read_symlink("/proc/self/exe").string();
  EXPECT_NE(read(item.file()).find("Exec=" + exe + " --autostart\n"), std::string::npos);
  // Unset and empty were merged when the old value was saved, so both end as unset here.
  if (old.empty()) {
    unsetenv("XDG_CONFIG_HOME");
  } else {
    setenv("XDG_CONFIG_HOME", old.c_str(), 1);
  }
}

// --- single instance ----------------------------------------------------------------------------

TEST(SingleInstance, SecondLaunchReachesFirst_WithArgsAndCwd) {
  TempDir dir;
  std::vector<std::string> got_args;
  std::string got_cwd;
  bool called = false;
  auto first = native::SingleInstance::acquire(dir.path(), "dictora-test", {"dictora"},
                                               [&](std::vector<std::string> args, std::string cwd) {
                                                 got_args = std::move(args);
                                                 got_cwd = std::move(cwd);
                                                 // Set last, so the arguments and the folder are
                                                 // already stored when the wait below sees the flag.
                                                 called = true;
                                               });
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ((*first)->role(), native::SingleInstance::Role::Primary);

  // The second launch blocks until the first has read its message: run it beside the loop.
  std::atomic<int> second_role{-1};
  // The result leaves the thread as a number: -1 means nothing was stored, -2 means acquire
  // failed, and other values are the role.
  std::thread second([&] {
    auto s = native::SingleInstance::acquire(dir.path(), "dictora-test",
                                             {"dictora", "--autostart", "x y"}, [](auto, auto) {});
    second_role = s ? static_cast<int>((*s)->role()) : -2;
  });
  // EXPECT and not ASSERT: returning early would destroy a thread that is still joinable, and that
  // terminates the process.
  EXPECT_TRUE(native::pump_until([&] { return called; }, 1000));
  second.join();
  EXPECT_EQ(second_role.load(), static_cast<int>(native::SingleInstance::Role::Secondary));
  // The argument "x y" must arrive as one element, so the message has to keep the borders between
  // arguments and not join them with spaces.
  EXPECT_EQ(got_args, (std::vector<std::string>{"dictora", "--autostart", "x y"}));
  // Both launches live in this process and so share its working directory.
  EXPECT_EQ(got_cwd, fs::current_path().string());
}

TEST(SingleInstance, ReleaseLetsTheNextInstanceBePrimary) {
  TempDir dir;
  auto first = native::SingleInstance::acquire(dir.path(), "dictora-test", {}, [](auto, auto) {});
  ASSERT_TRUE(first);
  (*first)->release();
  // The first object is still alive at this point, so it is release, not destruction, that has to
  // give up the primary role.
  auto next = native::SingleInstance::acquire(dir.path(), "dictora-test", {}, [](auto, auto) {});
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ((*next)->role(), native::SingleInstance::Role::Primary);
}

TEST(SingleInstance, DifferentDataDirectoriesDoNotMeet) {
  TempDir a, b;
  // Both calls use the same name, so only the directory can keep the two apart.
  auto first = native::SingleInstance::acquire(a.path(), "dictora-test", {}, [](auto, auto) {});
  auto other = native::SingleInstance::acquire(b.path(), "dictora-test", {}, [](auto, auto) {});
  ASSERT_TRUE(first);
  ASSERT_TRUE(other);
  EXPECT_EQ((*first)->role(), native::SingleInstance::Role::Primary);
  EXPECT_EQ((*other)->role(), native::SingleInstance::Role::Primary);
}

// --- restart ---------------------------------------------------------------------------------

// Runs only inside the child that Restart.ReExecutesInPlace starts.
TEST(Restart, Child) {
  // The variable does two jobs: its presence marks the child run, and its value is the path the
  // probe will write to.
  const char* marker = getenv("DICTORA_FW_RESTART_CHILD");
  if (!marker) GTEST_SKIP() << "runs only as the child of Restart.ReExecutesInPlace";
  // These stand in for the real command line. The restart has to repeat exactly this list, and "x
  // y" shows whether a space survives.
  std::vector<std::string> args = {"test_framework_services", "--gtest_filter=Restart.Child",
                                   "x y"};
  // The pointers lead into the strings of args, so args must not change or go away while argv is
  // in use.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  auto app = native::App::create(static_cast<int>(argv.size()), argv.data());
  ASSERT_TRUE(app) << app.error();
  // Written beside the marker, so the parent can tell that the hook ran before the process was
  // replaced.
  std::string hook_file = std::string(marker) + ".hook";
  (*app)->add_before_restart([hook_file] { std::ofstream(hook_file) << "ran"; });
  // Set only now: had it been there when this child started, kRestartProbe would have ended the
  // child before any test ran. The re-executed process inherits it.
  setenv("DICTORA_FW_RESTARTED", marker, 1);
  // A successful restart replaces the process and never returns, so reaching the next line is a
  // failure in itself, and the returned text says why.
  std::string error = (*app)->restart();
  FAIL() << error;
}

TEST(Restart, ReExecutesInPlaceWithTheSameArguments) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs the headless desktop (DISPLAY)";
  TempDir dir;
  auto marker = dir.path() / "cmdline";
  // The shell resolves this path, so it needs this test's process id; /proc/self/exe could name
  // the shell itself. The quotes keep the marker path in one piece.
  std::string cmd = "DICTORA_FW_RESTART_CHILD='" + marker.string() + "' /proc/" +
                    std::to_string(getpid()) + "/exe --gtest_filter=Restart.Child >/dev/null 2>&1";
  // The restart happens in place under the same process id, so when system returns, the
  // re-executed process has ended and its marker is complete. A skipped child would also return 0,
  // which is why both files are checked next.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(read(fs::path(marker.string() + ".hook")), "ran");
  std::string expected;
  for (const char* a : {"test_framework_services", "--gtest_filter=Restart.Child", "x y"}) {
    expected += a;
    // Added as a char, because appending the literal "\0" as a C string would add nothing. The
    // three arguments have 23, 28 and 3 characters, so with their NULs 57 bytes are expected.
    expected += '\0';
  }
  EXPECT_EQ(read(marker), expected);
}

// --- the application context -----------------------------------------------------------------

TEST(FileChooser, ExtensionPatternsMatchEveryLetterCase) {
  // Each letter becomes a bracket pair of both cases, while digits and dots stay: "mp3" gives
  // [mM][pP]3. The glob characters *, ?, [ and ] are put in brackets of their own so that they
  // match literally. An empty extension leaves just "*.".
  const std::pair<const char*, const char*> cases[] = {
      {"mp3", "*.[mM][pP]3"},          {"M4A", "*.[mM]4[aA]"},
      {"webm", "*.[wW][eE][bB][mM]"},  {"tar.gz", "*.[tT][aA][rR].[gG][zZ]"},
      {"a*?[]", "*.[aA][*][?][[][]]"}, {"", "*."},
  };
  for (const auto& [ext, pattern] : cases)
    EXPECT_EQ(native::extension_pattern(ext), pattern) << ext;
}

TEST(AppInfo, HoldsTheCompiledInConfiguration) {
  auto ctx = shell::app_info::build_app_info();
  ASSERT_TRUE(ctx) << ctx.error();
  EXPECT_EQ(ctx->config.identifier, "com.quorbin.app");
  EXPECT_EQ(ctx->config.product_name, "Dictora");
  EXPECT_EQ(ctx->config.version, "0.2.4");
  // The package holds the version separately from the config, so a new version has to reach both.
  EXPECT_EQ(ctx->package.version.text(), "0.2.4");
  EXPECT_EQ(ctx->package.description, "Voice typing for Windows and macOS");
  ASSERT_EQ(ctx->config.updater.endpoints.size(), 2u);
  // The order of the endpoints is part of the check, not only their presence.
  EXPECT_TRUE(ctx->config.updater.endpoints[0].ends_with("/updates/latest.json"));
  EXPECT_TRUE(ctx->config.updater.endpoints[1].ends_with("/releases/latest/download/latest.json"));
  EXPECT_EQ(ctx->config.updater.pubkey.size(), 152u);
  EXPECT_EQ(ctx->default_icon.width, 32);
  // 32 by 32 pixels with four bytes each make 4096.
  EXPECT_EQ(ctx->default_icon.rgba.size(), 4096u);
  // The hex escape ends before P, which is not a hex digit, so this is the byte 0x89 followed by
  // "PNG".
  EXPECT_TRUE(ctx->default_icon.png.starts_with("\x89PNG"));
  auto keys = ctx->assets.keys();
  EXPECT_NE(std::find(keys.begin(), keys.end(), "/history.html"), keys.end());
  EXPECT_NE(std::find(keys.begin(), keys.end(), "/indicator.html"), keys.end());
}

TEST(AppInfo, ServedAssetsEqualThePageBuildByteForByte) {
  auto ctx = shell::app_info::build_app_info();
  ASSERT_TRUE(ctx);
  const char* src = getenv("DICTORA_SOURCE_DIR");
  if (!src) GTEST_SKIP() << "DICTORA_SOURCE_DIR not set";
  fs::path dist = fs::path(src) / "dist";
  for (const auto& key : ctx->assets.keys()) {
    auto body = ctx->assets.get(key);
    ASSERT_TRUE(body) << key;
    // The leading slash is cut off because joining an absolute path would discard dist:
    // "/history.html" becomes dist/history.html.
    std::ifstream in(dist / key.substr(1), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(*body, s.str()) << key;
  }
}

TEST(AppInfo, ServingFollowsTheLookupRules) {
  auto ctx = shell::app_info::build_app_info();
  ASSERT_TRUE(ctx);
  auto history = *ctx->assets.get("/history.html");
  // Scripts and style sheets carry a content tag in their names ("/assets/history-XXXXXXXX.js").
  auto tagged = [&](std::string_view prefix, std::string_view ext) {
    for (const auto& key : ctx->assets.keys()) {
      if (key.starts_with(prefix) && key.ends_with(ext)) return key;
    }
    return std::string("(none)");
  };
  // The table keeps only c_str() pointers, so these strings must live until the loop is done.
  const std::string history_js = tagged("/assets/history-", ".js");
  const std::string history_css = tagged("/assets/history-", ".css");
  // The page is reached with its extension, without it, with a trailing slash, and with %68
  // decoded to "h". The root has no default page, bytes that are not valid UTF-8 find nothing, and
  // ".." is not resolved to the page above. Refusals come as plain text.
  struct Case {
    const char* path;
    int status;
    const char* mime;
  } cases[] = {
      {"/history.html", 200, "text/html"},
      {"/history", 200, "text/html"},
      {"/history/", 200, "text/html"},
      {"/%68istory.html", 200, "text/html"},
      {history_js.c_str(), 200, "text/javascript"},
      {history_css.c_str(), 200, "text/css"},
      {"/nope.js", 404, "text/plain"},
      {"/", 404, "text/plain"},
      {"", 404, "text/plain"},
      {"/%ff%fe", 404, "text/plain"},
      {"/../history.html", 404, "text/plain"},
  };
  for (const auto& c : cases) {
    auto res = ctx->assets.serve(c.path);
    EXPECT_EQ(res.status, c.status) << c.path;
    EXPECT_EQ(res.mime, c.mime) << c.path;
    // The string_view compares the text; == on two char pointers would compare addresses.
    if (c.status == 200 && std::string_view(c.mime) == "text/html") {
      EXPECT_EQ(res.body, history) << c.path;
      // Stops the test before headers[0] could be read from an empty list.
      ASSERT_EQ(res.headers.size(), 1u);
      EXPECT_EQ(res.headers[0].first, "Content-Security-Policy");
    }
  }
}

TEST(AppInfo, PermissionSetAllowsOnlyTheServedOperations) {
  shell::app_info::PermissionSet perms;
  // The permission list and the framework's list must stay equal, so an operation added to one has
  // to be added to the other, and the count below raised.
  EXPECT_EQ(perms.allowed_operations(), native::framework_operations());
  EXPECT_EQ(perms.allowed_operations().size(), 10u);
  // Label, origin and operation must all fit. "plugin:dialog|message" is allowed for a local
  // "history", but refused for the unknown label "other" and for "history" when it is not local.
  // Application commands such as cmd_get_settings are refused here too.
  struct Case {
    const char* label;
    bool local;
    const char* op;
    bool allowed;
  } cases[] = {
      {"history", true, "plugin:window|outer_position", true},
      {"history", true, "plugin:window|set_position", true},
      {"indicator", true, "plugin:window|set_position", true},
      {"indicator", true, "plugin:window|start_dragging", false},
      {"history", true, "plugin:window|set_size", false},
      {"history", true, "plugin:window|close", false},
      {"history", true, "plugin:dialog|message", true},
      {"history", true, "plugin:dialog|ask", false},
      {"history", true, "plugin:dialog|open", true},
      {"history", true, "plugin:shell|open", false},  // listed once, never served
      {"history", true, "plugin:app|version", false},
      {"history", true, "plugin:process|restart", true},
      {"history", true, "plugin:shell|execute", false},
      {"history", true, "plugin:process|exit", true},
      {"main", true, "plugin:updater|check", true},
      {"other", true, "plugin:dialog|message", false},
      {"history", false, "plugin:dialog|message", false},
      {"history", true, "cmd_get_settings", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(perms.allows(c.label, c.local, c.op), c.allowed) << c.label << " " << c.op;
  }
}

}  // namespace
