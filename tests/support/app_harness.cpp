/*
 * Runs the real application as a child process in a throwaway home directory and talks to it over
 * a Unix socket, one JSON message per line. A test creates the home, starts the process on it,
 * waits for the socket and then connects a client. The home has to outlast the process, whose
 * output files and socket lie in it. Events that arrive while the client waits for an answer are
 * stored, so that a later wait can still find them.
 */
#include "support/app_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/free_port.h"

extern char** environ;

namespace testsupport {
namespace fs = std::filesystem;

namespace {

// A variable that is set but empty counts as set, so the fallback is not used for it.
std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : fallback;
}

}  // namespace

TempHome::TempHome() {
  std::string tmpl = (fs::temp_directory_path() / "dictora-home.XXXXXX").string();
  // mkdtemp writes the final name over the X's in place, so tmpl holds the real path afterwards.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempHome::~TempHome() {
  // The overload with an error code is used so that a failed removal does not throw out of the
  // destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

// This path and the two below are the XDG defaults under HOME. They hold only while the XDG
// variables are unset, which is why AppProcess removes them.
fs::path TempHome::data_dir() const {
  return path_ / ".local/share/com.quorbin.app";
}
fs::path TempHome::log_dir() const {
  return path_ / ".local/state/com.quorbin.app/logs";
}
fs::path TempHome::autostart_file() const {
  return path_ / ".config/autostart/com.quorbin.app.desktop";
}
fs::path TempHome::socket_path() const {
  return path_ / "ipc.sock";
}

fs::path app_binary() {
  return fs::path(env_or("DICTORA_BUILD_DIR", DICTORA_BUILD_DIR_DEFAULT)) / "app" / "dictora";
}

// A file that can't be opened gives an empty string, just like an empty file.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The children of a process, from /proc.
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Only the entries made of digits are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // A process can end between the listing and this read; it is then skipped.
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...: comm may hold spaces, so read after the last ')'.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    // For "42 (my app) S 7" this leaves " S 7", so the state is S and the parent 7.
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

// The condition is tested before the clock, so even a limit of zero tries it, and once more at the
// deadline. A slow condition can overrun the limit, as it is never interrupted.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return done();
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// ---- AppProcess ----

AppProcess::AppProcess(const TempHome& home, Launch launch)
    : home_(home),
      out_(home.path() / (launch.output_prefix + "stdout.txt")),
      err_(home.path() / (launch.output_prefix + "stderr.txt")) {
  // Comes before environ is copied, so that any variable set by this call reaches the child.
  support::place_app_ports();
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    // Splits at the first "=", since a value may contain more of them.
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // Settings of the shell that runs the tests must not leak in: they could move the app's
  // directories out of the temporary home.
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME",
                           "DICTORA_RESTARTED", "DICTORA_TEST_IPC", "DICTORA_LOG"}) {
    env.erase(name);
  }
  env["HOME"] = home.path().string();
  if (launch.test_socket) env["DICTORA_TEST_IPC"] = home.socket_path().string();
  // Applied last, so a test can override everything above, HOME included. An entry without a value
  // removes the variable.
  for (auto& [k, v] : launch.env) {
    if (v) {
      env[k] = *v;
    } else {
      env.erase(k);
    }
  }
  std::vector<std::string> env_strings;
  for (auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  // Pointers are taken only after env_strings is complete: a growing vector moves its strings, and
  // the characters of a short one lie inside the string object itself.
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_strings{launch.binary.string()};
  for (auto& a : launch.args) argv_strings.push_back(a);
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is empty, so a read by the app ends at once instead of waiting on the terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // An earlier file is cut to nothing, so two launches in one home need different prefixes to keep
  // both outputs.
  posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // posix_spawn returns the error number instead of setting errno, hence strerror(rc) below. It
  // does not search PATH.
  const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error(std::string("cannot start the application: ") + std::strerror(rc));
  }
}

