/*
 * Carries page requests to the typer, the clipboard, the speech backend and the history. Both
 * transcription commands follow the same path: get the audio, obtain a session token, read the
 * settings, transcribe, polish, then update the history and emit "history-changed". A failure in
 * any step before polishing returns its text at once, so the history stays untouched. The table at
 * the end binds the functions to command names and holds shared pointers to what they use.
 */
#include "dictation/commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "account/auth.h"
#include "account/commands.h"
#include "core/fileio.h"
#include "core/logging.h"
#include "core/text.h"
#include "dictation/desktop_shortcut.h"
#include "dictation/typing.h"
#include "history/commands.h"
#include "history/history.h"
#include "settings/store.h"
#include "speech/transcribe.h"
#include "speech/transcription.h"

namespace dictation {
namespace {

constexpr std::string_view kTarget = "quorbin::ipc";

// The failures of open, fstat and read and the directory refusal all pass through here, so they
// share one prefix.
std::string read_error(int code) {
  return "couldn't read file: " + fileio::error_text(code);
}

}  // namespace

void cmd_cancel_recording(const std::shared_ptr<Control>& control) {
  // A null control makes the command a no-op.
  if (control) control->cancel_recording();
}

tl::expected<void, std::string> cmd_retype(const std::string& text, native::TypingBackend* typer) {
  return typing::type_string(text, typer);
}

tl::expected<void, std::string> cmd_allow_typing(native::TypingBackend* typer) {
  // Without a typer there is nothing to ask for permission, so this counts as success.
  if (!typer) return {};
  return typer->allow();
}

nlohmann::json cmd_typing_problem(const native::TypingBackend* typer) {
  // A missing typer is reported like a working one: both give JSON null.
  const auto problem = typer ? typer->unavailable() : std::nullopt;
  return problem ? nlohmann::json(*problem) : nlohmann::json(nullptr);
}

tl::expected<void, std::string> cmd_copy_to_clipboard(native::App& app, const std::string& text) {
  return app.set_clipboard_text(text);
}

// The answer holds only for this moment: a later keep can evict the entry, so
// cmd_retry_transcription looks it up again.
bool cmd_can_retry(const FailedAudioStore& kept, std::uint64_t id) {
  return kept.contains(id);
}

std::string oversize_message(std::uint64_t bytes) {
  char mb[64];
  // A megabyte here is 1048576 bytes, matching kMaxUploadBytes: 31457280 bytes print as "30.0".
  // Even the largest 64-bit count needs only 16 characters, so the buffer suffices.
  std::snprintf(mb, sizeof mb, "%.1f", static_cast<double>(bytes) / 1048576.0);
  return std::string("file is ") + mb +
         " MB \u2014 Groq's limit is 25 MB. Trim or compress it first.";
}

tl::expected<std::string, std::string> read_upload_file(const std::filesystem::path& path) {
  // Non-blocking, so that opening a FIFO without a writer never hangs the command.
  fileio::Fd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) return tl::unexpected(read_error(errno));
  struct stat st {};
  // Asks the open descriptor, not the path, so the type and size belong to the very file read
  // below, even if the path is replaced meanwhile.
  if (::fstat(file.get(), &st) != 0) return tl::unexpected(read_error(errno));
  // Opening a directory read-only succeeds, so it has to be refused here; EISDIR gives it the
  // system's usual wording.
  if (S_ISDIR(st.st_mode)) return tl::unexpected(read_error(EISDIR));
  if (!S_ISREG(st.st_mode)) {
    return tl::unexpected(std::string("couldn't read file: not a regular file"));
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size == 0) return tl::unexpected(std::string("that file is empty"));
  // Must come before the buffer is allocated, since the buffer's size follows the file's.
  if (size > kMaxUploadBytes) return tl::unexpected(oversize_message(size));

