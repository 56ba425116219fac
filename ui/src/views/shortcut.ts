// Shortcut recorder: the shortcut dialog opened from Settings, its toast, and the forwarding of the
// page's key events to the native hotkey code (systems other than macOS).
import { api, type Settings } from '../api.js';
import { chordCaps, el, html, isMac, lineIcons, links, setMarkup, type Markup } from '../frame/helpers.js';
import { defaultHandsFree, defaultPushToTalk } from '../frame/chord.js';
import { wireGnomeShortcut } from './shortcut/desktop.js';
import { startRecording, type Recording } from './shortcut/recording.js';
import { isForwardedCode } from './shortcut/rules.js';

export const SC_TOAST_MS = 3200;

// --- key forwarding ----------------------------------------------------------------------------

function forwardKey(e: KeyboardEvent, down: boolean): void {
  if (!isForwardedCode(e.code) || (down && e.repeat)) return;
  api.windowKey(e.code, down).catch((err: unknown) => {
    api.log(`window key forward failed: ${String(err)}`).catch(() => {});
  });
}

// Installed once while the page starts, before any recording, so it sees every key event.
export function installKeyForwarding(): void {
  window.addEventListener('keydown', (e) => forwardKey(e, true), true);
  window.addEventListener('keyup', (e) => forwardKey(e, false), true);
}

// --- the shortcut toast ------------------------------------------------------------------------

let toastTimer: ReturnType<typeof setTimeout> | undefined;

export function showShortcutToast(text: string): void {
  let toast = el('scToast');
  if (!toast) {
    toast = document.createElement('div');
    toast.id = 'scToast';
    toast.className = 'sc-toast';
    toast.setAttribute('role', 'status');
    document.body.append(toast);
  }
  const mark = document.createElement('span');
  mark.className = 'sc-toast-mark';
  mark.textContent = '!';
  const body = document.createElement('span');
  body.textContent = text;
  toast.replaceChildren(mark, body);
  toast.classList.add('sc-toast-show');
  clearTimeout(toastTimer);
  const shown = toast;
  toastTimer = setTimeout(() => shown.classList.remove('sc-toast-show'), SC_TOAST_MS);
}

// --- the dialog --------------------------------------------------------------------------------

type Field = 'ptt' | 'hf';
const FIELD_KEYS: Record<Field, string> = { ptt: 'hotkey_push_to_talk', hf: 'hotkey_toggle' };

interface Dialog {
  record: Settings;
  field: Field | null;
  recording: Recording | null;
  root: HTMLElement;
  onSaved: (record: Settings) => void;
  closed: boolean;
}

let current: Dialog | null = null;

// An empty or missing chord in the record means the platform default.
function chordOrDefault(value: unknown, fallback: string): string {
  return typeof value === 'string' && value !== '' ? value : fallback;
}

function chordOf(record: Settings, field: Field): string {
  const value = record[FIELD_KEYS[field]];
  return typeof value === 'string' ? value : '';
}

const NOT_SET = html`<span class="sc-unset">Not set</span>`;
const CANCEL = html`<button type="button" class="sc-cancel" title="Cancel" aria-label="Cancel">×</button>`;

function fieldMarkup(d: Dialog, field: Field): Markup {
  if (d.field === field) {
    return html`<div class="sc-field sc-live" data-field="${field}"><span>Press a key or shortcut</span>${CANCEL}</div>`;
  }
  const chord = chordOf(d.record, field);
  const caps = html`<span class="sc-caps">${chord ? chordCaps(chord) : NOT_SET}</span>`;
  const pen = html`<span class="sc-pen">${lineIcons.pen}</span>`;
  return html`<button type="button" class="sc-field" data-field="${field}" title="Change">${caps}${pen}</button>`;
}

function cardText(title: string, text: string): Markup {
  return html`<div class="sc-text"><h3>${title}</h3><p>${text}</p></div>`;
}

function card(text: Markup, controls: Markup): Markup {
  return html`<div class="sc-card">${text}<div class="sc-controls">${controls}</div></div>`;
}

const TITLE = html`<h2 id="scTitle" class="sc-title">Shortcuts</h2>`;
const DIALOG_TITLE = html`<div>${TITLE}<p class="sc-sub">Choose how you start dictating.</p></div>`;
const CLOSE = html`<button type="button" class="sc-close" title="Close" aria-label="Close">×</button>`;
const DIALOG_HEAD = html`<div class="sc-head">${DIALOG_TITLE}${CLOSE}</div>`;
const PTT_TEXT = cardText('Push to talk', 'Hold to say something short. Let go and it types.');
const HF_TEXT = cardText('Hands-free mode', 'Press once to start talking, press again to stop.');
const MAC_HINT_TEXT =
  'If pressing fn opens the emoji picker: System Settings › Keyboard › "Press 🌐 key to" › Do Nothing.';
const MAC_HINT = html`<p class="sc-hint">${MAC_HINT_TEXT}</p>`;
const RESET = html`<button type="button" class="sc-reset">Reset to default</button>`;
const DIALOG_FOOT = html`<div class="sc-foot">${RESET}<button type="button" class="sc-done primary">Done</button></div>`;

