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
#include "native/linux/portal/selection_owner.h"

namespace portal {

class WaylandSeat final : public SelectionOwner {
 public:
  // Connects to WAYLAND_DISPLAY and reads the keymap; errors start with "wayland:".
  static tl::expected<std::unique_ptr<WaylandSeat>, std::string> connect();
  ~WaylandSeat() override;
  WaylandSeat(const WaylandSeat&) = delete;
  WaylandSeat& operator=(const WaylandSeat&) = delete;

  // The keys of the seat's current keymap, layout `layout`.
  KeyPlan key_plan(std::uint32_t layout) const;

  // Whether the compositor lets us own the selections (data-control version 2).
  bool can_own_selections() const;

  // SelectionOwner: the clipboard and the primary selection.
  tl::expected<void, std::string> own_selections(const std::string& text) override;
  void expect_read() override;
  bool wait_until_read(std::chrono::milliseconds limit) override;
  void restore_selections() override;
  std::string clipboard_text() override;
  bool owns_primary() const override { return true; }

  struct impl;

 private:
  explicit WaylandSeat(std::unique_ptr<impl> impl);
  std::unique_ptr<impl> impl_;
};

}  // namespace portal
