// Typing through the RemoteDesktop portal's keyboard (GNOME, KDE Plasma on Wayland). One portal
// session is held for the typer's life: on GNOME each new session asks the user with a dialog,
// and the portal (version 1) has no restore token. Characters of the active layout are sent as
// key codes; runs the layout lacks are pasted in their place through the clipboard, which is
// then given back as it was. Where the pieces cannot go through the primary selection (GNOME), a
// focused X11 window (through XWayland) gets the whole text by XTest on XWayland instead, the
// clipboard untouched.
#pragma once

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "native/typing.h"

namespace portal {

struct TyperOptions {
  // How long the user may take over the consent dialog.
  std::chrono::milliseconds consent_limit = std::chrono::minutes(5);
  // How long a target may take to read a pasted piece before the clipboard is given back.
  std::chrono::milliseconds paste_limit = std::chrono::seconds(10);
  // Ends the wait for the consent dialog early (the application quits).
  std::stop_token stop;
};

class RemoteDesktopTyper {
 public:
  // Opens the session (the consent dialog on GNOME) and the Wayland connection that reads the
  // keymap and owns the clipboard. Error texts start with a prefix that failure_of() reads.
  static tl::expected<std::unique_ptr<RemoteDesktopTyper>, std::string> start(
      const TyperOptions& options = {});
  ~RemoteDesktopTyper();  // stop()
  RemoteDesktopTyper(const RemoteDesktopTyper&) = delete;
  RemoteDesktopTyper& operator=(const RemoteDesktopTyper&) = delete;

  // Types the whole UTF-8 text into the focused window; no key is left down. Calls are
  // serialised.
  tl::expected<void, std::string> type(std::string_view utf8, native::TypingTrace* trace = nullptr);

  // Closes the portal session; later type() calls fail.
  void stop();

  struct impl;

 private:
  explicit RemoteDesktopTyper(std::unique_ptr<impl> impl);
  std::unique_ptr<impl> impl_;
};

// What went wrong, read from an error text of the typer.
enum class Failure { NoPortal, ConsentRefused, SessionClosed, NoClipboard, Other };
Failure failure_of(std::string_view error);

// What to tell the user about a failure, in the product's words.
std::string user_message(Failure failure);

}  // namespace portal
