#include "account/session.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include "account/auth_util.h"
#include "core/fileio.h"
#include "core/json_record.h"
#include "core/jsonio.h"
#include "core/keep_aside.h"
#include "core/logging.h"
#include "core/paths.h"
#include "core/text.h"

namespace account::auth {
namespace {

constexpr std::string_view kTarget = "quorbin::auth";

bool valid_slot(std::string_view slot) {
  if (slot.empty() || slot.size() > 64) return false;
  for (char c : slot) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Something other than a file where the session file belongs (a folder, say) would fail every
// sign-in for ever: it is kept aside under a ".bad-" name, as the other stores keep a file they
// cannot read, and the place is free again.
tl::expected<void, AuthError> keep_aside_unless_file(const std::filesystem::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return {};
  auto moved = fileio::keep_aside(file, "the session file's place held no file", kTarget);
  if (!moved) return tl::unexpected(AuthError::keyring(moved.error().message));
  return {};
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
  if (auto aside = keep_aside_unless_file(path()); !aside) return tl::unexpected(aside.error());
  auto text = fileio::read_file(path());
  if (!text) {
    if (text.error().not_found()) return std::optional<std::string>{};
    return tl::unexpected(AuthError::keyring(text.error().message));
  }
  if (!jsonio::is_valid_utf8(*text)) {
    return tl::unexpected(AuthError::keyring("stream did not contain valid UTF-8"));
  }
  return std::optional<std::string>{std::move(*text)};
}

tl::expected<void, AuthError> write(std::string_view bytes) {
  const auto file = path();
  if (auto made = fileio::create_private_dirs(file.parent_path()); !made) {
    return tl::unexpected(AuthError::not_saved(not_saved_text(file.parent_path(), made.error())));
  }
  if (auto aside = keep_aside_unless_file(file); !aside) return aside;
  // Written beside the target and renamed over it, created 0600: never readable by others.
  auto written = fileio::write_atomic(file, bytes, 0600);
  if (!written) {
    return tl::unexpected(
        AuthError::not_saved(not_saved_text(file.parent_path(), written.error())));
  }
  return {};
}

std::string not_saved_text(const std::filesystem::path& folder, const fileio::Error& error) {
  const std::string lead = "Cannot save your sign-in: " + folder.string();
  if (error.code == EROFS) return lead + " is read-only";
  if (error.code == ENOSPC || error.code == EDQUOT) return lead + " is full";
  return lead + ": " + fileio::user_text(error);
}

// The copy kept outside the data folder while session.json refuses the rotated tokens.
std::optional<std::filesystem::path> write_spare(std::string_view bytes) {
  for (const auto& dir : paths::unsaved_dirs()) {
    const auto file = dir / (keyring_user() + ".json");
    auto written = fileio::create_private_dirs(dir).and_then(
        [&] { return fileio::write_atomic(file, bytes, 0600); });
    if (written) return file;
  }
  return std::nullopt;
}

std::optional<std::string> read_spare() {
  for (const auto& dir : paths::unsaved_dirs()) {
    auto text = fileio::read_file(dir / (keyring_user() + ".json"));
    if (text && jsonio::is_valid_utf8(*text)) return std::move(*text);
  }
  return std::nullopt;
}

void remove_spare() {
  for (const auto& dir : paths::unsaved_dirs()) {
    std::error_code ec;
    std::filesystem::remove(dir / (keyring_user() + ".json"), ec);
  }
}

tl::expected<void, AuthError> remove() {
  // A write cut short leaves its temporary copy beside the file, refresh token and all.
  if (auto gone = fileio::remove_temp_files_of(path()); !gone) {
    logging::warn(kTarget, "could not remove a temporary session file",
                  {logging::text("error", gone.error().message)});
  }
  std::error_code ec;
  std::filesystem::remove(path(), ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return tl::unexpected(AuthError::keyring(fileio::error_text(ec.value())));
  }
  return {};
}

}  // namespace store

const jsonio::tree::Record<StoredSession>& record_of(std::type_identity<StoredSession>) {
  static const jsonio::tree::Record<StoredSession> r{
      "struct StoredSession",
      {jsonio::tree::required<&StoredSession::refresh_token>("refresh_token"),
       jsonio::tree::required<&StoredSession::email>("email")}};
  return r;
}

// Read leniently, as it always was: unknown keys are skipped and a repeated key keeps its first
// value; anything short of both texts is no session.
std::optional<StoredSession> parse_stored(std::string_view text) {
  const auto parsed = jsonio::parse_value(text);
  if (!parsed) return std::nullopt;
  auto stored = jsonio::tree::Codec<StoredSession>::from(jsonio::Ordered(*parsed));
  if (!stored) return std::nullopt;
  return std::move(*stored);
}

std::string serialize_stored(const StoredSession& session) {
  return jsonio::dump_compact(jsonio::tree::Codec<StoredSession>::write(session));
}

std::optional<StoredSession> Session::read_stored() {
  // Held across the first read so concurrent first callers wait for one read.
  std::lock_guard lock(stored_mutex_);
  if (loaded_) return stored_;
  loaded_ = true;
  // A spare copy exists only while session.json holds a spent refresh token: it is the newer.
  if (auto spare = store::read_spare()) {
    stored_ = parse_stored(*spare);
    if (stored_) {
      logging::warn(kTarget, "using the sign-in kept outside the data folder");
      if (auto written = store::write(*spare); written) {
        store::remove_spare();
      } else {
        not_saved_ = written.error().display();
      }
      return stored_;
    }
  }
  auto text = store::read();
  if (!text) {
    logging::warn(kTarget, "keyring read failed; treating as signed out",
                  {logging::display("error", text.error().display())});
    stored_.reset();
    return std::nullopt;
  }
  stored_ = text->has_value() ? parse_stored(**text) : std::nullopt;
  return stored_;
}

std::optional<std::string> Session::account_email() {
  {
    std::lock_guard lock(mem_mutex_);
    if (mem_) return mem_->email;
  }
  auto stored = read_stored();
  if (!stored) return std::nullopt;
  return stored->email;
}

std::uint64_t Session::session_changes() {
  std::lock_guard lock(changes_mutex_);
  return changes_;
}

tl::expected<void, AuthError> Session::save_session(const StoredSession& stored,
                                                    const MemSession& mem) {
  std::lock_guard lock(changes_mutex_);
  ++changes_;
  return store_locked(stored, mem);
}

tl::expected<bool, AuthError> Session::save_session_unless_changed(std::uint64_t seen,
                                                                   const StoredSession& stored,
                                                                   const MemSession& mem) {
  std::lock_guard lock(changes_mutex_);
  if (changes_ != seen) return false;
  ++changes_;
  auto saved = store_locked(stored, mem);
  if (saved) return true;
  if (saved.error().kind() != AuthError::Kind::NotSaved) return tl::unexpected(saved.error());
  // The service has rotated the refresh token already: the one on disk is spent. The new one
  // stays in memory for this run, goes to a spare file outside the data folder and is written
  // again until session.json takes it.
  logging::error(kTarget, "failed to save the refreshed session",
                 {logging::display("error", saved.error().display())});
  const std::string bytes = serialize_stored(stored);
  if (!store::write_spare(bytes)) {
    logging::error(kTarget, "no folder takes the refreshed session; it ends with the process");
  }
  {
    std::lock_guard l(stored_mutex_);
    loaded_ = true;
    stored_ = stored;
    not_saved_ = saved.error().display();
  }
  {
    std::lock_guard l(mem_mutex_);
    mem_ = mem;
  }
  return true;
}

std::optional<std::string> Session::not_saved() {
  std::lock_guard lock(stored_mutex_);
  return not_saved_;
}

std::optional<std::string> Session::retry_save() {
  std::lock_guard lock(changes_mutex_);
  std::optional<StoredSession> stored;
  {
    std::lock_guard l(stored_mutex_);
    if (!not_saved_ || !stored_) return not_saved_;
    stored = stored_;
  }
  auto written = store::write(serialize_stored(*stored));
  std::lock_guard l(stored_mutex_);
  if (!written) {
    not_saved_ = written.error().display();
    return not_saved_;
  }
  store::remove_spare();
  not_saved_.reset();
  logging::info(kTarget, "saved the sign-in that was waiting");
  return std::nullopt;
}

tl::expected<void, AuthError> Session::store_locked(const StoredSession& stored,
                                                    const MemSession& mem) {
  // The file first: a failed write leaves memory as it was.
  if (auto written = store::write(serialize_stored(stored)); !written) return written;
  {
    std::lock_guard lock(stored_mutex_);
    loaded_ = true;
    stored_ = stored;
    if (not_saved_) store::remove_spare();
    not_saved_.reset();
  }
  {
    std::lock_guard lock(mem_mutex_);
    mem_ = mem;
  }
  return {};
}

std::optional<MemSession> Session::mem_session() {
  std::lock_guard lock(mem_mutex_);
  return mem_;
}

tl::expected<void, AuthError> Session::logout() {
  std::lock_guard lock(changes_mutex_);
  ++changes_;
  {
    std::lock_guard mem_lock(mem_mutex_);
    mem_.reset();
  }
  {
    std::lock_guard stored_lock(stored_mutex_);
    loaded_ = true;
    stored_.reset();
    not_saved_.reset();
  }
  store::remove_spare();
  return store::remove();
}

std::uint64_t now_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

}  // namespace account::auth
