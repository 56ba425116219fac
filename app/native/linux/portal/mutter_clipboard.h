// The clipboard on GNOME: mutter offers no data-control, and a Wayland or X11 client whose
// window is not focused cannot own a selection that a Wayland window pastes. Mutter's own
// remote-desktop session carries a clipboard that works without focus (the GNOME portal
// backend uses it for remote peers); the typer opens one only after the user has allowed the
// portal's keyboard, and uses nothing of it but the clipboard. Mutter has no primary selection
// there.
#pragma once

#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "native/linux/portal/selection_owner.h"

namespace portal {

class MutterClipboard final : public SelectionOwner {
 public:
  // Opens the session on the session bus; errors start with "mutter:".
  static tl::expected<std::unique_ptr<MutterClipboard>, std::string> open();
  ~MutterClipboard() override;  // stops the session
  MutterClipboard(const MutterClipboard&) = delete;
  MutterClipboard& operator=(const MutterClipboard&) = delete;

  tl::expected<void, std::string> own_selections(const std::string& text) override;
  void expect_read() override;
  // A reader that asks twice (GTK does) gets the piece both times: the wait ends once reads have
  // been quiet for a moment.
  bool wait_until_read(std::chrono::milliseconds limit) override;
  void restore_selections() override;
  std::string clipboard_text() override;
  bool owns_primary() const override { return false; }

  struct impl;

 private:
  explicit MutterClipboard(std::unique_ptr<impl> impl);
  std::unique_ptr<impl> impl_;
};

}  // namespace portal
