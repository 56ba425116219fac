// A headless GNOME session for tests and benchmarks (gnome_session.sh: gnome-shell on a virtual
// monitor, the RemoteDesktop portal with its GNOME backend, private session and system buses),
// and the answer to its consent dialog, given as a user would by keys.
#pragma once

#include <functional>
#include <string>

#include "wayland/kde_session.h"

namespace gnome {

using namespace std::chrono_literals;

class GnomeSession : public kde::ScriptedSession {
 public:
  // Its windows join the accessibility bus, as in a GNOME session: the typer asks it which
  // kind of window has the focus.
  explicit GnomeSession(const std::string& layout) : ScriptedSession("gnome_session.sh", layout) {
    ::unsetenv("NO_AT_BRIDGE");
    ::unsetenv("GTK_A11Y");
  }
  // Remote-desktop dialogs the portal backend has made so far (it says so once for each, as
  // Dictora names no parent window).
  std::size_t dialogs() const {
    const std::string log = kde::read_file(file("portal-gnome.log"));
    std::size_t n = 0;
    for (auto at = log.find(kDialogMade); at != std::string::npos;
         at = log.find(kDialogMade, at + 1)) {
      ++n;
    }
    return n;
  }

 private:
  static constexpr const char* kDialogMade = "Failed to associate portal window";
};

// Taps keys through Mutter's own input (mutter_keys.py), which asks no consent.
inline bool mutter_keys(std::vector<std::string> keys) {
  keys.insert(keys.begin(), {"/usr/bin/python3", kde::env("WAYLAND_TESTS") + "/mutter_keys.py"});
  return kde::Child(std::move(keys)).wait() == 0;
}

// Presses "q" through Mutter's own input until one arrives in the window writing `out`: then
// that window has the focus.
inline bool focus_with_probes(const std::filesystem::path& out) {
  return kde::eventually([&] { return !kde::read_file(out).empty() || !mutter_keys({"q"}); },
                         90s) &&
         !kde::read_file(out).empty();
}

// Accepts the dialog made after `dialogs_before` ones: Space turns on "Allow remote
// interaction", three Tabs reach Share, Return presses it. Tried again while `granted` does not
// hold, for a busy machine may map the dialog well after making it. Fails at once when the session
// ends.
inline bool accept_consent(const GnomeSession& session, std::size_t dialogs_before,
                           const std::function<bool()>& granted) {
  auto made_or_ended = [&] {
    return session.dialogs() > dialogs_before || !session.ended().empty();
  };
  if (!kde::eventually(made_or_ended, 90s) || !session.ended().empty()) return false;
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::this_thread::sleep_for(1500ms);
    if (!mutter_keys({"space", "Tab", "Tab", "Tab", "Return"})) return false;
    if (kde::eventually(granted, 15s)) return true;
  }
  return false;
}

}  // namespace gnome
