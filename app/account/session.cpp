#include "account/session.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "account/auth_util.h"
#include "core/fileio.h"
#include "core/logging.h"
#include "core/paths.h"
#include "core/text.h"

namespace auth {
namespace {

constexpr std::string_view kTarget = "quorbin::auth";

// The cached content of the session file.
struct Stored {
  std::mutex mutex;
  bool loaded = false;
  std::optional<StoredSession> session;  // none: signed out
};

struct Session {
  std::mutex mutex;
  std::optional<MemSession> session;
};

Stored& stored_state() {
  static Stored s;
  return s;
}

Session& session_state() {
  static Session s;
  return s;
}

bool valid_slot(std::string_view slot) {
  if (slot.empty() || slot.size() > 64) return false;
  for (char c : slot) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string keyring_user() {
  const auto raw = detail::env_text("QUORBIN_SESSION_SLOT");
  if (!raw) return "session";
  const std::string slot = text::trim(*raw);
  if (slot.empty()) return "session";
  // The slot becomes part of a file name, so only a plain word may steer it.
  if (!valid_slot(slot)) {
    logging::warn(kTarget, "ignoring invalid session slot; using the default session",
                  {logging::text("slot", *raw)});
    return "session";
  }
  return "session-" + slot;
}

namespace store {

std::filesystem::path path() {
  return paths::data_dir() / (keyring_user() + ".json");
}

tl::expected<std::optional<std::string>, AuthError> read() {
  auto text = fileio::read_file(path());
  if (!text) {
    if (text.error().not_found()) return std::optional<std::string>{};
    return tl::unexpected(AuthError::keyring(text.error().message));
  }
  if (!detail::valid_utf8(*text)) {
    return tl::unexpected(AuthError::keyring("stream did not contain valid UTF-8"));
  }
  return std::optional<std::string>{std::move(*text)};
}

tl::expected<void, AuthError> write(std::string_view bytes) {
  const auto file = path();
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return tl::unexpected(AuthError::keyring(fileio::error_text(ec.value())));
  // Written beside the target and renamed over it, created 0600: never readable by others.
  auto written = fileio::write_atomic(file, bytes, 0600);
  if (!written) return tl::unexpected(AuthError::keyring(written.error().message));
  return {};
}

tl::expected<void, AuthError> remove() {
  std::error_code ec;
  std::filesystem::remove(path(), ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return tl::unexpected(AuthError::keyring(fileio::error_text(ec.value())));
  }
  return {};
}

}  // namespace store

std::optional<StoredSession> parse_stored(std::string_view text) {
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  const auto token = json.find("refresh_token");
  const auto email = json.find("email");
  if (token == json.end() || email == json.end() || !token->is_string() || !email->is_string()) {
    return std::nullopt;
  }
  return StoredSession{token->get<std::string>(), email->get<std::string>()};
}

std::string serialize_stored(const StoredSession& session) {
  nlohmann::ordered_json json;
  json["refresh_token"] = session.refresh_token;
  json["email"] = session.email;
  return json.dump();
}

std::optional<StoredSession> read_stored() {
  auto& st = stored_state();
  // Held across the first read so concurrent first callers wait for one read.
  std::lock_guard lock(st.mutex);
  if (st.loaded) return st.session;
  st.loaded = true;
  auto text = store::read();
  if (!text) {
    logging::warn(kTarget, "keyring read failed; treating as signed out",
                  {logging::display("error", text.error().display())});
    st.session.reset();
    return std::nullopt;
  }
  st.session = text->has_value() ? parse_stored(**text) : std::nullopt;
  return st.session;
}

std::optional<std::string> account_email() {
  {
    auto& ss = session_state();
    std::lock_guard lock(ss.mutex);
    if (ss.session) return ss.session->email;
  }
  auto stored = read_stored();
  if (!stored) return std::nullopt;
  return stored->email;
}

tl::expected<void, AuthError> save_session(const StoredSession& stored, const MemSession& mem) {
  // The file first, outside any lock: a failed write leaves memory as it was.
  if (auto written = store::write(serialize_stored(stored)); !written) return written;
  {
    auto& st = stored_state();
    std::lock_guard lock(st.mutex);
    st.loaded = true;
    st.session = stored;
  }
  {
    auto& ss = session_state();
    std::lock_guard lock(ss.mutex);
    ss.session = mem;
  }
  return {};
}

std::optional<MemSession> mem_session() {
  auto& ss = session_state();
  std::lock_guard lock(ss.mutex);
  return ss.session;
}

tl::expected<void, AuthError> logout() {
  {
    auto& ss = session_state();
    std::lock_guard lock(ss.mutex);
    ss.session.reset();
  }
  {
    auto& st = stored_state();
    std::lock_guard lock(st.mutex);
    st.loaded = true;
    st.session.reset();
  }
  return store::remove();
}

std::uint64_t now_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

#ifdef DICTORA_TEST_HOOKS
void reset_for_tests() {
  {
    auto& ss = session_state();
    std::lock_guard lock(ss.mutex);
    ss.session.reset();
  }
  auto& st = stored_state();
  std::lock_guard lock(st.mutex);
  st.loaded = false;
  st.session.reset();
}
#endif

}  // namespace auth
