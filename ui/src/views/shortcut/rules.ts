// The shortcut rules: which chords may be recorded, why others may not, and the recorder's state
// machine that turns key events into chord texts. Pure: the platform is a parameter.
import { chordText } from '../../frame/chord.js';

export type Rejection = 'not-allowed' | 'lone-modifier' | 'types-text' | 'unsupported';

// Modifier names in the order they take within a chord.
export const MODIFIER_ORDER = ['Fn', 'Ctrl', 'Shift', 'Alt', 'Win'] as const;
export type Modifier = (typeof MODIFIER_ORDER)[number];

const letters = (s: string) => s.split('').map((c) => `Key${c}`);
const digits = Array.from({ length: 10 }, (_, i) => `Digit${i}`);
const functionKeys = Array.from({ length: 12 }, (_, i) => `F${i + 1}`);
const PUNCTUATION = [
  'Backslash',
  'Slash',
  'Semicolon',
  'Quote',
  'Comma',
  'Period',
  'Backquote',
  'Minus',
  'Equal',
  'BracketLeft',
  'BracketRight',
];

// The keys a key chord may end with.
export const RECORDABLE_KEYS: ReadonlySet<string> = new Set([
  'PageUp',
  'PageDown',
  'Home',
  'End',
  'Insert',
  'Delete',
  'Pause',
  'ScrollLock',
  'Space',
  'Tab',
  'Enter',
  ...functionKeys,
  ...PUNCTUATION,
  ...letters('ABCDEFGHIJKLMNOPQRSTUVWXYZ'),
  ...digits,
]);

// Chords the desktop or the page already use for something else.
export const BLOCKED_CHORDS: ReadonlySet<string> = new Set([
  ...letters('ABCFIKLNOPRSTUVWXYZ').map((k) => `Ctrl+${k}`),
  ...letters('ACDEGHIKLMNPQRSUVWXZ').map((k) => `Win+${k}`),
  'Alt+Tab',
  'Alt+F4',
  'Ctrl+Tab',
  'Ctrl+Shift+Tab',
  'Win+Tab',
  'Win+Space',
  'Win+Period',
  'Ctrl+Shift+Escape',
  'Ctrl+Alt+Delete',
  'Shift+Tab',
  'Alt+Shift',
  'Ctrl+Shift',
  'Ctrl+Alt',
]);

const TEXT_KEYS: ReadonlySet<string> = new Set([
  'Space',
  'Tab',
  'Enter',
  ...PUNCTUATION,
  'ArrowLeft',
  'ArrowRight',
  'ArrowUp',
  'ArrowDown',
  'Escape',
]);

// The modifier a key code counts as, or null for a plain key.
export function modifierOf(code: string): Modifier | null {
  if (code === 'Fn' || code === 'FnLock') return 'Fn';
  if (code.startsWith('Control')) return 'Ctrl';
  if (code.startsWith('Shift')) return 'Shift';
  if (code.startsWith('Alt')) return 'Alt';
  if (code.startsWith('Meta') || code === 'OSLeft' || code === 'OSRight') return 'Win';
  return null;
}

function isModifierPart(part: string): boolean {
  return (MODIFIER_ORDER as readonly string[]).includes(part) || modifierOf(part) !== null;
}

function typesText(code: string): boolean {
  return code.startsWith('Key') || code.startsWith('Digit') || TEXT_KEYS.has(code);
}

// Why a chord cannot be a shortcut, or null when it can.
export function validateChord(chord: string): Rejection | null {
  if (BLOCKED_CHORDS.has(chord)) return 'not-allowed';
  const parts = chord.split('+');
  const final = parts[parts.length - 1];
  const modifiers = parts.slice(0, -1);
  if (isModifierPart(final)) {
    return parts.length === 1 && final !== 'Fn' ? 'lone-modifier' : null;
  }
  const unmodified = modifiers.length === 0 || (modifiers.length === 1 && modifiers[0] === 'Shift');
  if (typesText(final) && unmodified) return 'types-text';
  return null;
}

