/*
 * Lets a local client drive the running application with newline-delimited JSON over a Unix
 * socket. start_from_environment binds the socket through listen_at, routes the application's
 * events to Shared::broadcast and gives the descriptor to SocketServer, whose accept thread starts
 * a reader thread per client. A reader cuts its stream into lines and passes each JSON object to
 * handle, which runs it there or posts it to the main thread; answers return through Client::send.
 * The client and reader lists share clients_mutex. Shutdown depends on its order: the stopping
 * flag, then the accept thread, then the readers.
 */
#include "commands/test_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"
#include "core/fileio.h"
#include "core/jsonio.h"
#include "core/logging.h"
#include "native/window_list.h"

namespace commands::test_socket {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

constexpr std::string_view kTarget = "quorbin::testipc";
constexpr const char* kVariable = "DICTORA_TEST_IPC";

// One connected test client; lines are written whole under the lock, from any thread.
struct Client {
  explicit Client(int f) : fd(f) {}
  // Runs when the last holder lets go, so a late answer that still holds the client cannot write
  // to a descriptor number already reused for something else.
  ~Client() { ::close(fd); }
  void send(const json& message) {
    std::string line = message.dump();
    line.push_back('\n');
    std::lock_guard lock(mutex);
    (void)fileio::send_all(fd, line);  // a failure: the client has gone, its reader ends on its own
  }
  const int fd;
  std::mutex mutex;
  std::atomic<bool> reading{true};  // its reader thread still runs
};

// Everything the server's threads share; outlives the Server handle if it has to (an answer still
// on its way holds it).
struct Shared {
  Shared(native::App& a, std::shared_ptr<const commands::Dispatcher> d, TrayAction t)
      : app(a), dispatcher(std::move(d)), tray(std::move(t)) {}
  // Not owned: the application must outlive every holder of Shared, queued tasks included.
  native::App& app;
  std::shared_ptr<const commands::Dispatcher> dispatcher;
  TrayAction tray;
  // May be empty. Set once before the server's threads start, which is why the readers use it
  // without a lock.
  ModifierAction modifiers;
  std::atomic<bool> stopping{false};
  std::mutex clients_mutex;
  // Weak, so that this list keeps no departed client's descriptor open; broadcast drops the
  // expired entries as it meets them.
  std::vector<std::weak_ptr<Client>> clients;
  // One reader thread per client, joined when the server stops; a finished one until the next
  // client comes.
  std::vector<std::pair<std::shared_ptr<Client>, std::jthread>> readers;  // under clients_mutex

