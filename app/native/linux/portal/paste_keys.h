// The keys that paste a piece from the clipboard into the focused window, by what that window
// is. Ctrl+V pastes in GTK, Qt and the browsers but sends ^V to a terminal's program;
// Ctrl+Shift+V pastes in the terminals but opens Paste Special in LibreOffice; Shift+Insert
// pastes everywhere, in terminals from the primary selection, which is whatever the user last
// selected unless the piece is there too.
#pragma once

#include <vector>

#include "native/linux/portal/key_plan.h"

namespace portal {

// What the accessibility bus tells of the focused window.
enum class FocusedWindow {
  Terminal,  // its focused object is a terminal (VTE, Konsole)
  Other,     // an accessible window whose focus is not a terminal
  Unknown,   // no accessible window is active: foot, kitty, alacritty, or an app without a11y
};

// The strokes to try in order: each but the last is followed by the next only when the window
// did not read the piece within a short wait. An unknown window gets the terminals' keys first:
// every terminal without accessibility pastes with them, and the windows that do not read on
// them are no terminals, where Ctrl+V then pastes.
std::vector<KeyStroke> paste_tries(FocusedWindow window, bool owns_primary, const KeyPlan& plan);

}  // namespace portal
