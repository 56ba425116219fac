// Stub: being implemented.
#include "native/dialogs.h"

namespace native {
// Both functions answer through `done` before they return: false for a message, nullopt for a
// file.
void show_message(App&, MessageDialogSpec, std::function<void(bool)> done) { done(false); }
void open_file(App&, FileOpenSpec, std::function<void(std::optional<std::string>)> done) {
  done(std::nullopt);
}
}  // namespace native
