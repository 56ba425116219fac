// Owning the clipboard (and the primary selection, where the desktop has one) for a moment, to
// paste a piece the keyboard layout cannot type: wlr data-control on wlroots and KWin
// (WaylandSeat), Mutter's remote-desktop clipboard on GNOME (MutterClipboard). Both keep serving
// the user's saved clipboard after it is given back, as the compositor keeps no copy of it.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "core/fileio.h"

namespace portal {

class SelectionOwner {
 public:
  virtual ~SelectionOwner() = default;
  // Saves the user's selections (every type that can be read), then owns them with `text`, once
  // the compositor has taken it.
  virtual tl::expected<void, std::string> own_selections(const std::string& text) = 0;
  // Reads of the piece count from here on (a clipboard history may read it at once).
  virtual void expect_read() = 0;
  // Waits until a client has read the piece since expect_read(); false after `limit`.
  virtual bool wait_until_read(std::chrono::milliseconds limit) = 0;
  // Gives the saved selections back (an empty one stays empty).
  virtual void restore_selections() = 0;
  // The clipboard's text as UTF-8 (empty when it holds none), for diagnostics and tests.
  virtual std::string clipboard_text() = 0;
  // Whether the primary selection holds the piece too (so Shift+Insert pastes it everywhere).
  virtual bool owns_primary() const = 0;
};

// The shared pieces of the owners.
namespace selection {

using Contents = std::map<std::string, std::string>;  // mime type -> bytes

// The types a text piece is offered as: what GTK, Qt and XWayland's clients ask for.
inline constexpr const char* kTextTypes[] = {"text/plain;charset=utf-8", "text/plain",
                                             "UTF8_STRING", "STRING", "TEXT"};
// A saved clipboard larger than this is not kept (the piece is still pasted).
inline constexpr std::size_t kMaxSaved = 64u << 20;
// How long a reader or writer of a transfer is waited for.
inline constexpr auto kTransferLimit = std::chrono::seconds(2);

// X11 selection targets that XWayland lists but that carry no content.
bool is_content_type(const std::string& mime);

// Writes all of `bytes` to a reader's pipe and closes it once the reader has taken every byte:
// GTK drops a paste whose offer is replaced before it has read the pipe, so the selection is
// given back only after that. A reader that stops reading is given up on. The caller blocks
// SIGPIPE on its thread.
void write_all(fileio::Fd fd, const std::string& bytes);

// Reads `fd` to its end, at most kMaxSaved bytes, for kTransferLimit; none on failure.
std::optional<std::string> read_all(int fd);

// The text of `contents` in the first of kTextTypes it has; empty when none.
std::string text_of(const Contents& contents);

}  // namespace selection
}  // namespace portal
