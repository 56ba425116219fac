// The Home view's rules that need no page: greeting, list signature, day labels, the Show more
// arithmetic, figures, summary lines and filler trends. Pure: no DOM, the clock is a parameter.
import { formatRate, localDateKey } from '../../frame/format.js';
import { isSuccess, type FillerWindow, type HistoryEntry } from '../records.js';

export const PAGE_SIZE = 20;
export const DAY_MS = 86_400_000;
const TEACHING_DAYS = 7;

// The time-of-day greeting for a local hour.
export function timeGreeting(hour: number): string {
  if (hour < 5) return 'Working late';
  if (hour < 12) return 'Good morning';
  if (hour < 17) return 'Good afternoon';
  if (hour < 22) return 'Good evening';
  return 'Welcome back';
}

// Local midnight at the start of a YYYY-MM-DD date.
export function localMidnight(date: string): Date {
  const [y, m, d] = date.split('-').map(Number);
  return new Date(y, m - 1, d);
}

// The first active day: undefined while not loaded, null for none, else a local date.
export type FirstActiveDay = string | null | undefined;

// Teaching mode for a user without dictations, or in the first seven whole days after the first
// active day's local midnight.
export function isTeaching(hasDictations: boolean, firstDay: FirstActiveDay, now: Date): boolean {
  if (!hasDictations) return true;
  if (typeof firstDay !== 'string') return false;
  const since = now.getTime() - localMidnight(firstDay).getTime();
  return Math.floor(since / DAY_MS) < TEACHING_DAYS;
}

// The earliest date with dictations among the daily statistics, or null.
export function firstActiveDay(stats: readonly { date: string; count?: number }[]): string | null {
  let first: string | null = null;
  for (const row of stats) {
    if (!((Number(row.count) || 0) > 0) || typeof row.date !== 'string') continue;
    if (first === null || row.date < first) first = row.date;
  }
  return first;
}

export interface GreetingInput {
  hasDictations: boolean;
  firstName: string | null;
  pushToTalk: string;
  handsFree: string;
}

export function greetingKey(teaching: boolean, g: GreetingInput): string {
  if (!teaching) return 'greet';
  return ['teach', String(g.hasDictations), g.firstName ?? '', g.pushToTalk, g.handsFree].join('|');
}

export interface ListSelection {
  entries: HistoryEntry[];
  remaining: number; // entries left out of the unfiltered list; 0 for none and for searches
}

// What the unfiltered list shows under the current limit.
export function selectPage(list: readonly HistoryEntry[], limit: number): ListSelection {
  return { entries: list.slice(0, limit), remaining: Math.max(0, list.length - limit) };
}

// The signature of what the list shows; an unchanged signature means nothing to redraw.
export function listSignature(selection: ListSelection): string {
  const parts = selection.entries.map((e) => {
    const failed = !isSuccess(e);
    const shown = failed ? String(e.error ?? '') : String(e.text ?? '');
    return [e.id, e.timestamp_unix_ms, failed ? 'e' : 't', e.word_count, e.duration_ms, shown.length].join(':');
  });
  return `${parts.join('|')}|more:${selection.remaining > 0 ? selection.remaining : 0}`;
}

// The text of the Show more button for r remaining entries.
export function showMoreText(remaining: number): string {
  const k = Math.min(PAGE_SIZE, remaining);
  return remaining > k ? `Show ${k} more (${remaining} remaining)` : `Show ${k} more`;
}

// The day header of a transcript's local date.
export function dayLabel(timestampMs: number, now: Date): string {
  const key = localDateKey(timestampMs);
  if (key === localDateKey(now)) return 'TODAY';
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (key === localDateKey(yesterday)) return 'YESTERDAY';
  return new Date(timestampMs)
    .toLocaleDateString(undefined, { weekday: 'long', month: 'short', day: 'numeric' })
    .toUpperCase();
}

// The stats card's word figure: plain below 1,000, else thousands with one decimal and "K".
export function formatWordTotal(words: number): string {
  return words < 1000 ? String(words) : `${(words / 1000).toFixed(1)}K`;
}

// An entry's duration: "7s" below a minute, else "m:ss".
export function entryDuration(ms: number): string {
  const s = Math.floor((Number(ms) || 0) / 1000);
  if (s < 60) return `${Math.max(0, s)}s`;
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

export interface SummaryParts {
  narrative: string;
  bullets: string[];
}

const BULLET = /^[-*•]\s+/u;

// A day summary split into its narrative paragraph and its bullet lines (plain texts).
export function splitSummary(text: string): SummaryParts {
  const narrative: string[] = [];
  const bullets: string[] = [];
  for (const raw of String(text ?? '').split(/\r?\n/)) {
    const line = raw.trim();
    if (!line) continue;
    if (BULLET.test(line)) bullets.push(line.replace(BULLET, ''));
    else if (bullets.length === 0) narrative.push(line);
  }
  return { narrative: narrative.join(' '), bullets };
}

export interface TrendMark {
  text: string;
  cls: 'flat' | 'down' | 'up';
  title: string;
}

// The change of a filler's rate against the previous window; null when there is nothing to
// compare with.
export function fillerTrend(rate: number, previous: number | null): TrendMark | null {
  if (previous === null || !(previous > 0)) return null;
  const change = Math.round(((rate - previous) / previous) * 100);
  if (Math.abs(change) < 3) {
    return { text: '—', cls: 'flat', title: 'About the same as the previous 2,000 words' };
  }
  return {
    text: `${change < 0 ? '▼' : '▲'} ${Math.abs(change)}%`,
    cls: change < 0 ? 'down' : 'up',
    title: 'vs your previous 2,000 words',
  };
}

// A filler's rate per 1,000 words in a window; 0 for a window without words.
export function windowRate(window: FillerWindow, word: string): number {
  const words = Number(window.words) || 0;
  if (words <= 0) return 0;
  const hit = (window.counts ?? []).find((c) => c.word === word);
  return ((hit ? Number(hit.count) || 0 : 0) / words) * 1000;
}

export interface HomeFillerItem {
  word: string;
  rate: string;
  title: string;
  trend: TrendMark | null;
}

// The Home filler card's rows: the latest window's first six fillers with their trends.
export function homeFillerItems(windows: readonly FillerWindow[]): HomeFillerItem[] {
  const latest = windows[windows.length - 1];
  const previous = windows.length > 1 ? windows[windows.length - 2] : null;
  return (latest.counts ?? []).slice(0, 6).map((c) => {
    const rate = windowRate(latest, c.word);
    return {
      word: String(c.word),
      rate: formatRate(rate),
      title: `${c.count} in ${(Number(latest.words) || 0).toLocaleString()} words`,
      trend: fillerTrend(rate, previous ? windowRate(previous, c.word) : null),
    };
  });
}
