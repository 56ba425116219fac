#include "native/linux/portal/paste_keys.h"

namespace portal {

std::vector<KeyStroke> paste_tries(FocusedWindow window, bool owns_primary, const KeyPlan& plan) {
  if (owns_primary) return {KeyStroke{{kKeyLeftShift}, kKeyInsert}};
  // The V of the layout in use (a Dvorak V is elsewhere).
  auto v = plan.stroke_for(U'v');
  const std::uint32_t key = v ? v->key : kKeyV;
  const KeyStroke ctrl_v{{kKeyLeftCtrl}, key};
  const KeyStroke ctrl_shift_v{{kKeyLeftCtrl, kKeyLeftShift}, key};
  switch (window) {
    case FocusedWindow::Terminal:
      return {ctrl_shift_v};
    case FocusedWindow::Other:
      return {ctrl_v};
    case FocusedWindow::Unknown:
      break;
  }
  return {ctrl_shift_v, ctrl_v};
}

}  // namespace portal