  void broadcast(const json& message) {
    // Strong references are gathered under the lock and written to after it is released, so a slow
    // client does not hold up accept_loop or the server's shutdown on clients_mutex.
    std::vector<std::shared_ptr<Client>> live;
    {
      std::lock_guard lock(clients_mutex);
      for (auto it = clients.begin(); it != clients.end();) {
        if (auto c = it->lock()) {
          live.push_back(std::move(c));
          ++it;
        } else {
          it = clients.erase(it);
        }
      }
    }
    for (auto& c : live) c->send(message);
  }
};

// Echoes the request's id so the client can match answers arriving out of order; a null value
// gives {"id":2,"ok":null}.
json ok(const json& id, json value) {
  return json{{"id", id}, {"ok", std::move(value)}};
}
json err(const json& id, std::string text) {
  return json{{"id", id}, {"err", std::move(text)}};
}

// The arguments as the page bridge would pass them: the text exactly as the client wrote it.
std::string command_args(const jsonio::Document& doc, std::string_view line) {
  if (auto text = jsonio::container_text(doc, line, "args")) return std::string(*text);
  auto it = doc.value.find("args");
  return it == doc.value.end() ? std::string("{}") : it->dump();
}

// Runs one request; every answer is written from the main thread or a pool worker.
void handle(const std::shared_ptr<Shared>& shared, const std::shared_ptr<Client>& client,
            const json& request, std::string args) {
  const json id = request.contains("id") ? request["id"] : json(nullptr);
  auto& app = shared->app;
  // Captures by reference because it is called only while handle runs. The tasks given to it run
  // later, so they copy the id, the strings and the client. A refused post is answered at once.
  auto post = [&](std::function<void()> task) {
    if (auto posted = app.post_to_main(std::move(task)); !posted)
      client->send(err(id, posted.error()));
  };
  // The first matching key decides: a request with both "cmd" and "op" is a command. A key whose
  // value has the wrong type falls through to the later tests and, if none fits, to "unknown
  // request".
  if (request.contains("cmd") && request["cmd"].is_string()) {
    std::string name = request["cmd"];
    post([&app, shared, client, id, name, args] {
      native::Responder responder([client, id](native::Answer a) {
        client->send(a ? ok(id, std::move(*a)) : err(id, std::move(a).error()));
      });
      if (!shared->dispatcher->dispatch(app, name, args, responder)) {
        responder.err(commands::command_not_found(name));
      }
    });
  } else if (request.contains("op") && request["op"].is_string()) {
    // A framework operation as the page of that window calls it (the main window by default).
    std::string name = request["op"];
    // Hides the parameter of the same name: an operation gets the parsed arguments written out
    // again, while a command gets the client's own text.
    std::string args = request.contains("args") ? request["args"].dump() : std::string("{}");
    std::string label = request.contains("window") && request["window"].is_string()
                            ? request["window"].get<std::string>()
                            : std::string("history");
    post([&app, client, id, name, args, label] {
      native::Responder responder([client, id](native::Answer a) {
        client->send(a ? ok(id, std::move(*a)) : err(id, std::move(a).error()));
      });
      app.call_operation(label, name, args, responder);
    });
  } else if (request.contains("tray") && request["tray"].is_string()) {
    std::string item = request["tray"];
    post([shared, client, id, item] {
      client->send(ok(id, nullptr));  // answered first: "quit" ends the process
      shared->tray(item);
    });
  } else if (request.contains("modifiers") && request["modifiers"].is_number_unsigned() &&
             request["modifiers"].get<std::uint64_t>() <= 0xff) {
    if (!shared->modifiers) return client->send(err(id, "no hotkeys to hand modifiers to"));
    shared->modifiers(static_cast<std::uint8_t>(request["modifiers"].get<std::uint64_t>()));
    client->send(ok(id, nullptr));
  } else if (request.contains("commands")) {
    json names = json::array();
    for (auto name : shared->dispatcher->names()) names.push_back(std::string(name));
    client->send(ok(id, std::move(names)));
  } else if (request.contains("windows")) {
    post([&app, client, id] { client->send(ok(id, app.windows().labels())); });
  } else if (request.contains("hide") && request["hide"].is_string()) {
    std::string label = request["hide"];
    post([&app, client, id, label] {
      client->send(app.windows().hide(label) ? ok(id, nullptr)
                                             : err(id, "no window labelled " + label));
    });
  } else if (request.contains("close") && request["close"].is_string()) {
    std::string label = request["close"];
    post([&app, client, id, label] {
      client->send(app.windows().close(label) ? ok(id, nullptr)
                                              : err(id, "no window labelled " + label));
    });
  } else {
    client->send(err(id, "unknown request"));
  }
}

// Reads the client's requests until it goes away or the server shuts its socket down.
void serve_client(const std::shared_ptr<Shared>& shared, const std::shared_ptr<Client>& client) {
  std::string buffer;
  char chunk[4096];
  for (;;) {
    ssize_t n = ::recv(client->fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    buffer.append(chunk, static_cast<std::size_t>(n));
    // One recv may bring several lines or part of one: after {"id":1}, a newline and {"id" the
    // first object is handled and {"id" waits for the next chunk. Text without a final newline is
    // dropped when the connection ends.
    for (auto nl = buffer.find('\n'); nl != std::string::npos; nl = buffer.find('\n')) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      auto doc = jsonio::parse_document(line);
      // No id can be read from such a line, so the answer carries null; the connection stays open
      // for the next line.
      if (doc.syntax || !doc.value.is_object()) {
        client->send(err(nullptr, "request is not a JSON object"));
        continue;
      }
      handle(shared, client, doc.value, command_args(doc, line));
    }
  }
}

void accept_loop(std::shared_ptr<Shared> shared, int listen_fd) {
  for (;;) {
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      if (shared->stopping) return;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) continue;
      return;
    }
    auto client = std::make_shared<Client>(fd);
    // Declared before the lock guard, hence destroyed after it: the mutex is free again by the
    // time these threads are joined.
    std::vector<std::pair<std::shared_ptr<Client>, std::jthread>> finished;  // joined unlocked
    std::lock_guard lock(shared->clients_mutex);
    // Checked again under the lock, since the stop may have come after accept4 returned; leaving
    // here drops the client and closes its descriptor.
    if (shared->stopping) return;  // the server shuts the known clients down
    for (auto it = shared->readers.begin(); it != shared->readers.end();) {
      if (it->first->reading) {
        ++it;
      } else {
        finished.push_back(std::move(*it));
        it = shared->readers.erase(it);
      }
    }
    shared->clients.push_back(client);
    std::jthread reader([shared, client] {
      serve_client(shared, client);
      client->reading = false;
    });
    shared->readers.emplace_back(std::move(client), std::move(reader));
  }
}