AppProcess::~AppProcess() {
  if (running()) {
    ::kill(pid_, SIGKILL);
    // Waiting after the kill also reaps the child, so no zombie is left behind.
    wait_exit(5s);
  }
}

// Also collects the exit status, which the system hands out only once. It is kept in status_, and
// later calls stop there without another waitpid.
bool AppProcess::running() {
  if (status_ || pid_ <= 0) return false;
  int st = 0;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    // As in a shell, a death by signal becomes 128 plus its number: SIGKILL, 9, gives 137.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  return true;
}

// Empty if the process is still running at the limit.
std::optional<int> AppProcess::wait_exit(std::chrono::milliseconds limit) {
  eventually([&] { return !running(); }, limit);
  return status_;
}

bool AppProcess::wait_socket(std::chrono::milliseconds limit) {
  return eventually(
             [&] {
               // A dead process ends the wait early, and the running() after it turns that into
               // false. Each successful try is a real connection that closes again at once.
               if (!running()) return true;  // reported by the caller's checks
               auto c = IpcClient::connect(home_.socket_path());
               return c != nullptr;
             },
             limit) &&
         running();
}

// Asks first and gives the app ten seconds to shut down in order, then kills it.
void AppProcess::terminate() {
  if (!running()) return;
  ::kill(pid_, SIGTERM);
  if (!wait_exit(10s)) {
    ::kill(pid_, SIGKILL);
    wait_exit(5s);
  }
}

std::string AppProcess::stderr_text() const {
  return read_file(err_);
}
std::string AppProcess::stdout_text() const {
  return read_file(out_);
}

// ---- IpcClient ----

std::unique_ptr<IpcClient> IpcClient::connect(const fs::path& socket) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // addr starts zeroed and the copy leaves the last byte alone, so the path always ends in a zero.
  std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<IpcClient>(new IpcClient(fd));
}

IpcClient::~IpcClient() {
  ::close(fd_);
}

// Gives one line without its line break and keeps the rest. If "a\nb\n" arrives at once, the first
// call returns "a" and the second finds "b" without touching the socket. Lines already buffered
// are still returned after the peer has closed.
bool IpcClient::read_line(std::string& line, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Only the bytes that arrived since the last look are searched: an answer of many megabytes
    // comes in many pieces.
    auto nl = buffer_.find('\n', scanned_);
    if (nl != std::string::npos) {
      line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      // The erase moved the remaining text to the front, so the search has to start over.
      scanned_ = 0;
      return true;
    }
    scanned_ = buffer_.size();
    if (closed_) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      closed_ = true;
      continue;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

// Returns the id given to the request, or 0 if the line was not sent in full; request() relies on
// 0 meaning failure.
std::uint64_t IpcClient::send(Json request) {
  const std::uint64_t id = next_id_++;
  request["id"] = id;
  std::string line = request.dump() + "\n";
  // MSG_NOSIGNAL makes a closed peer an ordinary error; otherwise SIGPIPE could end the whole test
  // program.
  if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
    return 0;
  }
  return id;
}

// Gives JSON null on timeout or a closed connection. Lines that don't parse are skipped.
Json IpcClient::next_answer(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    std::string got;
    if (left.count() <= 0 || !read_line(got, left)) return nullptr;
    Json msg = Json::parse(got, nullptr, false);
    if (msg.is_discarded()) continue;
    if (msg.contains("event")) {
      events_.push_back(std::move(msg));
      continue;
    }
    return msg;
  }
}

Json IpcClient::request(Json request, std::chrono::milliseconds limit) {
  const std::uint64_t id = send(std::move(request));
  if (id == 0) return nullptr;
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    Json msg = next_answer(left);
    if (msg.is_null()) return nullptr;
    // Other ids are dropped: they can be late answers to a request that had already timed out.
    if (msg.value("id", Json()) == Json(id)) return msg;
  }
}

