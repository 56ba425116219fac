/*
 * Runs WebKitWebDriver as a child process and speaks to it over HTTP on a loopback port, with the
 * application started in turn by the driver. start() picks a port, launches the driver, waits
 * until it accepts connections, then opens the session whose id goes into the path of later
 * commands. Page operations pass through request(), which folds transport, parse and driver
 * failures into one {"error": ...} object, so callers test the JSON and catch nothing. The process
 * ids serve the teardown and the diagnostics of a failed start.
 */
#include "support/webdriver.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/http.h"
#include "support/thread_stacks.h"

namespace testsupport {
namespace fs = std::filesystem;

namespace {

// A loopback port that was free a moment ago.
int free_port() {
  // sin_port stays zero, so bind lets the kernel choose a port and getsockname reads it back. If
  // either fails the result is 0, which start() takes as no port.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

// True when something accepts connections on the loopback port.
bool accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Base64 (standard alphabet) to bytes; the driver sends screenshots this way.
std::string base64_decode(const std::string& in) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  // Each character adds six bits and a byte leaves as soon as eight are held. For "TWFu": T=19 and
  // W=22 give 1238 in 12 bits, and 1238 >> 4 is 77, 'M'; the 4 bits left over join F=5 to give
  // 'a', and u=46 completes 'n'. The buffer is not masked because only its low 12 bits at most are
  // ever read.
  std::string out;
  int bits = 0, buffer = 0;
  for (char c : in) {
    int v = value(c);
    // Padding '=' and line breaks add no bits; fewer than eight bits left at the end are dropped.
    if (v < 0) continue;
    buffer = (buffer << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  return out;
}

}  // namespace

fs::path webdriver_binary() {
  const char* v = std::getenv("DICTORA_WEBDRIVER");
  return v ? fs::path(v) : fs::path("/usr/bin/WebKitWebDriver");
}

fs::path screenshot_dir() {
  const char* build = std::getenv("DICTORA_BUILD_DIR");
  fs::path dir = fs::path(build ? build : DICTORA_BUILD_DIR_DEFAULT) / "screenshots";
  // With an error code create_directories does not throw, so the path comes back even when the
  // directory could not be made.
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

std::unique_ptr<WebDriver> WebDriver::start(const TempHome& home, Launch launch) {
  const int port = free_port();
  if (port == 0) {
    ADD_FAILURE() << "no free port for the driver";
    return nullptr;
  }
  // The driver passes its own environment on to the application it starts: the Launch's
  // environment (HOME, the test socket, ...) is set on the driver.
  const fs::path app = launch.binary;
  // The application's binary and arguments travel in the session capabilities, so they are taken
  // out of the Launch before the driver's own replace them.
  std::vector<std::string> app_args{"--automation"};
  for (auto& a : launch.args) app_args.push_back(a);
  launch.binary = webdriver_binary();
  launch.args = {"--port=" + std::to_string(port), "--host=127.0.0.1"};
  auto driver = std::make_unique<AppProcess>(home, launch);
  // Owned from here on, so each early return below runs the destructor and ends the driver.
  std::unique_ptr<WebDriver> self(new WebDriver(std::move(driver), port));

  // The wait also stops when the driver exits, rather than running to its limit; the second
  // running() turns that case into a failure.
  const bool listening = eventually([&] { return accepts(port) || !self->driver_->running(); }) &&
                         self->driver_->running();
  if (!listening) {
    ADD_FAILURE() << "WebKitWebDriver did not come up: " << self->driver_->stderr_text();
    return nullptr;
  }
  Json args = Json::array();
  for (auto& a : app_args) args.push_back(a);
  Json caps = {{"capabilities",
                {{"alwaysMatch",
                  {{"webkitgtk:browserOptions", {{"binary", app.string()}, {"args", args}}}}}}}};
  // POST /session hangs when the application never allows automation: a time limit, always.
  Json value = self->request("POST", "/session", caps, 60s);
  if (!value.is_object() || !value.contains("sessionId")) {
    // Looked up on failure too: app_stacks() needs the pid, and the destructor ends the
    // application by it.
    self->find_app_pid();
    ADD_FAILURE() << "no WebDriver session: " << value.dump()
                  << "\ndriver: " << self->driver_->stderr_text() << self->app_stacks();
    return nullptr;
  }
  self->session_ = value["sessionId"].get<std::string>();
  // Only now, since the driver starts the application while it handles the session request.
  self->find_app_pid();
  return self;
}

WebDriver::WebDriver(std::unique_ptr<AppProcess> driver, int port)
    : driver_(std::move(driver)), port_(port) {}

WebDriver::~WebDriver() {
  // Sent while the driver still runs to answer it; an empty session_ means start() never got that
  // far.
  if (!session_.empty()) request("DELETE", "/session/" + session_, nullptr, 10s);
  if (app_pid_ > 0 && app_running()) {
    ::kill(app_pid_, SIGTERM);
    if (!eventually([&] { return !app_running(); }, 10s)) ::kill(app_pid_, SIGKILL);
  }
  driver_->terminate();
}

std::string WebDriver::base() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void WebDriver::find_app_pid() {
  // The first child listed is taken as the application; with no child app_pid_ stays as it was.
  for (pid_t child : children_of(driver_->pid())) {
    app_pid_ = child;
    return;
  }
}

std::string WebDriver::app_stacks() const {
  if (!app_running()) return "\n(the application is not running)";
  // The driver reaches the application's inspector at an address it chose: who holds that port.
  std::string inspector;
  std::ifstream environ("/proc/" + std::to_string(app_pid_) + "/environ");
  for (std::string var; std::getline(environ, var, '\0');) {
    if (var.starts_with("WEBKIT_INSPECTOR_SERVER=")) inspector = var.substr(var.find('=') + 1);
  }
  std::string sockets;
  if (const auto colon = inspector.rfind(':'); colon != std::string::npos) {
    const std::string port = std::to_string(std::atoi(inspector.c_str() + colon + 1));
    sockets =
        support::command_output("ss -tanp 'sport = :" + port + " or dport = :" + port + "' 2>&1");
  }
  return "\nthe inspector address: " + (inspector.empty() ? "(none)" : inspector) + "\n" + sockets +
         "the application's threads:\n" + support::thread_stacks(app_pid_);
}

bool WebDriver::app_running() const {
  if (app_pid_ <= 0) return false;
  std::ifstream stat("/proc/" + std::to_string(app_pid_) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The process name stands in parentheses and may itself hold spaces or ')', so the last ')' is
  // the one to count from. In "42 (my app) S 1" it is at index 10 and the state letter at 12. A
  // zombie, 'Z', counts as ended although its /proc entry remains.
  auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] != 'Z';
}

Json WebDriver::request(const std::string& method, const std::string& path, const Json& body,
                        std::chrono::milliseconds limit) {
  http::Request req;
  req.method = method;
  req.url = base() + path;
  req.timeout = limit;
  if (!body.is_null()) {
    req.body = body.dump();
    req.headers.push_back({"Content-Type", "application/json"});
  }
  auto r = http::send(req);
  if (!r.ok()) return Json{{"error", "no answer: " + (r.error ? r.error->message : "")}};
  // Parsing without exceptions: bad input gives a discarded value, reported below with the raw
  // body.
  auto parsed = Json::parse(r.response->body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    return Json{{"error", "not JSON: " + r.response->body}};
  }
  Json value = parsed.contains("value") ? parsed["value"] : Json(nullptr);
  if (r.response->status != 200) {
    // The driver's own error object is passed on whole, keeping its message; other failures get
    // the status alone.
    if (value.is_object() && value.contains("error")) return value;
    return Json{{"error", "status " + std::to_string(r.response->status)}};
  }
  return value;
}

Json WebDriver::execute(const std::string& body, Json args) {
  return request("POST", "/session/" + session_ + "/execute/sync",
                 {{"script", body}, {"args", std::move(args)}});
}

Json WebDriver::execute_async(const std::string& body, Json args) {
  // The driver's async form ends with a callback as the last argument.
  const std::string script =
      "const done = arguments[arguments.length - 1];"
      "(async () => {" +
      body +
      "})().then((v) => done(v === undefined ? null : v),"
      "(e) => done({error: String(e)}));";
  // A rejected promise also ends in done, so a body that throws Error('x') returns {"error":
  // "Error: x"} instead of waiting for the script timeout.
  return request("POST", "/session/" + session_ + "/execute/async",
                 {{"script", script}, {"args", std::move(args)}});
}

bool WebDriver::wait_true(const std::string& expression, std::chrono::milliseconds limit) {
  // A script error is an object, not true, so it counts as not yet and is polled again. Each
  // poll's request has the default time limit, not this one.
  return eventually([&] { return execute("return !!(" + expression + ");") == Json(true); }, limit);
}

std::string WebDriver::url() {
  auto v = request("GET", "/session/" + session_ + "/url");
  return v.is_string() ? v.get<std::string>() : v.dump();
}

void WebDriver::navigate(const std::string& url) {
  request("POST", "/session/" + session_ + "/url", {{"url", url}});
}

void WebDriver::refresh() {
  request("POST", "/session/" + session_ + "/refresh", Json::object());
}

std::string WebDriver::find(const std::string& css) {
  auto v = request("POST", "/session/" + session_ + "/element",
                   {{"using", "css selector"}, {"value", css}});
  if (!v.is_object()) return {};
  for (auto& [key, id] : v.items()) {
    // The reference sits under a key with a fixed "element-" prefix; an error object has no such
    // key and yields empty.
    if (key.starts_with("element-") && id.is_string()) return id.get<std::string>();
  }
  return {};
}

void WebDriver::click(const std::string& element) {
  const Json reply =
      request("POST", "/session/" + session_ + "/element/" + element + "/click", Json::object());
  // A refused click leaves the page as it was: say so, for the failure that follows.
  if (reply.is_object() && reply.contains("error"))
    std::cerr << "webdriver click: " << reply.dump() << "\n";
}

Json WebDriver::window_rect() {
  return request("GET", "/session/" + session_ + "/window/rect");
}

std::string WebDriver::screenshot() {
  auto v = request("GET", "/session/" + session_ + "/screenshot");
  return v.is_string() ? base64_decode(v.get<std::string>()) : std::string();
}

fs::path WebDriver::save_screenshot(const std::string& name) {
  // Two animation frames: the last change has been painted.
  execute_async("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));");
  fs::path path = screenshot_dir() / (name + ".png");
  // The temporary stream closes at the end of the statement, so the file is flushed before its
  // path is returned.
  std::ofstream(path, std::ios::binary) << screenshot();
  return path;
}

}  // namespace testsupport