// Binds in a private folder beside the target, narrows the mode to 0600 and only then moves the
// socket into place, so that it is never reachable with a wider mode.
tl::expected<int, std::string> listen_at(const fs::path& path) {
  // A sibling folder keeps the later rename within one file system. mkdtemp makes it with mode
  // 0700 and writes the real name over the X's in this string.
  std::string dir_template = (path.parent_path() / ".dictora-ipc-XXXXXX").string();
  if (::mkdtemp(dir_template.data()) == nullptr)
    return tl::unexpected(std::string(std::strerror(errno)));
  const fs::path dir = dir_template;
  const fs::path staged = dir / "s";
  auto cleanup = [&] {
    ::unlink(staged.c_str());
    ::rmdir(dir.c_str());
  };
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The staged path must fit with its terminating zero: with Linux's 108-byte sun_path, 107
  // characters pass and 108 are refused.
  if (staged.string().size() >= sizeof addr.sun_path) {
    cleanup();
    return tl::unexpected(std::string("socket path too long"));
  }
  std::strncpy(addr.sun_path, staged.c_str(), sizeof addr.sun_path - 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    cleanup();
    return tl::unexpected(std::string(std::strerror(errno)));
  }
  // The order matters: bind creates the file that chmod narrows, and listen comes last, so no
  // connection is taken before the mode is set.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::chmod(staged.c_str(), 0600) != 0 || ::listen(fd, 16) != 0) {
    // The text is taken first because close and cleanup may change errno.
    std::string e = std::strerror(errno);
    ::close(fd);
    cleanup();
    return tl::unexpected(e);
  }
  ::unlink(path.c_str());
  // Renaming leaves the socket bound and listening; clients simply find it under the new name.
  if (::rename(staged.c_str(), path.c_str()) != 0) {
    std::string e = std::strerror(errno);
    ::close(fd);
    cleanup();
    return tl::unexpected(e);
  }
  ::rmdir(dir.c_str());
  return fd;
}

class SocketServer final : public Server {
 public:
  SocketServer(std::shared_ptr<Shared> shared, int fd, fs::path path)
      : shared_(std::move(shared)), fd_(fd), path_(std::move(path)) {
    accepting_ = std::jthread(accept_loop, shared_, fd_);
  }
  // Stops accepting, shuts every client's socket down and waits for the server's threads.
  ~SocketServer() override {
    // Set before the shutdown that wakes accept4, so the loop sees it when the call fails and ends
    // instead of trying again.
    shared_->stopping = true;
    ::shutdown(fd_, SHUT_RDWR);
    // Must precede closing the descriptor, which the loop still uses. Afterwards no new reader can
    // appear, so the list taken below is complete.
    accepting_.join();
    ::unlink(path_.c_str());
    ::close(fd_);
    std::vector<std::pair<std::shared_ptr<Client>, std::jthread>> readers;
    {
      std::lock_guard lock(shared_->clients_mutex);
      readers.swap(shared_->readers);
    }
    // Ends each blocked recv; without it the joins below would wait for the clients to hang up.
    // The descriptors stay open until their Client goes.
    for (auto& [client, reader] : readers) ::shutdown(client->fd, SHUT_RDWR);
    readers.clear();  // joins
  }

 private:
  std::shared_ptr<Shared> shared_;
  int fd_;
  fs::path path_;
  std::jthread accepting_;
};

// The socket file goes at exit however the process ends through exit().
std::string g_socket_path;
void remove_socket_at_exit() {
  if (!g_socket_path.empty()) ::unlink(g_socket_path.c_str());
}

}  // namespace

std::unique_ptr<Server> start_from_environment(
    native::App& app, std::shared_ptr<const commands::Dispatcher> dispatcher, TrayAction tray,
    ModifierAction modifiers) {
  const char* value = std::getenv(kVariable);
  if (value == nullptr || *value == '\0') return nullptr;
  const fs::path path = value;
  auto fd = listen_at(path);
  if (!fd) {
    logging::error(kTarget, "test socket not available", {logging::text("e", fd.error())});
    return nullptr;
  }
  auto shared = std::make_shared<Shared>(app, std::move(dispatcher), std::move(tray));
  shared->modifiers = std::move(modifiers);
  // Holds Shared weakly, so the observer left with the application does not keep it alive; events
  // are ignored once it has gone.
  app.set_event_observer(
      [weak = std::weak_ptr<Shared>(shared)](const std::string& name, const json& payload) {
        if (auto s = weak.lock()) s->broadcast(json{{"event", name}, {"payload", payload}});
      });
  g_socket_path = path.string();
  // Registered after g_socket_path was constructed, so the handler runs before that string is
  // destroyed. If the server has removed the file already, the second unlink does no harm.
  std::atexit(remove_socket_at_exit);
  logging::info(kTarget, "test socket listening", {logging::text("path", path.string())});
  return std::make_unique<SocketServer>(std::move(shared), *fd, path);
}

}  // namespace commands::test_socket