function doubleTapMarkup(d: Dialog): Markup {
  const checked = d.record.hands_free_double_tap !== false ? html` checked` : '';
  const caps = html`<span class="sc-caps">${chordCaps(chordOf(d.record, 'ptt'))}</span>`;
  const box = html`<input type="checkbox" class="sc-switch" id="scDoubleTap"${checked}>`;
  return html`<label class="sc-switch-row"><span>Double tap</span>${caps}${box}</label>`;
}

function dialogMarkup(d: Dialog): Markup {
  const ptt = card(PTT_TEXT, fieldMarkup(d, 'ptt'));
  const hf = card(HF_TEXT, html`${doubleTapMarkup(d)}${fieldMarkup(d, 'hf')}`);
  const body = html`${DIALOG_HEAD}${ptt}${hf}${isMac() ? MAC_HINT : ''}${DIALOG_FOOT}`;
  const dialog = html`<div class="sc-dialog" role="dialog" aria-modal="true" aria-labelledby="scTitle">${body}</div>`;
  return html`<div class="sc-scrim"></div>${dialog}`;
}

function draw(d: Dialog): void {
  if (d.closed) return;
  setMarkup(d.root, dialogMarkup(d));
  const on = (selector: string, handler: (e: Event) => void, type = 'click') =>
    d.root.querySelector(selector)?.addEventListener(type, handler);
  on('.sc-scrim', () => closeDialog(d));
  on('.sc-close', () => closeDialog(d));
  on('.sc-done', () => closeDialog(d));
  on('.sc-reset', () => void resetDefaults(d));
  on('.sc-cancel', () => d.recording?.cancel());
  on('#scDoubleTap', (e) => void saveDoubleTap(d, e.target as HTMLInputElement), 'change');
  for (const button of Array.from(d.root.querySelectorAll<HTMLElement>('button.sc-field'))) {
    button.addEventListener('click', () => void recordField(d, button.dataset.field as Field));
  }
}

// The native side puts the changed keys over the file in one step; the record it wrote becomes
// the dialog's copy.
async function saveKeys(d: Dialog, changes: Settings): Promise<void> {
  const record = await api.updateSettings(changes);
  d.record = record;
  d.onSaved(record);
}

function cancelRecording(d: Dialog): void {
  d.recording?.cancel();
}

async function recordField(d: Dialog, field: Field): Promise<void> {
  cancelRecording(d);
  d.field = field;
  const recording = startRecording(showShortcutToast, isMac());
  d.recording = recording;
  draw(d);
  const chord = await recording.result;
  // A recording cancelled because another field started leaves the dialog to that field.
  if (d.recording !== recording) return;
  d.recording = null;
  d.field = null;
  if (chord !== null && !recording.cancelled()) {
    const other: Field = field === 'ptt' ? 'hf' : 'ptt';
    if (chord === chordOf(d.record, other)) {
      showShortcutToast('That shortcut is already used for the other mode.');
    } else {
      try {
        await saveKeys(d, { [FIELD_KEYS[field]]: chord });
      } catch (e) {
        showShortcutToast(`Could not save that: ${String(e)}`);
      }
    }
  }
  draw(d);
}

async function resetDefaults(d: Dialog): Promise<void> {
  cancelRecording(d);
  try {
    await saveKeys(d, {
      hotkey_push_to_talk: defaultPushToTalk(),
      hotkey_toggle: defaultHandsFree(),
      hands_free_double_tap: true,
    });
  } catch (e) {
    showShortcutToast(`Could not reset: ${String(e)}`);
  }
  draw(d);
}

async function saveDoubleTap(d: Dialog, box: HTMLInputElement): Promise<void> {
  const wanted = box.checked;
  try {
    await saveKeys(d, { hands_free_double_tap: wanted });
  } catch (e) {
    showShortcutToast(`Could not save that: ${String(e)}`);
    box.checked = !wanted;
  }
}

function onEscape(e: KeyboardEvent): void {
  if (e.key === 'Escape' && current && !current.recording) closeDialog(current);
}

function closeDialog(d: Dialog): void {
  if (d.closed) return;
  d.closed = true;
  cancelRecording(d);
  d.root.remove();
  document.removeEventListener('keydown', onEscape, true);
  if (current === d) current = null;
}

// Opens the dialog from a fresh read of the settings; `onSaved` runs after every saved change.
export async function openShortcutDialog(onSaved: (record: Settings) => void): Promise<void> {
  if (current) return;
  const root = document.createElement('div');
  root.className = 'sc-root';
  const d: Dialog = { record: {}, field: null, recording: null, root, onSaved, closed: false };
  current = d;
  try {
    d.record = await api.getSettings();
  } catch (e) {
    current = null;
    showShortcutToast(`Could not load your shortcuts: ${String(e)}`);
    return;
  }
  document.body.append(root);
  document.addEventListener('keydown', onEscape, true);
  draw(d);
}

// Start-up: the Settings view's "Change" button.
export function wireShortcutDialog(): void {
  wireGnomeShortcut();
  el('openShortcuts')?.addEventListener('click', () => {
    void openShortcutDialog((record) =>
      links.applyShortcuts(
        chordOrDefault(record.hotkey_push_to_talk, defaultPushToTalk()),
        chordOrDefault(record.hotkey_toggle, defaultHandsFree()),
      ),
    );
  });
}
