// The shared helpers of the main window, for the view modules: import from here.
export { confirmDialog, oneAtATime, type ConfirmOptions } from './confirm.js';
export { chordCaps, chordHotKeys, chordText, isMac, keyDisplayName } from './chord.js';
export { all, el, guarded, node, quietly, setStatus, setText } from './dom.js';
export {
  escapeHtml,
  feedbackLongEnough,
  formatRate,
  formatTalkTime,
  localDateKey,
} from './format.js';
export { lineIcons } from './icons.js';
export { links, type ViewLinks } from './links.js';
export { isViewKey, VIEW_KEYS, type ShowView, type ViewKey } from './keys.js';
export { html, insertMarkup, Markup, setMarkup, trusted } from './markup.js';
export { pageState } from './state.js';
export { readItem, scopedKey, storedAccount, writeItem, THEME_KEY } from './storage.js';
export { applyTheme, type Theme } from './theme.js';
export { showToast } from './toast.js';
