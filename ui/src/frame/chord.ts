// How key chords ("Ctrl+Win+Space", "Alt+KeyS") are shown. Pure: the platform is a parameter.
import { escapeHtml } from './format.js';
import { html, trusted, type Markup } from './markup.js';

// True when the web view runs on macOS. WebKitGTK's user agent never says "Mac", so on Linux
// every caller takes the other branch ("Ctrl"/"Win" names, the "Ctrl+Win" defaults).
export function isMac(userAgent: string = globalThis.navigator?.userAgent ?? ''): boolean {
  return userAgent.includes('Mac');
}

const MAC_MODIFIERS: Record<string, string> = {
  Ctrl: 'Control',
  Control: 'Control',
  Shift: 'Shift',
  Alt: 'Option',
  Win: 'Command',
  Meta: 'Command',
  Super: 'Command',
  Fn: 'fn',
};

const KEY_SYMBOLS: Record<string, string> = {
  Backslash: '\\',
  Slash: '/',
  Semicolon: ';',
  Quote: "'",
  Comma: ',',
  Period: '.',
  Backquote: '`',
  Minus: '-',
  Equal: '=',
  BracketLeft: '[',
  BracketRight: ']',
  ArrowLeft: 'Left',
  ArrowRight: 'Right',
  ArrowUp: 'Up',
  ArrowDown: 'Down',
  Escape: 'Esc',
};

// The display name of one chord part.
export function keyDisplayName(part: string, mac: boolean = isMac()): string {
  if (mac && Object.hasOwn(MAC_MODIFIERS, part)) return MAC_MODIFIERS[part];
  if (Object.hasOwn(KEY_SYMBOLS, part)) return KEY_SYMBOLS[part];
  if (part.startsWith('Key')) return part.slice(3);
  if (part.startsWith('Digit')) return part.slice(5);
  return part;
}

function parts(chord: string): string[] {
  return String(chord ?? '')
    .split('+')
    .filter((p) => p !== '');
}

// Plain text: the parts' display names joined by " + ".
export function chordText(chord: string, mac: boolean = isMac()): string {
  return String(chord ?? '')
    .split('+')
    .map((p) => keyDisplayName(p, mac))
    .join(' + ');
}

// Markup: one key cap per part. The apostrophe stays as it is; the other markup characters are
// escaped.
export function chordCaps(chord: string, mac: boolean = isMac()): Markup {
  return html`${parts(chord).map((p) => html`<kbd class="sc-cap">${capText(keyDisplayName(p, mac))}</kbd>`)}`;
}

const KEY_PLUS = html`<span class="key-plus">+</span>`;

// Markup: highlighted key caps joined by plus signs.
export function chordHotKeys(chord: string, mac: boolean = isMac()): Markup {
  return html`${parts(chord).map(
    (p, i) => html`${i > 0 ? KEY_PLUS : ''}<kbd class="key-hot">${capText(keyDisplayName(p, mac))}</kbd>`,
  )}`;
}

// A cap's name, escaped; a bare apostrophe is harmless between tags, so it is kept as typed.
function capText(text: string): Markup {
  return trusted(escapeHtml(text).replace(/&#39;/g, "'"));
}

// The platform's default chords, until the settings say otherwise.
export function defaultPushToTalk(mac: boolean = isMac()): string {
  return mac ? 'Fn' : 'Ctrl+Win';
}
export function defaultHandsFree(mac: boolean = isMac()): string {
  return mac ? 'Fn+Space' : 'Ctrl+Win+Space';
}