// The message a rejection shows.
export function rejectionMessage(reason: Rejection, chord: string, mac: boolean): string {
  const c = chordText(chord, mac);
  switch (reason) {
    case 'not-allowed':
      return `This shortcut is not allowed: ${c}`;
    case 'lone-modifier':
      return `${c} on its own is part of every shortcut. Add a second key.`;
    case 'types-text':
      return `${c} types text. Add Ctrl, Alt or ${mac ? 'Command' : 'Win'}.`;
    case 'unsupported':
      return `${c} can't be used as a shortcut.`;
  }
}

// --- the recorder ------------------------------------------------------------------------------

export interface RecorderState {
  peak: ReadonlySet<Modifier>;
  fnHeld: boolean;
}

export const IDLE_RECORDER: RecorderState = { peak: new Set(), fnHeld: false };

// What the recorder needs of a key event.
export interface KeyInput {
  code: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

export type RecorderOutcome =
  | { kind: 'pending' }
  | { kind: 'cancel' }
  | { kind: 'reject'; chord: string; reason: Rejection }
  | { kind: 'finish'; chord: string };

export interface RecorderStep {
  state: RecorderState;
  outcome: RecorderOutcome;
}

const PENDING: RecorderOutcome = { kind: 'pending' };

function ordered(set: ReadonlySet<Modifier>): string[] {
  return MODIFIER_ORDER.filter((m) => set.has(m));
}

function judged(chord: string): RecorderOutcome {
  const reason = validateChord(chord);
  return reason ? { kind: 'reject', chord, reason } : { kind: 'finish', chord };
}

export function recorderKeyDown(state: RecorderState, key: KeyInput): RecorderStep {
  const modifier = modifierOf(key.code);
  if (modifier) {
    const peak = new Set(state.peak).add(modifier);
    return { state: { peak, fnHeld: state.fnHeld || modifier === 'Fn' }, outcome: PENDING };
  }
  const anyModifier = key.ctrlKey || key.altKey || key.metaKey || key.shiftKey;
  if (key.code === 'Escape' && !anyModifier) return { state, outcome: { kind: 'cancel' } };
  const parts: string[] = [];
  if (state.fnHeld) parts.push('Fn');
  if (key.ctrlKey) parts.push('Ctrl');
  if (key.shiftKey) parts.push('Shift');
  if (key.altKey) parts.push('Alt');
  if (key.metaKey) parts.push('Win');
  parts.push(key.code);
  const chord = parts.join('+');
  const next = { peak: new Set<Modifier>(), fnHeld: state.fnHeld };
  if (!RECORDABLE_KEYS.has(key.code)) {
    return { state: next, outcome: { kind: 'reject', chord, reason: 'unsupported' } };
  }
  return { state: next, outcome: judged(chord) };
}

export function recorderKeyUp(state: RecorderState, key: Pick<KeyInput, 'code'>): RecorderStep {
  const modifier = modifierOf(key.code);
  if (!modifier) return { state, outcome: PENDING };
  const fnHeld = modifier === 'Fn' ? false : state.fnHeld;
  if (state.peak.size === 0) return { state: { peak: state.peak, fnHeld }, outcome: PENDING };
  const chord = ordered(state.peak).join('+');
  return { state: { peak: new Set(), fnHeld }, outcome: judged(chord) };
}

// --- key forwarding ----------------------------------------------------------------------------

const FORWARDED_NAMES: ReadonlySet<string> = new Set([
  'ControlLeft',
  'ControlRight',
  'ShiftLeft',
  'ShiftRight',
  'AltLeft',
  'AltRight',
  'MetaLeft',
  'MetaRight',
  'OSLeft',
  'OSRight',
  'PageUp',
  'PageDown',
  'Home',
  'End',
  'Insert',
  'Delete',
  'Pause',
  'ScrollLock',
  'Space',
  'Tab',
  'Enter',
  ...PUNCTUATION,
]);

// True for the key codes the page hands to the native hotkey code.
export function isForwardedCode(code: string): boolean {
  return FORWARDED_NAMES.has(code) || /^(F\d{1,2}|Key[A-Z]|Digit\d)$/.test(code);
}
