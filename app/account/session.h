// The long-lived half of the session: the session file (refresh token and e-mail) in the data
// directory, and the in-memory access token next to it. The file is read at most once per
// Session.
#pragma once

#include <cstdint>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "account/auth_error.h"
#include "core/fileio.h"

namespace account::auth {

// The session file's record.
struct StoredSession {
  std::string refresh_token;
  std::string email;
};

// The in-memory session; never written to disk.
struct MemSession {
  std::string access_token;
  std::string email;
  std::uint64_t expires_at = 0;  // Unix seconds
};

// The stem of the session file name: "session", or "session-<slot>" for a valid
// QUORBIN_SESSION_SLOT (1-64 letters, digits, '_' or '-' after trimming).
std::string keyring_user();

namespace store {
// paths::data_dir() / (keyring_user() + ".json").
std::filesystem::path path();
// The file's text; none when it does not exist; Keyring on any other failure.
tl::expected<std::optional<std::string>, AuthError> read();
// Atomic replace; the file is 0600 from the moment it exists. A failure is NotSaved, naming the
// folder in the system's words ("Cannot save your sign-in: /home/u/.local/share/x is read-only").
tl::expected<void, AuthError> write(std::string_view bytes);
std::string not_saved_text(const std::filesystem::path& folder, const fileio::Error& error);
// The spare copy outside the data folder (core/paths.h, unsaved_dirs): written while session.json
// refuses a rotated refresh token, preferred by the next start, removed once session.json holds it.
std::optional<std::filesystem::path> write_spare(std::string_view bytes);
std::optional<std::string> read_spare();
void remove_spare();
// Removes the file and any temporary copy a cut-short write left beside it; a missing file is
// fine.
tl::expected<void, AuthError> remove();
}  // namespace store

// Decodes a session file's text; none when it is not that object.
std::optional<StoredSession> parse_stored(std::string_view text);
// {"refresh_token":...,"email":...}, compact, no trailing newline.
std::string serialize_stored(const StoredSession& session);

// The session of this process: the session file's content (read at most once), the in-memory
// access token, the count of changes of who is signed in, and the token refresh under way. The
// shell builds one for the process and hands it to every caller, so they share one refresh; a
// test builds its own, and a new one is a fresh process's view of the same file.
class Session {
 public:
  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The stored session, loading the file on the first call (never fails).
  std::optional<StoredSession> read_stored();

  // The signed-in e-mail: the in-memory session's, else the stored one. No network, no expiry
  // check.
  std::optional<std::string> account_email();

  // How many times the session has changed (stored or signed out) since this object was built.
  std::uint64_t session_changes();

  // Writes the file, then replaces both in-memory states. The e-mail is the given one.
  tl::expected<void, AuthError> save_session(const StoredSession& stored, const MemSession& mem);

  // The same, unless the session changed since `session_changes` gave `seen`: then nothing is
  // stored and false comes back. A refresh that finishes after a sign-out (or another sign-in)
  // must not bring back the session it started from.
  tl::expected<bool, AuthError> save_session_unless_changed(std::uint64_t seen,
                                                            const StoredSession& stored,
                                                            const MemSession& mem);

  // Why session.json does not hold the session in memory (a refresh whose file write failed);
  // none when it does.
  std::optional<std::string> not_saved();
  // Writes session.json again when it is behind; what still stops it, none once it landed.
  std::optional<std::string> retry_save();

  // The in-memory session, if any (a copy).
  std::optional<MemSession> mem_session();

  // Signs out in memory, then deletes the file (its failure is returned; memory is signed out
  // anyway).
  tl::expected<void, AuthError> logout();

  // A valid access token: the cached one while more than 60 s of it remain, else a refresh.
  // Concurrent callers share one refresh.
  tl::expected<std::string, AuthError> access_token();

  // Always renews the token from the stored refresh token (joining a refresh already under way).
  tl::expected<std::string, AuthError> force_refresh();

 private:
  using TokenResult = tl::expected<std::string, AuthError>;

  // Writes the file, then both in-memory states; the caller holds changes_mutex_.
  tl::expected<void, AuthError> store_locked(const StoredSession& stored, const MemSession& mem);
  std::optional<std::string> valid_cached_token();
  TokenResult refresh_once();
  TokenResult shared_refresh(bool reuse_valid);

  // The cached content of the session file; none: signed out.
  std::mutex stored_mutex_;
  bool loaded_ = false;
  std::optional<StoredSession> stored_;
  std::optional<std::string> not_saved_;

  std::mutex mem_mutex_;
  std::optional<MemSession> mem_;

  // Every change of who is signed in (a stored session, a sign-out) takes this lock and counts
  // one more change, so a refresh that began before a change can tell and store nothing.
  std::mutex changes_mutex_;
  std::uint64_t changes_ = 0;

  // The refresh under way, if any: later callers wait for its result instead of spending the
  // same refresh token a second time (the service rotates it, so a second use would be
  // rejected).
  std::mutex flight_mutex_;
  std::optional<std::shared_future<TokenResult>> flight_;
};

// Whole seconds since the Unix epoch; 0 for a clock before it.
std::uint64_t now_seconds();

}  // namespace account::auth
