// Page-wide state kept for one page load.
import { defaultHandsFree, defaultPushToTalk } from './chord.js';

export const pageState = {
  // The page's copies of the two chords: the platform defaults until the settings have answered
  // (the Settings view's applyShortcuts sets them; the Home view reads them).
  currentPushToTalk: defaultPushToTalk(),
  currentHandsFree: defaultHandsFree(),
  // The accessibility toast shows at most once per page load.
  accessibilityToastShown: false,
};