// Sends the text as it is, so it need not be valid JSON. The first message that is not an event
// counts as the answer, whatever its id, so no earlier request should still be open.
Json IpcClient::raw_request(const std::string& text, std::chrono::milliseconds limit) {
  const std::string line = text + "\n";
  if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
    return nullptr;
  }
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    std::string got;
    if (left.count() <= 0 || !read_line(got, left)) return nullptr;
    Json msg = Json::parse(got, nullptr, false);
    if (msg.is_discarded()) continue;
    if (msg.contains("event")) {
      events_.push_back(std::move(msg));
      continue;
    }
    return msg;
  }
}

// The arguments are pasted in unparsed, which keeps their exact spelling; only the name is quoted
// and escaped.
Json IpcClient::raw_command(const std::string& name, const std::string& args_text,
                            std::chrono::milliseconds limit) {
  const std::uint64_t id = next_id_++;
  return raw_request(R"({"id":)" + std::to_string(id) + R"(,"cmd":)" + Json(name).dump() +
                         R"(,"args":)" + args_text + "}",
                     limit);
}

Json IpcClient::command(const std::string& name, Json args, std::chrono::milliseconds limit) {
  return request(Json{{"cmd", name}, {"args", std::move(args)}}, limit);
}

// A wrong answer is recorded as a failure, but the test goes on with null. An "ok" that is itself
// null looks the same to the caller.
Json IpcClient::ok(const std::string& name, Json args) {
  Json answer = command(name, std::move(args));
  if (!answer.is_object() || !answer.contains("ok")) {
    ADD_FAILURE_AT(__FILE__, __LINE__) << name << " answered " << answer.dump();
    return nullptr;
  }
  return answer["ok"];
}

std::string IpcClient::err(const std::string& name, Json args) {
  Json answer = command(name, std::move(args));
  if (!answer.is_object() || !answer.contains("err") || !answer["err"].is_string()) {
    ADD_FAILURE_AT(__FILE__, __LINE__) << name << " answered " << answer.dump();
    return {};
  }
  return answer["err"];
}

Json IpcClient::tray(const std::string& item) {
  return request(Json{{"tray", item}});
}

// A failed request also gives an empty list.
std::vector<std::string> IpcClient::windows() {
  Json answer = request(Json{{"windows", true}});
  std::vector<std::string> labels;
  if (answer.is_object() && answer.contains("ok") && answer["ok"].is_array()) {
    for (auto& l : answer["ok"]) labels.push_back(l.get<std::string>());
  }
  return labels;
}

Json IpcClient::close(const std::string& label) {
  return request(Json{{"close", label}});
}

Json IpcClient::hide(const std::string& label) {
  return request(Json{{"hide", label}});
}

// Searches the stored events from index from on, so a test can pass over earlier ones: with three
// stored, 3 accepts only new events. Answers read while waiting are dropped, so no request should
// be open.
Json IpcClient::wait_event(const std::string& name, std::size_t from,
                           std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    for (std::size_t i = from; i < events_.size(); ++i) {
      if (events_[i].value("event", "") == name) return events_[i];
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    std::string got;
    if (left.count() <= 0 || !read_line(got, left)) return nullptr;
    Json msg = Json::parse(got, nullptr, false);
    if (!msg.is_discarded() && msg.contains("event")) events_.push_back(std::move(msg));
  }
}

bool IpcClient::wait_closed(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  std::string got;
  while (!closed_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // Lines that arrive before the close are thrown away, events included.
    read_line(got, left);
  }
  return closed_ && buffer_.find('\n') == std::string::npos;
}

std::vector<std::string> log_lines(const TempHome& home) {
  std::vector<std::string> lines;
  std::error_code ec;
  std::vector<fs::path> files;
  for (auto& e : fs::directory_iterator(home.log_dir(), ec)) files.push_back(e.path());
  // Directory order is unspecified; sorting by path makes the line order repeatable.
  std::sort(files.begin(), files.end());
  for (auto& f : files) {
    std::istringstream in(read_file(f));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
  }
  return lines;
}

}  // namespace testsupport
