// Driving the real dictora binary from a test: a temporary HOME, the process with its captured
// outputs, and a client of its test socket (DICTORA_TEST_IPC). Waits poll with a generous limit
// so that a hung application fails the test instead of hanging it; nothing is timed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace testsupport {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;  // keeps the key order of what the app sent

inline constexpr std::chrono::milliseconds kPatience = 45s;

// A fresh HOME folder, removed with everything in it when dropped.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path data_dir() const;        // .local/share/com.quorbin.app
  std::filesystem::path log_dir() const;         // .local/state/com.quorbin.app/logs
  std::filesystem::path autostart_file() const;  // .config/autostart/com.quorbin.app.desktop
  std::filesystem::path socket_path() const;     // the test socket of this HOME

 private:
  std::filesystem::path path_;
};

// The built application binary (DICTORA_BUILD_DIR/app/dictora).
std::filesystem::path app_binary();

// Reads a whole file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// The children of a process, from /proc.
std::vector<pid_t> children_of(pid_t parent);
// Polls `done` every few milliseconds until it holds or `limit` passed; returns done().
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = kPatience);

struct Launch {
  std::vector<std::string> args{};                          // after the program name
  std::map<std::string, std::optional<std::string>> env{};  // set (value) or unset (nullopt)
  bool test_socket = true;                                  // set DICTORA_TEST_IPC
  std::filesystem::path binary = app_binary();
  // Names its output files "<prefix>stdout.txt" and "<prefix>stderr.txt" in the HOME, so a short
  // run beside a running instance leaves that one's files alone.
  std::string output_prefix{};
};

// One run of the binary in a temporary HOME; standard output and error go to files. The process
// is killed (SIGKILL) if it still runs when this is dropped.
class AppProcess {
 public:
  AppProcess(const TempHome& home, Launch launch);
  ~AppProcess();
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // The exit status (or 128 + signal) once the process ended within `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = kPatience);
  // Waits until the test socket accepts connections.
  bool wait_socket(std::chrono::milliseconds limit = kPatience);
  void terminate();  // SIGTERM, then waits
  std::string stderr_text() const;
  std::string stdout_text() const;

 private:
  const TempHome& home_;
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path out_, err_;
};

// A client of the test socket. Requests get increasing ids; events that arrive in between are
// kept in order for events()/wait_event().
class IpcClient {
 public:
  static std::unique_ptr<IpcClient> connect(const std::filesystem::path& socket);
  ~IpcClient();
  IpcClient(const IpcClient&) = delete;
  IpcClient& operator=(const IpcClient&) = delete;

  // Sends `request` (an "id" is added) and returns the answer object ({"id","ok"} or
  // {"id","err"}); null when the connection ended or no answer came in time.
  Json request(Json request, std::chrono::milliseconds limit = kPatience);
  // Sends `request` with the next id and returns that id (0 when the connection ended), without
  // waiting for the answer.
  std::uint64_t send(Json request);
  // The next answer of any id ({"id","ok"} or {"id","err"}); null when none came in time.
  Json next_answer(std::chrono::milliseconds limit = kPatience);
  // {"cmd": name, "args": args}.
  Json command(const std::string& name, Json args = Json::object(),
               std::chrono::milliseconds limit = kPatience);
  // Sends one request line exactly as given (a newline is added) and returns the next answer,
  // whatever its id: for requests that a JSON value cannot hold (repeated keys, deep nesting).
  Json raw_request(const std::string& line, std::chrono::milliseconds limit = kPatience);
  // {"cmd": name, "args": <args_text>} with the argument text exactly as given.
  Json raw_command(const std::string& name, const std::string& args_text,
                   std::chrono::milliseconds limit = kPatience);
  // The answer's "ok" value; fails the calling test (ADD_FAILURE) on an error answer.
  Json ok(const std::string& name, Json args = Json::object());
  // The answer's "err" text; fails the calling test on a value answer.
  std::string err(const std::string& name, Json args = Json::object());
  Json tray(const std::string& item);
  std::vector<std::string> windows();
  Json close(const std::string& label);
  Json hide(const std::string& label);  // hides the window without closing it

  // Events received so far ({"event","payload"}), oldest first.
  const std::deque<Json>& events() const { return events_; }
  // Waits for an event named `name` received after `from` events; returns it or null.
  Json wait_event(const std::string& name, std::size_t from = 0,
                  std::chrono::milliseconds limit = kPatience);
  // True when the server closed the connection (the process ended) within `limit`.
  bool wait_closed(std::chrono::milliseconds limit = kPatience);

 private:
  explicit IpcClient(int fd) : fd_(fd) {}
  // Reads one line within `limit`; false at end of stream or timeout.
  bool read_line(std::string& line, std::chrono::milliseconds limit);
  int fd_;
  std::uint64_t next_id_ = 1;
  std::string buffer_;
  std::size_t scanned_ = 0;  // bytes of buffer_ known to hold no line feed
  std::deque<Json> events_;
  bool closed_ = false;
};

// Lines of the application's log files in the HOME, in file order.
std::vector<std::string> log_lines(const TempHome& home);

}  // namespace testsupport
