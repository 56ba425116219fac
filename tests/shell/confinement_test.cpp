// Only pages of the application's own scheme reach the page commands. A page served without the
// pages' content-security policy (so that only the framework's own checks stand in the way) holds
// a frame from a loopback web server and a data: frame, both of which would call the message
// channel directly: neither loads, nothing reaches the dispatcher and no file changes, while the
// application's page in the same window does reach the same command.
#include <httplib.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "native/framework.h"
#include "native/linux/framework_impl.h"
#include "native/window_list.h"
#include "shell/app_info.h"
#include "shell/page_commands.h"
#include "shell/services.h"
#include "support/page_eval.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Recorder {
  std::mutex mutex;
  std::vector<std::string> names;
  void add(const std::string& n) {
    std::lock_guard lock(mutex);
    names.push_back(n);
  }
  bool saw(const std::string& n) {
    std::lock_guard lock(mutex);
    return std::find(names.begin(), names.end(), n) != names.end();
  }
};

std::string eval(native::App& app, const std::string& label, const std::string& body) {
  return support::eval_in_page(app, label, body);
}

// The script a foreign frame runs: it calls the message channel the way the bridge does, then
// reports to its own server that it ran.
std::string foreign_script(const std::string& tag) {
  return "<script>let r='no channel';try{const c=window.webkit&&window.webkit.messageHandlers&&"
         "window.webkit.messageHandlers.dictora;if(c){r='posted';c.postMessage(JSON.stringify("
         "{cmd:'cmd_set_onboarding_done',args:{done:true}})).then(()=>{},()=>{});}}catch(e){r="
         "'threw';}new Image().src='/ran?tag=" +
         tag + "&r='+encodeURIComponent(r);</script>";
}

std::string percent_encode(const std::string& text) {
  std::string out;
  const char* hex = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += {'%', hex[c >> 4], hex[c & 15]};
    }
  }
  return out;
}

TEST(Confinement, ForeignFrames_NeverReachPageCommands) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs the headless desktop (DISPLAY)";
  // Under the desktop's folder when there is one: it goes when the desktop stops, after the web
  // processes have ended.
  const char* desktop = getenv("DICTORA_DESKTOP_DIR");
  std::string tmpl = (fs::path(desktop ? desktop : "/tmp") / "dictora-confine.XXXXXX").string();
  const fs::path home = mkdtemp(tmpl.data());
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  const fs::path settings = home / "config" / "settings.json";
  fs::create_directories(settings.parent_path());

  httplib::Server server;
  std::atomic<int> frame_loads{0};
  std::mutex ran_mutex;
  std::vector<std::string> ran;
  server.Get("/frame.html", [&](const httplib::Request&, httplib::Response& res) {
    ++frame_loads;
    res.set_content("<!doctype html><p>foreign</p>" + foreign_script("http"), "text/html");
  });
  server.Get("/ran", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(ran_mutex);
    ran.push_back(req.get_param_value("tag") + ":" + req.get_param_value("r"));
    res.set_content("", "image/gif");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });
  struct Stop {
    httplib::Server& s;
    std::thread& t;
    ~Stop() {
      s.stop();
      t.join();
    }
  } stop{server, serving};

  char arg0[] = "test_shell_confinement";
  char* argv[] = {arg0, nullptr};
  auto created = native::App::create(1, argv);
  ASSERT_TRUE(created) << created.error();
  native::App& app = **created;
  auto ctx = shell::app_info::build_app_info();
  ASSERT_TRUE(ctx) << ctx.error();
  const std::string frames_page =
      "<!doctype html><iframe src=\"http://127.0.0.1:" + std::to_string(port) +
      "/frame.html\"></iframe><iframe src=\"data:text/html," +
      percent_encode(foreign_script("data")) + "\"></iframe>";
  app.set_asset_resolver([&](const std::string& path) {
    if (path == "/frames.html") {
      // Deliberately without the content-security policy, so the frame loads.
      return native::AssetResponse{200, "text/html", frames_page, {}};
    }
    return ctx->assets.serve(path);
  });
  app.set_permission_check([&](const std::string& label, bool local, const std::string& op) {
    return ctx->permissions.allows(label, local, op);
  });
  Recorder seen;
  const auto services = shell::make_services(settings);
  auto dispatcher = shell::build_dispatcher(&app, services);
  ASSERT_TRUE(dispatcher) << dispatcher.error();
  app.set_command_handler(
      [&](const std::string& name, const std::string& args, native::Responder& r) {
        seen.add(name);
        return (*dispatcher)->dispatch(app, name, args, r);
      });

  ASSERT_TRUE(app.windows().create({"history", "Dictora", "/frames.html", 640, 480}));
  native::pump_until([&] { return app.windows().page_ready("history"); });
  // Round trips through the loop give the frames time to load and post, if they were going to.
  for (int i = 0; i < 100; ++i) {
    eval(app, "history", "return 1;");
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(frame_loads.load(), 0);
  {
    std::lock_guard lock(ran_mutex);
    EXPECT_TRUE(ran.empty());
  }
  EXPECT_FALSE(seen.saw("cmd_set_onboarding_done"));
  EXPECT_FALSE(fs::exists(settings));

  // The application's own page in the same window reaches the same command.
  EXPECT_EQ(eval(app, "history",
                 "return await window.__dictora.invoke('cmd_set_onboarding_done', {done: true});"),
            "null");
  EXPECT_TRUE(seen.saw("cmd_set_onboarding_done"));
  EXPECT_TRUE(fs::exists(settings));

  for (const auto& label : app.windows().labels()) app.windows().close(label);
  native::pump_until([&] { return app.windows().labels().empty(); });
  if (!desktop) {
    std::error_code ec;
    fs::remove_all(home, ec);
  }
}

}  // namespace
