#include "shell/commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "account/auth.h"
#include "account/session.h"
#include "account/state.h"
#include "build_config.h"
#include "core/fileio.h"
#include "core/jsonio.h"
#include "core/logging.h"
#include "core/paths.h"
#include "dictation/hotkey.h"
#include "history/history.h"
#include "meetings/store.h"
#include "native/autostart.h"
#include "settings/settings.h"
#include "shell/app_info.h"
#include "shell/windows.h"

namespace shell {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "quorbin::ipc";
constexpr auto kUpdateTimeout = std::chrono::seconds(10);
constexpr auto kRetryPause = std::chrono::milliseconds(400);
constexpr int kAttemptsPerSource = 2;
// The GitHub download link answers with a redirect to the file's storage host.
constexpr int kMaxRedirects = 5;
constexpr std::string_view kPlatform = "linux x86_64";
constexpr std::size_t kTailBlock = 64 * 1024;
constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";

// ---- update check ----

// "scheme://host[:port]" of an absolute URL; empty when it has none.
std::string origin_of(const std::string& url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return {};
  const auto path_start = url.find('/', scheme_end + 3);
  return url.substr(0, path_start);
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Where a redirect leads: absolute http(s) links and absolute paths on the same origin; never
// from https down to plain http.
std::optional<std::string> redirect_target(const std::string& from, const std::string& location) {
  std::string next;
  if (starts_with(location, "https://") || starts_with(location, "http://")) {
    next = location;
  } else if (starts_with(location, "/") && !starts_with(location, "//")) {
    next = origin_of(from) + location;
  } else {
    return std::nullopt;
  }
  if (starts_with(from, "https://") && !starts_with(next, "https://")) return std::nullopt;
  return next;
}

// One attempt on one source: the version, or the failure text.
tl::expected<std::string, std::string> try_source(const std::string& url) {
  http::Request request;
  request.method = "GET";
  request.url = url;
  request.headers = {{"User-Agent", std::string(kUpdateUserAgent)}};
  request.timeout = kUpdateTimeout;

  http::Result result = http::send(request);
  for (int hop = 0; hop < kMaxRedirects && result.ok(); ++hop) {
    const long status = result.response->status;
    if (status < 300 || status > 399 || status == 304) break;
    auto location = result.response->header("location");
    if (!location) break;
    auto next = redirect_target(request.url, *location);
    if (!next) break;
    request.url = *next;
    result = http::send(request);
  }

  if (!result.ok()) return tl::unexpected(describe(*result.error));
  const long status = result.response->status;
  if (status < 200 || status > 299) return tl::unexpected("HTTP " + http::status_text(status));
  auto body = jsonio::parse_value(result.response->body);
  if (!body) return tl::unexpected(body.error().display());
  return parse_version(*body);
}

// ---- log view ----

bool log_file_name(const std::string& name) {
  return starts_with(name, "dictora.log") || starts_with(name, "quorbin.log");
}

// Reads exactly `size` bytes at `offset` into `out`; the errno value on failure.
int read_at(int fd, std::uint64_t offset, char* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // the file shrank under us
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      return false;
    }
    i += len;
  }
  return true;
}

// The offset where the last `lines` lines of [0, end) begin, found by reading backwards in
// blocks, so neither a large file nor a huge count costs more than one block of memory.
tl::expected<std::uint64_t, int> tail_start(int fd, std::uint64_t end, std::uint64_t lines) {
  std::array<char, kTailBlock> block{};
  std::uint64_t found = 0;
  std::uint64_t pos = end;
  while (pos > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(pos, block.size()));
    pos -= n;
    if (int e = read_at(fd, pos, block.data(), n); e != 0) return tl::unexpected(e);
    for (std::size_t len = n; len > 0;) {
      const void* hit = ::memrchr(block.data(), '\n', len);
      if (hit == nullptr) break;
      len = static_cast<std::size_t>(static_cast<const char*>(hit) - block.data());
      if (++found == lines) return pos + len + 1;
    }
  }
  return 0;
}

