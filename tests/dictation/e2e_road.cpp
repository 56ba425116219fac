/*
 * Drives a running dictation application from outside and reads back what it did. A RoadApp writes
 * a HOME, with a session from the fakes when asked, launches the program there and waits for its
 * socket and key tap. Gestures then press keys through xdotool, speech is played into a sink, and
 * a client window records the typed text. Waits on the log compare against a count, which a caller
 * must take before the action it waits for. The parsers turn recorded requests back into form
 * parts and samples, and the world shared by the cases lives from SetUp to TearDown.
 */
#include "dictation/e2e_road.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "account/folders.h"

extern char** environ;

namespace e2e {
namespace fs = std::filesystem;
using testsupport::eventually;
using testsupport::read_file;

// The exit status is dropped, so callers judge by the text: a command that cannot run or prints
// nothing gives an empty string. Trailing spaces go as well as line feeds, which lets a window id
// be compared with ==.
std::string sh(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[512];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// ---- Child ----

Child::Child(const std::vector<std::string>& argv) {
  // The pointers borrow from argv, which outlives the spawn call, and the list must end in a null
  // pointer. argv needs at least the program's name, which is looked up on PATH. A failed spawn
  // leaves pid_ at -1, the value the other methods read as "no child".
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  if (::posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
}

Child::Child(Child&& other) noexcept : pid_(other.pid_) {
  // The source gives up the PID, otherwise its destructor would signal and wait for a process that
  // now belongs to this object.
  other.pid_ = -1;
}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The child held so far is ended before its PID is overwritten, since nothing else could reap
    // it afterwards.
    stop();
    pid_ = other.pid_;
    other.pid_ = -1;
  }
  return *this;
}

Child::~Child() {
  stop();
}

bool Child::wait(std::chrono::milliseconds limit) {
  // Without a child there is nothing to wait for, so the answer is true at once, also after an
  // earlier wait or stop.
  if (pid_ <= 0) return true;
  const bool ended = eventually(
      [&] {
        int status = 0;
        return ::waitpid(pid_, &status, WNOHANG) == pid_;
      },
      limit);
  // waitpid has reaped the process, so its number may be given to another one. Forgetting it keeps
  // stop() from sending SIGTERM to a stranger. After a timeout the PID stays, and the destructor
  // still ends the child.
  if (ended) pid_ = -1;
  return ended;
}

void Child::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

// ---- the typing target ----

bool TypingTarget::open(const fs::path& dir, const std::string& name) {
  // The client gets the prefix and the text is read from the prefix plus ".text": dir "/tmp/h" and
  // name "target-a" give /tmp/h/target-a.text.
  const fs::path prefix = dir / name;
  return open_client({E2E_X_CLIENT, name, prefix.string()}, name, prefix.string() + ".text");
}

bool TypingTarget::open_client(const std::vector<std::string>& argv, const std::string& name,
                               const fs::path& output) {
  output_ = output;
  proc_ = Child(argv);
  if (proc_.pid() <= 0) return false;
  // Searched again until found: a search fails as a whole when another window vanishes under it.
  if (!eventually(
          [&] {
            // The name stands inside a quoted, anchored pattern, so it must hold no quote and no
            // character special to a regular expression. The anchors keep "target-a" from matching
            // a window called "target-ab".
            id_ = sh("xdotool search --name '^" + name + "$' 2>/dev/null | head -n1");
            return !id_.empty();
          },
          10s)) {
    return false;
  }
  // The window may be found before the window manager has mapped it: ask again until it holds.
  return eventually(
      [&] {
        if (focused()) return true;
        sh("xdotool windowactivate --sync " + id_ + " 2>/dev/null");
        return focused();
      },
      10s);
}

std::string TypingTarget::text() const {
  return read_file(output_);
}

bool TypingTarget::focused() const {
  // The check for an empty id matters: a failed xdotool prints nothing, and an empty answer would
  // otherwise equal an id that was not found yet.
  return !id_.empty() && sh("xdotool getactivewindow 2>/dev/null") == id_;
}

// ---- gestures ----

namespace gesture {

void press_push_to_talk() {
  sh("xdotool keydown ctrl keydown super");
}

void release_push_to_talk() {
  sh("xdotool keyup super keyup ctrl");
}

bool hold_push_to_talk(const RoadApp& app, std::chrono::milliseconds recorded) {
  // Counted before the keys go down. Counting afterwards could include the new capture's line, and
  // the wait would then look for one more that does not come.
  const std::size_t starts = app.log_count("capture started");
  press_push_to_talk();
  const bool started = app.wait_log("capture started", starts);
  if (started) std::this_thread::sleep_for(recorded);
  // Runs on both paths, because keys left down would act as modifiers for everything the next
  // gestures or the application send.
  release_push_to_talk();
  return started;
}

void quick_press_push_to_talk(std::chrono::milliseconds hold) {
  // One xdotool run, so the hold is not stretched by process start-ups in between.
  char seconds[32];
  // xdotool's sleep takes seconds, so 100 ms becomes "0.100".
  std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(hold.count()) / 1000.0);
  sh(std::string("xdotool keydown ctrl keydown super sleep ") + seconds +
     " keyup super keyup ctrl");
}

void tap_push_to_talk() {
  sh("xdotool keydown ctrl keydown super keyup super keyup ctrl");
}

void double_tap_push_to_talk() {
  // One xdotool run: both taps stay well inside the tap and double-tap times even under load.
  sh("xdotool keydown ctrl keydown super keyup super keyup ctrl sleep 0.05 "
     "keydown ctrl keydown super keyup super keyup ctrl");
}

void hands_free_chord() {
  sh("xdotool keydown ctrl keydown super key space keyup super keyup ctrl");
}

bool desktop_chord(const testsupport::TempHome& home, const std::string& chord) {
  testsupport::AppProcess run(
      home,
      {.args = {"--chord", chord}, .test_socket = false, .output_prefix = "chord-" + chord + "-"});
  // The status is empty when the run did not exit in time, and an empty status differs from 0, so
  // a hanging run counts as refused just like a failing one.
  const auto status = run.wait_exit();
  if (status != 0)
    std::fprintf(stderr, "--chord %s: %s\n", chord.c_str(), run.stderr_text().c_str());
  return status == 0;
}

bool desktop_chord(const RoadApp& app, const std::string& chord) {
  return desktop_chord(app.home(), chord);
}

bool desktop_double_tap(const RoadApp& app) {
  // Each run is waited for before the next begins, which keeps the order of press and release. The
  // first refusal ends the sequence, and the chords after it are not sent.
  for (const char* chord : {"press", "release", "press", "release"}) {
    if (!desktop_chord(app, chord)) return false;
  }
  return true;
}

}  // namespace gesture

