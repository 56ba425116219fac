// Formatting helpers shared by the views. Pure: no DOM, no storage.

// Makes any text safe to put into markup (the ampersand first, so nothing is escaped twice).
export function escapeHtml(text: unknown): string {
  return String(text ?? '')
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

function pad2(n: number): string {
  return String(n).padStart(2, '0');
}

// A duration as "m:ss", or "h:mm:ss" from one hour up.
export function formatTalkTime(ms: number): string {
  const s = Math.max(0, Math.floor((Number(ms) || 0) / 1000));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const sec = s % 60;
  return h > 0 ? `${h}:${pad2(m)}:${pad2(sec)}` : `${m}:${pad2(sec)}`;
}

// A rate per 1,000 words: one decimal below 10, a whole number from 10 up.
export function formatRate(value: number): string {
  const v = Number(value) || 0;
  return v >= 10 ? String(Math.round(v)) : (Math.round(v * 10) / 10).toFixed(1);
}

// The local calendar date of a Unix time in milliseconds (or of a Date) as YYYY-MM-DD.
export function localDateKey(time: number | Date): string {
  const d = time instanceof Date ? time : new Date(time);
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}

// Feedback needs at least this many characters after trimming. Characters are code points, so
// an emoji or a letter outside the basic plane counts once, as the writer sees it.
export const FEEDBACK_MIN_CHARS = 5;

export function feedbackLongEnough(trimmed: string): boolean {
  return Array.from(trimmed).length >= FEEDBACK_MIN_CHARS;
}