// The tail of one file: split at line feeds (a carriage return before a line feed dropped, no
// empty last line after a final line feed), the last `lines` joined by line feeds.
tl::expected<std::string, std::string> tail_of(const fs::path& file, std::uint64_t lines) {
  fileio::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return tl::unexpected(fileio::error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return tl::unexpected(fileio::error_text(errno));
  if (S_ISDIR(st.st_mode)) return tl::unexpected(fileio::error_text(EISDIR));
  if (lines == 0) return std::string();

  std::uint64_t end = static_cast<std::uint64_t>(st.st_size);
  bool final_lf = false;
  if (end > 0) {
    char last = 0;
    if (int e = read_at(fd.get(), end - 1, &last, 1); e != 0)
      return tl::unexpected(fileio::error_text(e));
    if (last == '\n') {
      final_lf = true;
      --end;
    }
  }
  auto start = tail_start(fd.get(), end, lines);
  if (!start) return tl::unexpected(fileio::error_text(start.error()));

  std::string raw(static_cast<std::size_t>(end - *start), '\0');
  if (int e = read_at(fd.get(), *start, raw.data(), raw.size()); e != 0)
    return tl::unexpected(fileio::error_text(e));
  if (!valid_utf8(raw)) return tl::unexpected(std::string(kInvalidUtf8));

  // Carriage returns before line feeds go, in place.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const bool before_lf = i + 1 < raw.size() ? raw[i + 1] == '\n' : final_lf;
    if (raw[i] == '\r' && before_lf) continue;
    raw[kept++] = raw[i];
  }
  raw.resize(kept);
  return raw;
}

}  // namespace

// ---- update check ----

std::vector<UpdateSource> update_sources() {
  const std::string repo = build_config::kReleaseRepo;
  return {
      {"update mirror", auth::backend_url() + "/updates/latest.json"},
      {"GitHub API",
       std::string(build_config::kGithubApiUrl) + "/repos/" + repo + "/releases/latest"},
      {"GitHub", std::string(build_config::kGithubUrl) + "/" + repo +
                     "/releases/latest/download/latest.json"},
  };
}

tl::expected<std::string, std::string> parse_version(const nlohmann::json& body) {
  const nlohmann::json* value = nullptr;
  if (body.is_object()) {
    if (auto it = body.find("version"); it != body.end()) {
      value = &*it;
    } else if (auto tag = body.find("tag_name"); tag != body.end()) {
      value = &*tag;
    }
  }
  if (value == nullptr || !value->is_string()) return tl::unexpected(std::string(kNoVersion));
  const auto& text = value->get_ref<const std::string&>();
  return text.substr(std::min(text.find_first_not_of('v'), text.size()));
}

std::string describe(const std::exception& error) {
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception& inner) {
    return describe(inner);
  } catch (...) {
  }
  std::string text = error.what();
  // The JSON library puts its own identifier in front of the message.
  if (starts_with(text, "[json.exception.")) {
    if (auto close = text.find("] "); close != std::string::npos) text.erase(0, close + 2);
  }
  return text;
}

std::string describe(const http::TransportError& error) {
  return error.message;
}

tl::expected<std::string, std::string> cmd_fetch_latest_version() {
  for (const auto& source : update_sources()) {
    for (int attempt = 0; attempt < kAttemptsPerSource; ++attempt) {
      auto version = try_source(source.url);
      if (version) return version;
      logging::warn(kTarget, "update check failed",
                    {logging::text("source", source.label), logging::display("attempt", attempt),
                     logging::text("url", source.url), logging::text("error", version.error())});
      if (attempt + 1 < kAttemptsPerSource) std::this_thread::sleep_for(kRetryPause);
    }
  }
  return tl::unexpected(std::string(kUpdateUnreachable));
}

// ---- log view ----

tl::expected<std::string, std::string> read_log_tail(const fs::path& dir, std::uint64_t lines) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return tl::unexpected(fileio::error_text(ec.value()));

  struct Candidate {
    fs::path path;
    fs::file_time_type time;
  };
  std::vector<Candidate> kept;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!log_file_name(it->path().filename().string())) continue;
    std::error_code time_ec;
    auto time = it->last_write_time(time_ec);
    kept.push_back({it->path(), time_ec ? fs::file_time_type::min() : time});
  }
  if (kept.empty()) return std::string(kNoLogFile);
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Candidate& a, const Candidate& b) { return a.time < b.time; });
  return tail_of(kept.back().path, lines);
}

tl::expected<std::string, std::string> cmd_read_log(std::optional<std::uint64_t> lines) {
  return read_log_tail(paths::log_dir(), lines.value_or(kDefaultLogLines));
}

// ---- diagnostics ----

nlohmann::ordered_json to_json(const Diagnostics& d) {
  nlohmann::ordered_json j;
  j["version"] = d.version;
  j["platform"] = d.platform;
  j["backend_url"] = d.backend_url;
  j["settings_path"] = d.settings_path;
  j["log_dir"] = d.log_dir;
  j["history_entries"] = d.history_entries;
  j["history_errors"] = d.history_errors;
  j["meetings"] = d.meetings;
  j["onboarding_done"] = d.onboarding_done;
  j["signed_in_as"] = d.signed_in_as ? nlohmann::ordered_json(*d.signed_in_as) : nullptr;
  return j;
}