// ---- speech ----

bool Speech::make(const fs::path& file, const std::string& words) {
  file_ = file;
  Child espeak({"espeak-ng", "-w", file.string(), words});
  if (espeak.pid() <= 0 || !espeak.wait(30s)) return false;
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  // A file of 44 bytes is a bare WAV header without samples, so only a larger one counts as
  // speech. The size is read through the error code, so a missing file gives false and no
  // exception.
  return !ec && size > 44;
}

Child Speech::play() const {
  return Child({"paplay", "--device=mic_feed", file_.string()});
}

// ---- multipart ----

namespace {

std::string lower(std::string s) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char above 127 can have.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The value of `key` in a header such as: form-data; name="file"; filename="audio.wav".
std::optional<std::string> header_param(const std::string& header, const std::string& key) {
  const std::string needle = key + "=";
  std::size_t at = 0;
  while ((at = header.find(needle, at)) != std::string::npos) {
    // A match must begin a parameter. In form-data; filename="a.wav"; name="file" the search for
    // name= first hits the tail of filename=, preceded by 'e', and is skipped; the second hit
    // follows a space and yields file.
    const bool starts = at == 0 || header[at - 1] == ' ' || header[at - 1] == ';';
    at += needle.size();
    if (!starts) continue;
    if (at < header.size() && header[at] == '"') {
      const auto end = header.find('"', at + 1);
      if (end == std::string::npos) return std::nullopt;
      return header.substr(at + 1, end - at - 1);
    }
    // An unquoted value runs to the next semicolon or to the end of the header, the usual form of
    // a boundary.
    const auto end = header.find(';', at);
    return header.substr(at, end == std::string::npos ? std::string::npos : end - at);
  }
  return std::nullopt;
}

}  // namespace

