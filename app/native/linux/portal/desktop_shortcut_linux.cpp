// native::DesktopShortcut on KDE Plasma: KGlobalAccel's registration, as portal/kglobalaccel.h.
#include "native/desktop_shortcut.h"

#include <utility>

#include "native/linux/portal/kglobalaccel.h"

namespace native {

struct DesktopShortcut::impl {
  std::unique_ptr<portal::KGlobalAccelChords> chords;
};

tl::expected<std::unique_ptr<DesktopShortcut>, std::string> DesktopShortcut::start(
    const ShortcutChord& chord, Callback callback) {
  // The callback is passed on as it is, so it runs on the thread KGlobalAccelChords listens on and
  // not on the caller's.
  auto chords =
      portal::KGlobalAccelChords::start(portal::Chord{chord.mods, chord.vk}, std::move(callback));
  if (!chords) return tl::unexpected(chords.error());
  return std::unique_ptr<DesktopShortcut>(
      new DesktopShortcut(std::make_unique<impl>(impl{std::move(*chords)})));
}

DesktopShortcut::DesktopShortcut(std::unique_ptr<impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where impl is complete, as unique_ptr needs to delete it. This ends the chords
// object, which joins its listening thread.
DesktopShortcut::~DesktopShortcut() = default;

}  // namespace native
