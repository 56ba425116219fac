// Driving the real application's pages with WebKitWebDriver: the driver starts the test build
// with "--automation" in a temporary HOME (its environment, and so the application's, comes from
// the harness's Launch), and a session holds the main window's web view on /history.html.
// Every request has a client-side time limit; the driver and the application are ended by PID.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/app_harness.h"

namespace testsupport {

// The driver binary (Debian's webkit2gtk-driver).
std::filesystem::path webdriver_binary();

// Where the suites save what a user would see: <build>/screenshots.
std::filesystem::path screenshot_dir();

// One WebDriver session on the real application.
class WebDriver {
 public:
  // Starts the driver on a free loopback port and opens a session on the application built for
  // `launch` (its binary, its extra args after "--automation", its environment). Fails the calling
  // test and returns null when no session comes up in time.
  static std::unique_ptr<WebDriver> start(const TempHome& home, Launch launch = {});
  // Deletes the session, then ends the application and the driver.
  ~WebDriver();
  WebDriver(const WebDriver&) = delete;
  WebDriver& operator=(const WebDriver&) = delete;

  // The application's process id (the driver's child), or -1.
  pid_t app_pid() const { return app_pid_; }
  bool app_running() const;

  // Runs a function body in the page (`arguments` holds `args`); its return value as JSON, or
  // an object {"error": ...} when the script failed.
  Json execute(const std::string& body, Json args = Json::array());
  // Runs an async function body: it may `await`; its returned value comes back.
  Json execute_async(const std::string& body, Json args = Json::array());
  // Polls a page expression until it is truthy (each poll is a full round trip).
  bool wait_true(const std::string& expression, std::chrono::milliseconds limit = kPatience);

  std::string url();
  void navigate(const std::string& url);
  void refresh();
  // The element reference of the first match of a CSS selector, or empty.
  std::string find(const std::string& css);
  void click(const std::string& element);
  // The window's outer rectangle {x, y, width, height} as the driver reports it.
  Json window_rect();
  // The visible part of the window as PNG bytes.
  std::string screenshot();
  // Saves a screenshot under screenshot_dir(); returns its path.
  std::filesystem::path save_screenshot(const std::string& name);

  // The session's path for raw requests ("/session/<id>").
  std::string session_path() const { return "/session/" + session_; }
  // One raw request: the answer's "value" (or {"error": ...} for an error answer).
  Json request(const std::string& method, const std::string& path, const Json& body = nullptr,
               std::chrono::milliseconds limit = kPatience);

 private:
  WebDriver(std::unique_ptr<AppProcess> driver, int port);
  std::string base() const;
  void find_app_pid();
  // Every thread's stack of the application, read by gdb: what a start that never answered
  // was waiting for.
  std::string app_stacks() const;

  std::unique_ptr<AppProcess> driver_;
  int port_ = 0;
  std::string session_;
  pid_t app_pid_ = -1;
};

}  // namespace testsupport