std::vector<FormPart> parse_multipart(const std::string& content_type, const std::string& body) {
  if (lower(content_type).rfind("multipart/form-data", 0) != 0) return {};
  const auto boundary = header_param(content_type, "boundary");
  if (!boundary || boundary->empty()) return {};
  const std::string delimiter = "--" + *boundary;
  std::vector<FormPart> parts;
  std::size_t at = body.find(delimiter);
  // The body must open with the delimiter: text before the first part makes the whole parse fail.
  // This also covers a delimiter that is not found at all.
  if (at != 0) return {};
  for (;;) {
    // At the top of each round `at` points to the two dashes of a delimiter. What follows decides:
    // two more dashes end the body, a line break opens a part, and anything else refuses the body,
    // including the parts already read.
    at += delimiter.size();
    if (body.compare(at, 2, "--") == 0) return parts;  // the closing delimiter
    if (body.compare(at, 2, "\r\n") != 0) return {};
    at += 2;
    const auto head_end = body.find("\r\n\r\n", at);
    if (head_end == std::string::npos) return {};
    FormPart part;
    std::size_t line = at;
    while (line < head_end) {
      auto eol = body.find("\r\n", line);
      // The last header line ends where the blank line begins, so its end is held to head_end.
      if (eol == std::string::npos || eol > head_end) eol = head_end;
      const std::string header = body.substr(line, eol - line);
      const auto colon = header.find(':');
      if (colon != std::string::npos) {
        const std::string name = lower(header.substr(0, colon));
        std::string value = header.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        if (name == "content-disposition") {
          part.name = header_param(value, "name").value_or("");
          part.filename = header_param(value, "filename");
        } else if (name == "content-type") {
          part.content_type = value;
        }
      }
      line = eol + 2;
    }
    const std::size_t content = head_end + 4;
    // The line break before a delimiter belongs to the delimiter and not to the content. Searching
    // for both together keeps those two bytes out of the part's body, which the tests compare byte
    // for byte.
    const auto next = body.find("\r\n" + delimiter, content);
    if (next == std::string::npos) return {};
    part.body = body.substr(content, next - content);
    parts.push_back(std::move(part));
    // Skips the line break, so that `at` is on the dashes again for the next round.
    at = next + 2;
  }
}

