// Native message and file-open dialogs (GTK). Shown modeless to the caller: the answer comes
// through the callback on the main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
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
};

struct FileFilter {
  std::string name;                     // e.g. "Audio"
  std::vector<std::string> extensions;  // e.g. {"mp3", "wav"}
};

struct FileOpenSpec {
  std::string title;
  std::vector<FileFilter> filters;
  std::string parent_label;
};

// `done(true)` for OK, `done(false)` for cancel or a closed dialog.
void show_message(App& app, MessageDialogSpec spec, std::function<void(bool ok)> done);
// `done(path)` with the chosen file, or nothing when cancelled.
void open_file(App& app, FileOpenSpec spec,
               std::function<void(std::optional<std::string> path)> done);

}  // namespace native
