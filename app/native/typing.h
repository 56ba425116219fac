// Keyboard synthesis: types a Unicode text into the application that has the keyboard focus.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "native/session.h"

namespace native {

// Where one typing call spent its time, for the benchmarks.
struct TypingTrace {
  unsigned chars = 0;            // characters typed
  unsigned keymap_chars = 0;     // typed on keys of the keyboard map
  unsigned spare_chars = 0;      // typed on spare keys bound for them
  unsigned round_trips = 0;      // requests that waited for the server's answer
  unsigned mapping_changes = 0;  // keyboard-map requests (one per batch of bindings)
  unsigned rebinds = 0;          // batches of bindings (each waited for once)
  double open_ms = 0;            // connecting and reading the keyboard map
  double key_wait_ms = 0;        // asking the server for the keys down, waiting for them to go up
  double settle_ms = 0;          // bindings: the quiet time their keys need, and the round trip
  double send_ms = 0;            // sending key events and their round trips
  double total_ms = 0;
};

// Types texts with XTest. Characters outside the keyboard map are typed on spare key codes (key
// codes the map leaves empty): those a text needs are bound in one batch before it is typed and
// stay bound for later texts, so a dictation usually changes the map once or not at all. The
// bindings are given back after a few idle minutes and when the typer goes. One typer serves
// one process; its calls are serialised.
class Typer {
 public:
  // The X server's kind, which decides how spare keys are bound.
  enum class Server { X11, XWayland };
  explicit Typer(Server server = Server::X11);
  ~Typer();  // stop()

  // Ends the idle clean-up and gives the spare keys back; at quit, or when the typer goes.
  void stop();
  Typer(const Typer&) = delete;
  Typer& operator=(const Typer&) = delete;

  // Types the whole UTF-8 text; the error texts name the facility ("xtest init failed: ...",
  // "xtest text input failed: ..."). Typing waits until no key is down on the X server (2 s in
  // all per call; a key held longer is released), so the text never arrives as shortcuts nor
  // goes to a hotkey's grab; no modifier is left down, and Caps Lock does not change the text.
  tl::expected<void, std::string> type(std::string_view utf8, TypingTrace* trace = nullptr);

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

// Types with a typer made for this call; its bindings are given back before it returns.
tl::expected<void, std::string> type_text(std::string_view utf8);

// The session's way to type, built once from the session's choice (native/session.h) and kept
// for the process's life: XTest (the Typer above), a Wayland virtual keyboard, or none.
class TypingBackend {
 public:
  virtual ~TypingBackend() = default;
  // Types the whole UTF-8 text into the focused application; no modifier is left down.
  virtual tl::expected<void, std::string> type(std::string_view utf8,
                                               TypingTrace* trace = nullptr) = 0;
  // Asks the desktop for the permission to type where it asks with a dialog (GNOME's
  // remote-desktop portal), without waiting for the answer; the permission is then held until
  // stop(). An error when it cannot be asked now.
  virtual tl::expected<void, std::string> allow() { return {}; }
  // Lets go of the backend's connection; at quit.
  virtual void stop() = 0;
  // The backend's name in the diagnostics ("xtest", "virtual_keyboard", "none").
  virtual session::TyperKind kind() const = 0;
  // Why nothing can be typed in this session, and what the user can do; none when it can type.
  virtual std::optional<std::string> unavailable() const { return std::nullopt; }
};

// The backend for `choice`. One that cannot type answers every call with its reason.
std::unique_ptr<TypingBackend> make_typer(const session::Choice& choice);

}  // namespace native
