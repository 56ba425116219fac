// Test helpers around tests/fakes: start the fake backend and authentication service
// (fake_services.py) as a child process, script and inspect them through their control interface,
// give a test a private HOME, and put the fake xdg-open first on PATH. Header-only; link dq_http.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/http.h"
#include "support/temp_dir.h"

extern char** environ;

namespace fakes {

inline std::filesystem::path source_dir() {
  const char* s = std::getenv("DICTORA_SOURCE_DIR");
  return s != nullptr ? std::filesystem::path(s) : std::filesystem::current_path();
}

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

using support::TempDir;

// Sets an environment variable for the lifetime of the object, restoring the old value after.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A private HOME: every XDG directory then derives from it.
class TempHome {
 public:
  TempHome()
      : home_("HOME", dir_.path().string()),
        data_("XDG_DATA_HOME", std::nullopt),
        state_("XDG_STATE_HOME", std::nullopt),
        config_("XDG_CONFIG_HOME", std::nullopt) {}
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  ScopedEnv home_, data_, state_, config_;
};

// The fake xdg-open first on PATH, recording into a log of its own.
class FakeBrowser {
 public:
  explicit FakeBrowser(const std::string& mode = "follow")
      : path_("PATH", (source_dir() / "tests/fakes/bin").string() + ":" +
                          (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")),
        log_("FAKE_XDG_OPEN_LOG", (dir_.path() / "xdg-open.log").string()),
        mode_("FAKE_BROWSER", mode) {}

  // The links opened so far, in order.
  std::vector<std::string> links() const {
    std::vector<std::string> out;
    std::istringstream in(read_text(dir_.path() / "xdg-open.log"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // What the fake browser received from each page it fetched (JSON lines: url, status, body).
  std::vector<nlohmann::json> pages() const {
    std::vector<nlohmann::json> out;
    std::istringstream in(read_text(dir_.path() / "xdg-open.log.pages"));
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  // Waits until the browser recorded `n` page answers (it finishes after the application).
  bool wait_for_pages(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (pages().size() < n) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  // Waits until `n` links were recorded (the opener runs as a separate process).
  bool wait_for_links(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (links().size() < n) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

 private:
  TempDir dir_;
  ScopedEnv path_, log_, mode_;
};

// The fake backend (HTTP) and authentication service (HTTPS) of tests/fakes/fake_services.py, on
// free ports (0: the system picks one). While it runs, the environment points a test build at it
// (DICTORA_TEST_BACKEND_URL, DICTORA_TEST_AUTH_URL, DICTORA_TEST_GITHUB_API_URL and
// DICTORA_TEST_GITHUB_URL for listeners named github_api and github) and DICTORA_TEST_CA_FILE at
// its CA, in this process and in every application it starts.
class FakeServices {
 public:
  struct Options {
    int backend_port = 0;
    int auth_port = 0;
    std::vector<std::string> extra_listeners{};  // "name:port", plain HTTP
    std::vector<std::string> tls_listeners{};    // "name:port", HTTPS with the fake's CA
  };

  FakeServices() : FakeServices(Options{}) {}
  explicit FakeServices(const Options& options) {
    const auto script = source_dir() / "tests/fakes/fake_services.py";
    const auto ready = dir_.path() / "ready.json";
    std::vector<std::string> args = {"python3",        script.string(),
                                     "--tls-dir",      (dir_.path() / "tls").string(),
                                     "--ready-file",   ready.string(),
                                     "--backend-port", std::to_string(options.backend_port),
                                     "--auth-port",    std::to_string(options.auth_port)};
    for (const auto& l : options.extra_listeners) {
      args.push_back("--listen");
      args.push_back(l);
    }
    for (const auto& l : options.tls_listeners) {
      args.push_back("--listen-tls");
      args.push_back(l);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A fixed port a test asked for may still be held by another run for a moment: try again.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!start(argv, ready)) {
      if (std::chrono::steady_clock::now() > give_up) {
        throw std::runtime_error("fake_services.py could not start (ports taken?)");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    const auto info = nlohmann::json::parse(read_text(ready));
    ca_file_ = info["ca"].get<std::string>();
    backend_port_ = info["ports"]["backend"].get<int>();
    auth_port_ = info["ports"]["auth"].get<int>();
    for (auto& [name, port] : info["ports"].items()) ports_[name] = port.get<int>();
    for (const auto& name : info["tls"]) tls_.push_back(name.get<std::string>());
    point_environment_here();
  }

  ~FakeServices() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  FakeServices(const FakeServices&) = delete;
  FakeServices& operator=(const FakeServices&) = delete;

  std::string backend_url() const { return "http://127.0.0.1:" + std::to_string(backend_port_); }
  std::string auth_url() const { return "https://127.0.0.1:" + std::to_string(auth_port_); }
  std::string url_of(const std::string& listener) const {
    const bool tls = std::find(tls_.begin(), tls_.end(), listener) != tls_.end();
    return (tls ? "https" : "http") + std::string("://127.0.0.1:") +
           std::to_string(ports_.at(listener));
  }
  const std::string& ca_file() const { return ca_file_; }

  // ---- control (see tests/fakes/README.md) ----
  nlohmann::json control(const std::string& method, const std::string& op,
                         const nlohmann::json& body = nullptr) const {
    http::Request req;
    req.method = method;
    req.url = backend_url() + "/__fake/" + op;
    req.headers = {{"Content-Type", "application/json"}};
    if (!body.is_null()) req.body = body.dump();
    req.timeout = std::chrono::seconds(10);
    auto r = http::send(req);
    if (!r.ok()) throw std::runtime_error("fake control failed: " + r.error->message);
    return nlohmann::json::parse(r.response->body);
  }
  void reset() const { control("POST", "reset"); }
  void add_rule(const nlohmann::json& rule) const { control("POST", "rules", rule); }
  void clear_rules() const { control("DELETE", "rules"); }
  // Lets the answers of the rules held under `hold` go.
  void release(const std::string& hold) const { control("POST", "release", {{"hold", hold}}); }
  void add_user(const std::string& email, const std::string& password,
                const nlohmann::json& metadata = nlohmann::json::object()) const {
    control("POST", "users",
            {{"email", email}, {"password", password}, {"user_metadata", metadata}});
  }
  void configure(const nlohmann::json& config) const { control("POST", "config", config); }
  void clear_requests() const { control("DELETE", "requests"); }
  // Recorded requests, optionally only those of one listener and path.
  nlohmann::json requests(const std::string& listener = "", const std::string& path = "") const {
    std::string op = "requests?";
    if (!listener.empty()) op += "listener=" + listener + "&";
    if (!path.empty()) op += "path=" + http::url_encode(path);
    return control("GET", op);
  }

 private:
  void point_environment_here() {
    env_.push_back(std::make_unique<ScopedEnv>("DICTORA_TEST_CA_FILE", ca_file_));
    env_.push_back(std::make_unique<ScopedEnv>("DICTORA_TEST_BACKEND_URL", backend_url()));
    env_.push_back(std::make_unique<ScopedEnv>("DICTORA_TEST_AUTH_URL", auth_url()));
    const std::pair<const char*, const char*> named[] = {
        {"github_api", "DICTORA_TEST_GITHUB_API_URL"}, {"github", "DICTORA_TEST_GITHUB_URL"}};
    for (const auto& [listener, variable] : named) {
      if (ports_.count(listener) != 0) {
        env_.push_back(std::make_unique<ScopedEnv>(variable, url_of(listener)));
      }
    }
  }

  // Starts the process and waits for its ready file; false when it exited first.
  bool start(std::vector<char*>& argv, const std::filesystem::path& ready) {
    if (::posix_spawnp(&pid_, "python3", nullptr, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("could not start fake_services.py");
    }
    // Python's start and the two RSA keys of the certificates take long on a loaded machine.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!std::filesystem::exists(ready)) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      if (std::chrono::steady_clock::now() > end) {
        // Not left behind holding its ports.
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        throw std::runtime_error("fakes not ready");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  TempDir dir_;
  pid_t pid_ = -1;
  std::string ca_file_;
  int backend_port_ = 0, auth_port_ = 0;
  std::map<std::string, int> ports_;
  std::vector<std::string> tls_;  // listeners that speak HTTPS
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// One set of fakes for a whole test binary, started before its first test and stopped after its
// last: register with ::testing::AddGlobalTestEnvironment(new fakes::FakesEnvironment).
inline FakeServices* g_fakes = nullptr;

class FakesEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    fakes_ = std::make_unique<FakeServices>();
    g_fakes = fakes_.get();
  }
  void TearDown() override {
    g_fakes = nullptr;
    fakes_.reset();
  }

 private:
  std::unique_ptr<FakeServices> fakes_;
};

}  // namespace fakes
