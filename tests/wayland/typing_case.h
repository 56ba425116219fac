// The typing case of the desktops that type through the RemoteDesktop portal (KDE Plasma,
// GNOME), over a session that is up and a typer that holds its portal session: a target window
// and another beside it, the focus found with probes, the text read back exactly from the
// target (the characters outside the layout pasted in their place), none of it in the other
// window, the focus where it was and the user's clipboard given back.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "native/linux/portal/remote_desktop.h"
#include "native/linux/portal/selection_owner.h"
#include "wayland/kde_session.h"

namespace typing_case {

using namespace std::chrono_literals;

inline constexpr const char* kUserClipboard = "the user's own clipboard";

// Types `text` into a new window of `kind` (target_command's); `user` holds the user's clipboard.
// `focused` checks more once the window has the focus.
inline void expect_typed_exactly(
    portal::RemoteDesktopTyper& typer, const kde::ScriptedSession& session, const std::string& kind,
    const std::string& text, portal::SelectionOwner& user,
    const std::function<void()>& focused = [] {}) {
  SCOPED_TRACE("into " + kind);
  const auto other_out = session.file(kind + "-other.txt");
  const auto out = session.file(kind + "-target.txt");
  auto other = kde::open_window(kind, "other", other_out);
  ASSERT_TRUE(other) << "the other window did not start";
  // The other window is mapped before the target starts, so that it cannot take the focus
  // from the target later.
  ASSERT_TRUE(kde::focus_with_probes(typer, other_out)) << "no key reached the other window";
  auto target = kde::open_window(kind, "target", out);
  ASSERT_TRUE(target) << "the target window did not start";
  ASSERT_TRUE(kde::focus_with_probes(typer, out))
      << "no key reached the window; the other got \"" << kde::read_file(other_out) << "\"";
  focused();

  native::TypingTrace trace;
  auto typed = typer.type(text, &trace);
  ASSERT_TRUE(typed) << typed.error() << "; the window got \"" << kde::read_file(out) << "\"";
  // The probes that reached the window, then the text.
  auto exact = [&] { return kde::probes_then(kde::read_file(out), text); };
  EXPECT_TRUE(kde::eventually(exact, 30s))
      << "got \"" << kde::read_file(out) << "\", want q..q\"" << text << "\"";
  EXPECT_GT(trace.spare_chars, 0u);
  // The focus stayed: the next key lands there too.
  ASSERT_TRUE(typer.type("q"));
  EXPECT_TRUE(kde::eventually([&] { return kde::read_file(out).ends_with(text + "q"); }))
      << kde::read_file(out);
  // The other window may have taken probes before the target mapped, but none of the text.
  const std::string other_text = kde::read_file(other_out);
  EXPECT_TRUE(kde::only_probes(other_text)) << other_text;
  EXPECT_EQ(user.clipboard_text(), kUserClipboard);
}

}  // namespace typing_case