  // Reads at most one byte past the limit, so a file that grows meanwhile is caught, not loaded.
  std::string bytes(static_cast<std::size_t>(size) + 1, '\0');
  // For a file of exactly 26214400 bytes the buffer holds 26214401, so filling it proves that the
  // file grew past the limit.
  std::size_t got = 0;
  // One read may deliver fewer bytes than asked for, so reading goes on until the buffer is full
  // or the file ends.
  while (got < bytes.size()) {
    const ssize_t n = ::read(file.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      // A signal interrupted the call before any data arrived; the same read is tried again.
      if (errno == EINTR) continue;
      return tl::unexpected(read_error(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxUploadBytes) return tl::unexpected(oversize_message(got));
  // Cuts off the unused zero bytes: at least the spare one when the size is unchanged, more when
  // the file shrank after fstat.
  bytes.resize(got);
  // Reached when the file was truncated to nothing between fstat and the first read.
  if (bytes.empty()) return tl::unexpected(std::string("that file is empty"));
  return bytes;
}

std::string upload_file_name(const std::filesystem::path& path) {
  const std::string raw = path.filename().string();
  // "/music/a.mp3" gives "a.mp3", while "/music/" has an empty last component and gives "audio".
  // The dot names are directory references, not usable file names.
  if (raw.empty() || raw == "." || raw == "..") return "audio";
  return text::lossy_utf8(raw);
}

tl::expected<std::string, std::string> cmd_transcribe_upload(native::App& app, const Deps& deps,
                                                             const std::string& path,
                                                             bool save_to_history) {
  // Read before the token is requested, so a bad file is reported even when there is no session.
  auto bytes = read_upload_file(path);
  if (!bytes) return tl::unexpected(bytes.error());
  const std::string name = upload_file_name(path);

  auto token = account::ai_token(*deps.session);
  if (!token) return tl::unexpected(token.error());
  // One snapshot serves both the transcription and the polishing, so a settings change in between
  // cannot mix the two.
  const settings::Settings s = deps.settings->read_or_default();

  const speech::transcribe::Client client(account::auth::backend_url());
  // The callback must use the token it is handed, not one captured earlier, because a renewal
  // leads to another call with a new token.
  auto raw = speech::transcribe_with_renewal(*deps.session, *token, [&](std::string_view t) {
    return client.transcribe_file(*bytes, name, s.language, s.vocabulary, t);
  });
  if (!raw) return tl::unexpected(raw.error().display());
  // The callback reads these bytes by reference on each attempt, so they may be emptied only after
  // the last one has returned.
  bytes->clear();

  std::string final_text = speech::polish_or_raw(s, *raw, *token, kTarget,
                                                 "upload cleanup failed; using raw transcript");
  // A blank result is still answered to the page; it just leaves no history entry.
  if (save_to_history && !text::is_blank(final_text)) {
    deps.history->push(history::Entry::new_success(0, 0, final_text));
    // Emitted after the push, so a page that reloads on this event finds the new entry.
    app.emit("history-changed", nullptr);
    (void)history::announce_unsaved(app, *deps.history);
  }
  return final_text;
}

tl::expected<std::string, std::string> cmd_retry_transcription(native::App& app, const Deps& deps,
                                                               std::uint64_t id) {
  // A copy: the lock is never held across the backend calls.
  auto kept = deps.failed_audio->find(id);
  // The audio may have been evicted by newer failures, forgotten after a successful retry or
  // cleared.
  if (!kept) return tl::unexpected(std::string("audio for this transcript is no longer available"));

  auto token = account::ai_token(*deps.session);
  if (!token) return tl::unexpected(token.error());
  const settings::Settings s = deps.settings->read_or_default();

  const speech::transcribe::Client client(account::auth::backend_url());
  // Only a view: kept owns the samples and must outlive the backend calls.
  const std::span<const std::uint8_t> wav(kept->wav);
  auto raw = speech::transcribe_with_renewal(*deps.session, *token, [&](std::string_view t) {
    // The prompt and duration are those stored with the failed recording, while the language comes
    // from the current settings.
    return client.transcribe_with_language(wav, s.language, kept->prompt, kept->duration_ms, t);
  });
  if (!raw) return tl::unexpected(raw.error().display());

  std::string final_text =
      speech::polish_or_raw(s, *raw, *token, kTarget, "retry cleanup failed; using raw transcript");
  // Comes before the audio is forgotten: if the entry cannot be updated, the command fails and the
  // recording stays in the store.
  if (!deps.history->resolve_error(id, kept->duration_ms, final_text)) {
    return tl::unexpected(std::string("could not find the failed transcript to update"));
  }
  deps.failed_audio->forget(id);
  app.emit("history-changed", nullptr);
  (void)history::announce_unsaved(app, *deps.history);
  return final_text;
}

// clang-format off
commands::Rows command_rows(Deps deps, std::shared_ptr<Control> control) {
  using commands::Args;
  using commands::call;
  using commands::Mode;
  using native::App;
  using Kept = std::shared_ptr<FailedAudioStore>;
  // The two commands that wait for the backend are Async; the others are Sync. The outer lambdas
  // capture shared pointers or deps by value because the rows outlive this function and its
  // parameters.
  return {
    {"cmd_cancel_recording", Mode::Sync, [control](Args& a) {
       return call([&](App&) { cmd_cancel_recording(control); }, a.app());
     }},
    {"cmd_retype", Mode::Sync, [typer = deps.typer](Args& a) {
       return call([&](const std::string& text) { return cmd_retype(text, typer.get()); },
                   a.text("text"));
     }},
    {"cmd_allow_typing", Mode::Sync, [typer = deps.typer](Args&) {
       return call([&] { return cmd_allow_typing(typer.get()); });
     }},
    {"cmd_typing_problem", Mode::Sync, [typer = deps.typer](Args&) {
       return call([&] { return cmd_typing_problem(typer.get()); });
     }},
    {"cmd_copy_to_clipboard", Mode::Sync, [](Args& a) {
       return call([](App& app, const std::string& text) { return cmd_copy_to_clipboard(app, text); },
                   a.app(), a.text("text"));
     }},
    {"cmd_transcribe_upload", Mode::Async, [deps](Args& a) {
       // Copies of all the dependencies stay in the row, so the references passed on here remain
       // valid while the backend is awaited.
       return call([&](App& app, const std::string& path, bool save) {
         return cmd_transcribe_upload(app, deps, path, save);
       }, a.app(), a.text("path"), a.boolean("saveToHistory"));
     }},
    {"cmd_retry_transcription", Mode::Async, [deps](Args& a) {
       return call([&](App& app, std::uint64_t id) { return cmd_retry_transcription(app, deps, id); },
                   a.app(), a.u64("id"));
     }},
    {"cmd_desktop_session", Mode::Sync, [](Args&) {
       return call([] { return desktop_shortcut::cmd_desktop_session(); });
     }},
    {"cmd_add_gnome_shortcut", Mode::Sync, [store = deps.settings](Args&) {
       return call([&] { return desktop_shortcut::cmd_add_gnome_shortcut(*store); });
     }},
    {"cmd_can_retry", Mode::Sync, [kept = deps.failed_audio](Args& a) {
       return call([](const Kept& k, std::uint64_t id) { return cmd_can_retry(*k, id); },
                   a.managed(kept), a.u64("id"));
     }},
  };
}
// clang-format on

}  // namespace dictation