Diagnostics cmd_diagnostics(const account::State& account, const history::History& history) {
  Diagnostics d;
  d.version = build_config::kVersion;
  d.platform = kPlatform;
  d.backend_url = auth::backend_url();
  d.settings_path = account.settings_path().string();
  d.log_dir = paths::log_dir().string();
  const auto entries = history.list();
  d.history_entries = entries.size();
  d.history_errors = static_cast<std::uint64_t>(
      std::count_if(entries.begin(), entries.end(), [](const auto& e) { return !e.is_success(); }));
  d.meetings = meetings::list(account.user_dir() / "meetings").size();  // readable meetings only
  d.onboarding_done = settings::load_or_default(account.settings_path()).onboarding_done;
  d.signed_in_as = auth::account_email();
  return d;
}

// ---- small commands ----

std::string cmd_app_version(native::App&) {
  static const std::string version = [] {
    auto ctx = app_info::build_app_info();
    return ctx ? ctx->package.version.text() : std::string(build_config::kVersion);
  }();
  return version;
}

std::string cmd_restart_app(native::App& app) {
  ::setenv("DICTORA_RESTARTED", "1", 1);
  return app.restart();
}

tl::expected<bool, std::string> cmd_get_autolaunch(native::App&) {
  return native::LoginItem::for_current_user().is_enabled();
}

tl::expected<void, std::string> cmd_set_autolaunch(native::App&, bool enabled) {
  const auto item = native::LoginItem::for_current_user();
  return enabled ? item.enable() : item.disable();
}

void cmd_hotkeys_suspend(bool suspended) {
  // The time first: a key callback that sees the flag then also sees this call's time.
  hotkey::SUSPENDED_AT.store(hotkey::now_ms());
  hotkey::SUSPENDED.store(suspended);
}

void cmd_log(const std::string& message) {
  logging::warn(kTarget, "frontend", {logging::text("message", message)});
}

// clang-format off
commands::Rows command_rows(const Services& services) {
  using commands::Args;
  using commands::call;
  using commands::Mode;
  using native::App;
  using Account = std::shared_ptr<account::State>;
  using History = std::shared_ptr<history::History>;
  return {
    {"cmd_log", Mode::Sync, [](Args& a) {
       return call([](const std::string& message) { cmd_log(message); }, a.text("message"));
     }},
    // Runs on the worker pool: a huge count over a large log answers tens of megabytes, and
    // reading and serialising them on the main thread would hold the window and every other
    // command.
    {"cmd_read_log", Mode::Async, [](Args& a) {
       return call([](std::optional<std::uint64_t> lines) { return cmd_read_log(lines); },
                   a.optional_usize("lines"));
     }},
    {"cmd_open_url", Mode::Sync, [](Args& a) {
       return call([](App& app, const std::string& url) { return cmd_open_url(app, url); },
                   a.app(), a.text("url"));
     }},
    // Key codes forwarded by the pages are decoded and dropped: never logged, never stored.
    {"cmd_window_key", Mode::Sync, [](Args& a) {
       return call([](const std::string&, bool) {}, a.text("code"), a.boolean("down"));
     }},
    {"cmd_hotkeys_suspend", Mode::Sync, [](Args& a) {
       return call([](bool suspended) { cmd_hotkeys_suspend(suspended); }, a.boolean("suspended"));
     }},
    {"cmd_open_settings_window", Mode::Sync, [](Args& a) {
       return call([](App& app) { return cmd_open_settings_window(app); }, a.app());
     }},
    {"cmd_open_history_window", Mode::Sync, [](Args& a) {
       return call([](App& app) { return cmd_open_history_window(app); }, a.app());
     }},
    {"cmd_fetch_latest_version", Mode::Async, [](Args& a) {
       return call([] { return cmd_fetch_latest_version(); });
     }},
    {"cmd_diagnostics", Mode::Sync, [account = services.account, history = services.history](Args& a) {
       return call([](const Account& acc, const History& h) -> native::Json {
         return to_json(cmd_diagnostics(*acc, *h));
       }, a.managed(account), a.managed(history));
     }},
    {"cmd_app_version", Mode::Sync, [](Args& a) {
       return call([](App& app) { return cmd_app_version(app); }, a.app());
     }},
    // Answers only when the restart failed: a restarted process has no page to answer.
    {"cmd_restart_app", Mode::Sync, [](Args& a) {
       return call([](App& app) -> tl::expected<void, std::string> {
         return tl::unexpected(cmd_restart_app(app));
       }, a.app());
     }},
    {"cmd_get_autolaunch", Mode::Sync, [](Args& a) {
       return call([](App& app) { return cmd_get_autolaunch(app); }, a.app());
     }},
    {"cmd_set_autolaunch", Mode::Sync, [](Args& a) {
       return call([](App& app, bool enabled) { return cmd_set_autolaunch(app, enabled); }, a.app(),
                   a.boolean("enabled"));
     }},
    // The build is never a store build.
    {"cmd_store_build", Mode::Sync, [](Args& a) { return call([] { return cmd_store_build(); }); }},
  };
}
// clang-format on

}  // namespace shell
