// A Wayland connection of our own beside the portal: it follows the seat's keymap (the portal
// says nothing of the layout) and owns the clipboard and the primary selection through the
// data-control protocol, which needs no keyboard focus (a regular client may only set the
// selection with the serial of an input event it received, and the focus is the target's).
// Its events are read on a thread of its own, which also serves the user's saved clipboard after
// it is given back, as the compositor keeps no copy once the owner is gone.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "native/linux/portal/key_plan.h"

namespace portal {

class WaylandSeat {
 public:
  // Connects to WAYLAND_DISPLAY and reads the keymap; errors start with "wayland:".
  static tl::expected<std::unique_ptr<WaylandSeat>, std::string> connect();
  ~WaylandSeat();
  WaylandSeat(const WaylandSeat&) = delete;
  WaylandSeat& operator=(const WaylandSeat&) = delete;

  // The keys of the seat's current keymap, layout `layout`.
  KeyPlan key_plan(std::uint32_t layout) const;

  // Whether the compositor lets us own the selections (data-control version 2).
  bool can_own_selections() const;

  // Saves the user's clipboard and primary selection (every type that can be read), then owns
  // both with `text`, once the compositor has taken it.
  tl::expected<void, std::string> own_selections(const std::string& text);
  // Reads of the piece count from here on (a clipboard history may read it at once).
  void expect_read();
  // Waits until a client has read the piece since expect_read(); false after `limit`.
  bool wait_until_read(std::chrono::milliseconds limit);
  // Gives the saved selections back (an empty one stays empty).
  void restore_selections();

  // The clipboard's text as UTF-8 (empty when it holds none), for diagnostics and tests.
  std::string clipboard_text();

  struct impl;

 private:
  explicit WaylandSeat(std::unique_ptr<impl> impl);
  std::unique_ptr<impl> impl_;
};

}  // namespace portal
