// The Home view's markup: the transcript list's rows, its day headers, its empty state and the
// first-dictation card. Pure: every text of an entry or the settings goes in escaped.
import { chordText } from '../../frame/chord.js';
import { lineIcons } from '../../frame/icons.js';
import { html, trusted, type Markup } from '../../frame/markup.js';
import { isSuccess, type HistoryEntry } from '../records.js';
import { entryDuration, showMoreText } from './model.js';

export function emptyStateMarkup(pushToTalk: string, handsFree: string): Markup {
  const ptt = html`<kbd>${chordText(pushToTalk)}</kbd>`;
  const hf = html`<kbd>${chordText(handsFree)}</kbd>`;
  const hint = html`<div class="empty-hint">Hold ${ptt} and start talking, or press ${hf} to talk hands-free.</div>`;
  const icon = html`<div class="empty-icon">${lineIcons.mic}</div>`;
  return html`<div class="empty-state">${icon}<div class="empty-title">No transcripts yet</div>${hint}</div>`;
}

const COPY = html`<button type="button" class="entry-btn" data-action="copy">Copy</button>`;

// One transcript row; a failed one shows its error, a badge and a Resend button.
export function entryMarkup(entry: HistoryEntry, expanded: boolean): Markup {
  const failed = !isSuccess(entry);
  const classes = ['entry'];
  if (failed) classes.push('error');
  if (expanded) classes.push('expanded');
  const clock = new Date(entry.timestamp_unix_ms).toLocaleTimeString(undefined, {
    hour: '2-digit',
    minute: '2-digit',
  });
  const text = failed ? String(entry.error ?? '') : String(entry.text ?? '');
  const unsaved = entry.unsaved === true
    ? html`<span class="unsaved-badge" title="Kept in memory and saved when the disk has room">Not saved yet</span>`
    : '';
  const badge = html`${failed ? html`<span class="err-badge">Error</span>` : ''}${unsaved}`;
  const meta = failed
    ? ''
    : html`<div class="entry-meta-extra">${entryDuration(entry.duration_ms)} · ${entry.word_count} words</div>`;
  const resend = failed ? html`<button type="button" class="entry-btn" data-action="resend">Resend</button>` : '';
  const actions = html`<div class="entry-actions">${COPY}${resend}</div>`;
  const time = html`<div class="entry-time">${clock}${badge}</div>`;
  const body = html`<div class="entry-body"><div class="entry-text">${text}</div>${meta}${actions}</div>`;
  return html`<div class="${classes.join(' ')}" data-id="${entry.id}" tabindex="0">${time}${body}</div>`;
}

// A day's header with its Summarize button, and the hidden box its summary goes into.
export function dayHeaderMarkup(label: string, date: string): Markup {
  const button = html`<button type="button" class="summarize-btn" data-date="${date}">Summarize</button>`;
  const header = html`<div class="day-header"><span class="day-label">${label}</span>${button}</div>`;
  return html`${header}<div class="day-summary" id="summary-${date}" hidden></div>`;
}

export function showMoreMarkup(remaining: number): Markup {
  return html`<button type="button" class="show-more-btn">${showMoreText(remaining)}</button>`;
}

const READY_ART = trusted(
  '<svg viewBox="0 0 300 120" width="100%" height="120" aria-hidden="true">' +
    '<path d="M40 38 C 110 4, 190 4, 258 34" fill="none" stroke="#1c1c1a" stroke-width="2" ' +
    'stroke-dasharray="4 5" stroke-linecap="round"/>' +
    '<path d="M250 24 l10 11 -14 4" fill="none" stroke="#1c1c1a" stroke-width="2" ' +
    'stroke-linecap="round" stroke-linejoin="round"/>' +
    '<rect x="22" y="50" width="76" height="56" rx="10" fill="#ffffff" stroke="#1c1c1a" stroke-width="1.5"/>' +
    '<path d="M34 66h44M34 78h52M34 90h30" stroke="#c9c9c4" stroke-width="4" stroke-linecap="round"/>' +
    '<rect x="112" y="50" width="76" height="56" rx="10" fill="#ffffff" stroke="#1c1c1a" stroke-width="1.5"/>' +
    '<rect x="124" y="62" width="40" height="13" rx="6.5" fill="#f6a93b"/>' +
    '<rect x="140" y="82" width="38" height="13" rx="6.5" fill="#d8d8d4"/>' +
    '<rect x="202" y="50" width="76" height="56" rx="10" fill="#ffffff" stroke="#1c1c1a" stroke-width="1.5"/>' +
    '<path d="M212 60l28 20 28-20" fill="none" stroke="#1c1c1a" stroke-width="1.5" stroke-linejoin="round"/>' +
    '<path d="M214 96h40" stroke="#c9c9c4" stroke-width="4" stroke-linecap="round"/></svg>',
);

// The card shown once after the first successful dictation.
const READY_TEXT = 'Keep going: write a note, draft an email or send a message in any app.';
const READY_CLOSE = html`<button type="button" class="ready-close" aria-label="Close">×</button>`;
const READY_TITLE = html`<div class="ready-title">You're ready to type everywhere</div>`;
const READY_OK = html`<button type="button" class="ready-ok">Got it</button>`;
const READY_BODY = html`${READY_TITLE}<p class="ready-text">${READY_TEXT}</p>${READY_OK}`;
export const READY_CARD = html`${READY_CLOSE}<div class="ready-art">${READY_ART}</div>${READY_BODY}`;