const FormPart* find_part(const std::vector<FormPart>& parts, const std::string& name) {
  for (const auto& p : parts) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

// ---- WAV ----

namespace {

std::uint32_t le32(const std::string& b, std::size_t at) {
  // Bytes are widened through unsigned char, since a negative char would fill the upper bits with
  // ones. Lowest byte first: 80 3E 00 00 reads as 16000. The caller must make sure that four bytes
  // exist from `at`.
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

std::uint16_t le16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}

}  // namespace

// Walks the chunks from offset 12 until it meets data. A file with a 16-byte fmt chunk has its
// data chunk at 12 + 8 + 16 = 36 and its samples at 44. On failure the reason is written through
// `why`, which must therefore not be null.
std::optional<Wav> parse_wav(const std::string& b, std::string* why) {
  auto fail = [&](const std::string& text) {
    *why = text;
    return std::nullopt;
  };
  if (b.size() < 44) return fail("shorter than a WAV header");
  if (b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return fail("not RIFF/WAVE");
  // The RIFF size leaves out its own eight leading bytes, so a file of 64044 bytes must state
  // 64036. The length check above keeps the subtraction from wrapping.
  if (le32(b, 4) != b.size() - 8) return fail("RIFF size does not match the file");
  Wav wav;
  bool have_fmt = false;
  std::size_t at = 12;
  while (at + 8 <= b.size()) {
    const std::string id = b.substr(at, 4);
    const std::uint32_t size = le32(b, at + 4);
    const std::size_t data = at + 8;
    if (data + size > b.size()) return fail("chunk " + id + " runs past the end");
    if (id == "fmt ") {
      if (size < 16) return fail("fmt chunk too short");
      wav.format = le16(b, data);
      wav.channels = le16(b, data + 2);
      wav.rate = le32(b, data + 4);
      wav.byte_rate = le32(b, data + 8);
      wav.block_align = le16(b, data + 12);
      wav.bits = le16(b, data + 14);
      have_fmt = true;
    } else if (id == "data") {
      if (!have_fmt) return fail("data before fmt");
      // Nothing may follow the samples, so a size field left unfinished by a recorder is caught
      // here.
      if (data + size != b.size()) return fail("data chunk does not end the file");
      if (size % 2 != 0) return fail("odd data size");
      wav.samples.resize(size / 2);
      for (std::size_t i = 0; i < wav.samples.size(); ++i) {
        wav.samples[i] = static_cast<std::int16_t>(le16(b, data + 2 * i));
      }
      return wav;
    }
    // Chunks start at even offsets: after an odd size one padding byte is skipped, which the size
    // field does not count.
    at = data + size + (size & 1);
  }
  return fail("no data chunk");
}

double rms(const std::vector<std::int16_t>& samples) {
  if (samples.empty()) return 0;
  double sum = 0;
  // The sum is kept in double because squares of 16-bit samples soon exceed an int's range. For 3
  // and -4 the result is the root of 25 / 2, about 3.54.
  for (auto s : samples) sum += static_cast<double>(s) * s;
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

int peak(const std::vector<std::int16_t>& samples) {
  int p = 0;
  // Widened before abs, so that -32768 gives 32768, which 16 bits cannot hold.
  for (auto s : samples) p = std::max(p, std::abs(static_cast<int>(s)));
  return p;
}

std::string body_bytes(const Json& request) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string in = request.value("body_b64", "");
  std::string out;
  out.reserve(in.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    if (c == '=') break;
    const auto v = kAlphabet.find(c);
    if (v == std::string::npos) continue;
    // Six bits enter per character and a byte leaves once eight are there. "TWFu" begins with 19
    // and 22: acc is 19 * 64 + 22 = 1238 with 12 bits, and 1238 >> 4 is 77, the letter M; four
    // bits wait for the next character. Old bits that run off the top of acc have been written
    // already.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  return out;
}

// ---- the application ----

settings::Settings Prepare::defaults() {
  settings::Settings s;
  s.onboarding_done = true;
  s.hotkeys_migrated = true;
  return s;
}

RoadApp::RoadApp(const fakes::FakeServices& fakes, const Prepare& prepare) : env_(prepare.env) {
  const fs::path data = home_.data_dir();
  fs::create_directories(data);
  // Written before the launch, as are the settings and the session below, so that the application
  // finds them when it starts.
  std::ofstream(data / ".autostart_initialized") << "1";
  if (!settings::save_to(settings_path(), prepare.settings)) {
    why_ = "cannot write settings.json";
    return;
  }
  if (prepare.signed_in) {
    // The user is added before tokens are asked for under the same address.
    fakes.add_user(kEmail, "correct horse battery");
    const Json tokens = fakes.control("POST", "tokens", Json{{"email", kEmail}});
    std::ofstream(data / "session.json")
        << Json{{"refresh_token", tokens["refresh_token"]}, {"email", kEmail}}.dump();
  }
  launch();
}

bool RoadApp::restart() {
  ready_ = false;
  // The connection is missing when the last launch failed early. The quit is then not asked for,
  // and the wait below decides.
  if (ipc_) ipc_->tray("quit");
  if (!process_->wait_exit()) {
    why_ = "the application did not quit";
    return false;
  }
  // The text is taken before the process object goes, since log_count reads the current process
  // alone. Counts taken before a restart do not carry over to the new run.
  previous_stderr_ += process_->stderr_text();
  ipc_.reset();
  process_.reset();
  launch();
  return ready_;
}

bool RoadApp::kill() {
  ready_ = false;
  ::kill(process_->pid(), SIGKILL);
  if (!process_->wait_exit()) {
    why_ = "the application outlived SIGKILL";
    return false;
  }
  // The connection is dropped, so ipc() must not be used until start_again(). The process object
  // stays, because start_again() still reads its standard error.
  ipc_.reset();
  return true;
}

bool RoadApp::start_again() {
  previous_stderr_ += process_->stderr_text();
  launch();
  return ready_;
}

void RoadApp::launch() {
  process_ = std::make_unique<testsupport::AppProcess>(
      home_, testsupport::Launch{.args = {"--autostart"}, .env = env_});
  if (!process_->wait_socket()) {
    why_ = "the test socket never came up:\n" + process_->stderr_text();
    return;
  }
  ipc_ = testsupport::IpcClient::connect(home_.socket_path());
  if (!ipc_) {
    why_ = "cannot connect to the test socket";
    return;
  }
  // Zero is the right baseline for a new process. Keys pressed before the tap is in place would
  // not be seen, so ready_ waits for this line.
  if (!wait_log("keyboard event tap installed", 0)) {
    why_ = "the key tap was never installed:\n" + process_->stderr_text();
    return;
  }
  ready_ = true;
}

fs::path RoadApp::settings_path() const {
  return home_.data_dir() / "settings.json";
}

fs::path RoadApp::history_path(bool signed_in) const {
  return account::folders::dir_for(home_.data_dir(),
                                   signed_in ? std::optional<std::string>(kEmail) : std::nullopt) /
         "history.json";
}

Json RoadApp::history(bool signed_in) const {
  const std::string text = read_file(history_path(signed_in));
  if (text.empty()) return Json::array();
  // Parsing without exceptions: a file that is not valid JSON reads as an empty history, so a
  // caller can poll while the file is being written.
  Json doc = Json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.contains("entries")) return Json::array();
  return doc["entries"];
}

std::size_t RoadApp::log_count(const std::string& text) const {
  const std::string all = process_->stderr_text();
  std::size_t n = 0;
  for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
  return n;
}

bool RoadApp::wait_log(const std::string& text, std::size_t before,
                       std::chrono::milliseconds limit) const {
  return eventually([&] { return log_count(text) > before; }, limit);
}

std::size_t RoadApp::jobs_done() const {
  // A failed transcription ends a job as much as a finished one, so a wait on this sum also
  // returns for cases that expect an error.
  return log_count("event=TranscriptionFinished") + log_count("event=TranscriptionFailed");
}

bool RoadApp::wait_job_done(std::size_t before) const {
  return eventually([&] { return jobs_done() > before; });
}

void RoadApp::drain_events() {
  ipc_->windows();
}

std::vector<Json> RoadApp::events_named(const std::string& name, std::size_t from) const {
  std::vector<Json> out;
  const auto& events = ipc_->events();
  for (std::size_t i = from; i < events.size(); ++i) {
    if (events[i].value("event", "") == name) out.push_back(events[i]);
  }
  return out;
}

// ---- rules ----

Json transcribe_rule(const std::string& text) {
  return Json{{"listener", "backend"},
              {"method", "POST"},
              {"path", "/v1/transcribe"},
              {"require_bearer", true},
              {"body", {{"text", text}}}};
}

Json polish_rule(const std::string& content) {
  return Json{{"listener", "backend"},
              {"method", "POST"},
              {"path", "/v1/polish"},
              {"require_bearer", true},
              {"body", {{"choices", Json::array({{{"message", {{"content", content}}}}})}}}};
}

// `times` limits how often the rule answers. After that the rules added later get the request,
// which is how a case scripts one failure followed by success.
Json status_rule(const std::string& path, int status, int times, Json headers, Json body) {
  return Json{{"listener", "backend"},  {"method", "POST"}, {"path", path},
              {"status", status},       {"times", times},   {"headers", std::move(headers)},
              {"body", std::move(body)}};
}

namespace {

class WorldEnvironment : public ::testing::Environment {
 public:
  WorldEnvironment(std::vector<std::string> tools, std::string phrase)
      : tools_(std::move(tools)), phrase_(std::move(phrase)) {}
  // Gives the address of the pointer and not its value, since the world does not exist yet when
  // the environment is registered.
  World* const* slot() const { return &current_; }
  void SetUp() override {
    world_ = std::make_unique<World>();
    // Published before the tools are checked, so that cases can read `skip`. When a tool is
    // missing the fakes and the scratch folder stay null, so `skip` has to be looked at first.
    current_ = world_.get();
    for (const auto& tool : tools_) {
      if (sh("command -v " + tool).empty()) {
        world_->skip = tool + " is not installed";
        return;
      }
    }
    world_->fakes = std::make_unique<fakes::FakeServices>();
    world_->scratch = std::make_unique<fakes::TempDir>();
    if (!world_->speech.make(world_->scratch->path() / "speech.wav", phrase_)) {
      world_->skip = "espeak-ng made no speech";
    }
  }
  void TearDown() override {
    // Cleared first, so that the slot does not point at a world that is being destroyed.
    current_ = nullptr;
    world_.reset();
  }

 private:
  std::vector<std::string> tools_;
  std::string phrase_;
  std::unique_ptr<World> world_;
  World* current_ = nullptr;
};

}  // namespace

World* const* register_world(std::vector<std::string> tools, std::string phrase) {
  // GoogleTest owns its environments.
  auto* environment = new WorldEnvironment(std::move(tools), std::move(phrase));
  ::testing::AddGlobalTestEnvironment(environment);
  return environment->slot();
}

}  // namespace e2e
