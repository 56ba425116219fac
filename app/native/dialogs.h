// Native message and file-open dialogs (GTK), modal to the calling window; the answer comes
// through the callback on the main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace native {

class App;

enum class MessageKind { Info, Warning, Error };

struct MessageDialogSpec {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::Info;
  std::string ok_label = "OK";
  std::optional<std::string> cancel_label;  // a second button when set
  std::string parent_label;                 // window label to attach to ("" for none)

  // What the dialog answers when it is closed any way but by its OK button.
  std::string cancel_answer() const { return cancel_label.value_or("Cancel"); }
  // A warning (or error) that asks a question: Return must not confirm it, so its cancel button
  // is the default.
  bool cancel_is_default() const { return cancel_label && kind != MessageKind::Info; }
};

struct FileFilter {
  std::string name;                     // e.g. "Audio"
  std::vector<std::string> extensions;  // e.g. {"mp3", "wav"}
};

struct FileOpenSpec {
  std::string title;
  std::vector<FileFilter> filters;
  std::string parent_label;
  bool multiple = false;   // several files may be chosen
  bool directory = false;  // folders instead of files
};

// The file-name pattern of one filter extension in every letter case ("mp3" gives
// "*.[mM][pP]3"): GTK's patterns are case-sensitive, and "TALK.MP3" is an audio file too.
std::string extension_pattern(std::string_view extension);

// `done(label)` with the label of the button pressed: the OK label for OK, the cancel answer for
// the cancel button, Escape, a dialog closed by the window manager or with its window. One
// message dialog at a time per window: a second request while one is open brings the open one to
// the front and answers its own cancel answer at once.
void show_message(App& app, MessageDialogSpec spec, std::function<void(std::string label)> done);
// `done(paths)` with the chosen files (one unless `multiple`), none when cancelled.
void open_file(App& app, FileOpenSpec spec,
               std::function<void(std::vector<std::string> paths)> done);

}  // namespace native
