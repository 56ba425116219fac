// Page commands of dictation outside the hotkey road: cancel a recording, type or copy a text,
// transcribe an uploaded audio file and send the kept audio of a failed dictation again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "commands/rows.h"
#include "dictation/control.h"
#include "dictation/deps.h"
#include "dictation/failed_audio.h"
#include "native/framework.h"

namespace dictation {

// The largest upload: 25 MiB.
inline constexpr std::uint64_t kMaxUploadBytes = 26214400;

// Discards a running recording through the control; a no-op without one.
void cmd_cancel_recording(const std::shared_ptr<Control>& control);

// Types the text into the focused application (with `typer` when given); the typing error's
// text otherwise.
tl::expected<void, std::string> cmd_retype(const std::string& text,
                                           native::TypingBackend* typer = nullptr);

// Asks the desktop for the permission to type where it asks with a dialog (GNOME); the answer
// comes later, and cmd_typing_problem tells it.
tl::expected<void, std::string> cmd_allow_typing(native::TypingBackend* typer);

// Why nothing can be typed now and what to do, or null.
nlohmann::json cmd_typing_problem(const native::TypingBackend* typer);

// Puts the text on the desktop clipboard; the clipboard's error text otherwise.
tl::expected<void, std::string> cmd_copy_to_clipboard(native::App& app, const std::string& text);

// Whether audio of the failed entry `id` is kept for a retry.
bool cmd_can_retry(const FailedAudioStore& kept, std::uint64_t id);

// Reads an audio file for upload: only a regular file, at most kMaxUploadBytes, never more than
// that read into memory; a FIFO, a device or a directory is refused without blocking. Errors are
// the user's texts ("couldn't read file: ...", "that file is empty", "file is ... MB ...").
tl::expected<std::string, std::string> read_upload_file(const std::filesystem::path& path);

// The size message for a file of `bytes` bytes.
std::string oversize_message(std::uint64_t bytes);

// The last component of the path as text (invalid UTF-8 replaced by U+FFFD); "audio" when the
// path has none.
std::string upload_file_name(const std::filesystem::path& path);

// Transcribes an uploaded file (nothing typed) on the dictation's road, one renewal of a
// rejected token included; keeps the text in the history when `save_to_history` is true and the
// text is not blank. Answers the final text.
tl::expected<std::string, std::string> cmd_transcribe_upload(native::App& app, const Deps& deps,
                                                             const std::string& path,
                                                             bool save_to_history);

// Sends the kept audio of failed entry `id` again on the dictation's road; on success the entry
// becomes a success and the audio is forgotten. Answers the final text.
tl::expected<std::string, std::string> cmd_retry_transcription(native::App& app, const Deps& deps,
                                                               std::uint64_t id);

// The page commands of this subsystem, for the dispatcher.
commands::Rows command_rows(Deps deps, std::shared_ptr<Control> control);

}  // namespace dictation
