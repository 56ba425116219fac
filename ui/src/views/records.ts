// Rules over the records the history, insights and coach commands answer (their types are in
// answers.ts). Pure: no DOM.

export type {
  DailyStat,
  DaySummary,
  FillerWindow,
  HistoryEntry,
  HistoryTotals,
  WordCount,
} from '../answers.js';
import type { HistoryEntry, HistoryTotals } from '../answers.js';

// True for a dictation that produced text (no error recorded).
export function isSuccess(entry: HistoryEntry): boolean {
  return entry.error === undefined || entry.error === null;
}

// The figures the views show: from the totals when they came, else summed over the successful
// transcripts of the kept list.
export interface Figures {
  count: number;
  words: number;
  durationMs: number;
}

export function figuresOf(list: readonly HistoryEntry[], totals: HistoryTotals | null): Figures {
  if (totals) {
    return {
      count: Number(totals.count) || 0,
      words: Number(totals.words) || 0,
      durationMs: Number(totals.duration_ms) || 0,
    };
  }
  let count = 0;
  let words = 0;
  let durationMs = 0;
  for (const e of list) {
    if (!isSuccess(e)) continue;
    count++;
    words += Number(e.word_count) || 0;
    durationMs += Number(e.duration_ms) || 0;
  }
  return { count, words, durationMs };
}

// Words per minute of talk: 0 without recorded time.
export function wordsPerMinute(words: number, durationMs: number): number {
  return durationMs > 0 ? Math.round(words / (durationMs / 60_000)) : 0;
}

// A text cut to `limit` characters, with "…" behind when it was longer.
export function cutText(text: string, limit: number): string {
  const chars = Array.from(text);
  return chars.length > limit ? `${chars.slice(0, limit).join('')}…` : text;
}

// Thousands separators of the page's locale.
export function grouped(n: number): string {
  return (Number(n) || 0).toLocaleString();
}

// "1 word" / "2 words": the noun with an "s" unless the count is exactly 1.
export function plural(n: number, noun: string): string {
  return n === 1 ? noun : `${noun}s`;
}

// A command's answer read as a list; anything else counts as empty.
export function listOf<T>(answer: unknown): T[] {
  return Array.isArray(answer) ? (answer as T[]) : [];
}

// The totals answer, or null when it is not a totals record.
export function totalsOf(answer: unknown): HistoryTotals | null {
  return answer && typeof answer === 'object' && !Array.isArray(answer)
    ? (answer as HistoryTotals)
    : null;
}

// The text of a failed call: the command's error text as it came.
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return e === null || e === undefined ? '' : String(e);
}
