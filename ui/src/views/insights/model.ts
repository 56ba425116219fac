// The Insights view's rules that need no page: the achievement table and its statistics, the
// longest streak, the day-words map, the 14-day bars and the 12-week heat map. Pure: no DOM.
import { localDateKey } from '../../frame/format.js';
import { figuresOf, isSuccess, type DailyStat, type HistoryEntry, type HistoryTotals } from '../records.js';

export type StatKey = 'transcripts' | 'words' | 'totalSec' | 'longestStreak';

export interface Achievement {
  id: string;
  title: string;
  desc: string;
  icon: string;
  target: number;
  stat: StatKey;
}

function a(id: string, title: string, desc: string, icon: string, target: number, stat: StatKey): Achievement {
  return { id, title, desc, icon, target, stat };
}

export const ACHIEVEMENTS: readonly Achievement[] = Object.freeze([
  a('t1', 'First Words', '1 transcript', 'mic', 1, 'transcripts'),
  a('t10', 'Getting Started', '10 transcripts', 'sprout', 10, 'transcripts'),
  a('t100', 'Centurion', '100 transcripts', 'hundred', 100, 'transcripts'),
  a('t500', 'Devoted Voice', '500 transcripts', 'target', 500, 'transcripts'),
  a('t1000', 'Voice Master', '1,000 transcripts', 'trophy', 1_000, 'transcripts'),
  a('t2500', 'Voice Virtuoso', '2,500 transcripts', 'diamond', 2_500, 'transcripts'),
  a('t5000', 'Legend', '5,000 transcripts', 'crown', 5_000, 'transcripts'),
  a('t10000', 'Voice Deity', '10,000 transcripts', 'crown', 10_000, 'transcripts'),
  a('w1k', 'Wordsmith', '1,000 words', 'pen', 1_000, 'words'),
  a('w10k', 'Storyteller', '10,000 words', 'book', 10_000, 'words'),
  a('w50k', 'Novelist', '50,000 words', 'books', 50_000, 'words'),
  a('w100k', 'Encyclopedia', '100,000 words', 'globe', 100_000, 'words'),
  a('w250k', 'Lexicographer', '250,000 words', 'books', 250_000, 'words'),
  a('w500k', 'Half a Million', '500,000 words', 'globe', 500_000, 'words'),
  a('w1m', 'Millionaire', '1,000,000 words', 'crown', 1_000_000, 'words'),
  a('tm10', 'Quick Chat', '10 min total', 'stopwatch', 600, 'totalSec'),
  a('tm60', 'Conversationalist', '1 hour total', 'clock', 3_600, 'totalSec'),
  a('tm300', 'Marathon Speaker', '5 hours total', 'runner', 18_000, 'totalSec'),
  a('tm600', 'Ten-Hour Talker', '10 hours total', 'clock', 36_000, 'totalSec'),
  a('tm1440', 'Day-long Dialog', '24 hours total', 'moon', 86_400, 'totalSec'),
  a('tm3000', '50-Hour Orator', '50 hours total', 'stopwatch', 180_000, 'totalSec'),
  a('tm6000', 'Voice Titan', '100 hours total', 'diamond', 360_000, 'totalSec'),
  a('s3', 'On a Roll', '3-day streak', 'flame', 3, 'longestStreak'),
  a('s7', 'Week Warrior', '7-day streak', 'shield', 7, 'longestStreak'),
  a('s14', 'Fortnight Force', '14-day streak', 'flame', 14, 'longestStreak'),
  a('s30', 'Habitual', '30-day streak', 'calendar', 30, 'longestStreak'),
  a('s100', 'Centenarian', '100-day streak', 'diamond', 100, 'longestStreak'),
]);

export type AchievementStats = Record<StatKey, number>;

// The calendar day after a YYYY-MM-DD date, computed on the calendar (not by adding 24 hours).
export function nextDateKey(date: string): string {
  const [y, m, d] = date.split('-').map(Number);
  const next = new Date(Date.UTC(y, m - 1, d + 1));
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${next.getUTCFullYear()}-${pad(next.getUTCMonth() + 1)}-${pad(next.getUTCDate())}`;
}

// The longest run of consecutive local dates with a successful transcript.
export function longestStreak(list: readonly HistoryEntry[]): number {
  const dates = [...new Set(list.filter(isSuccess).map((e) => localDateKey(e.timestamp_unix_ms)))].sort();
  let best = 0;
  let run = 0;
  let previous: string | null = null;
  for (const date of dates) {
    run = previous !== null && nextDateKey(previous) === date ? run + 1 : 1;
    best = Math.max(best, run);
    previous = date;
  }
  return best;
}

export function achievementStats(list: readonly HistoryEntry[], totals: HistoryTotals | null): AchievementStats {
  const figures = figuresOf(list, totals);
  return {
    transcripts: figures.count,
    words: figures.words,
    totalSec: Math.floor(figures.durationMs / 1000),
    longestStreak: longestStreak(list),
  };
}

export function isReached(item: Achievement, stats: AchievementStats): boolean {
  return stats[item.stat] >= item.target;
}

export function progressRatio(item: Achievement, stats: AchievementStats): number {
  return Math.min(1, stats[item.stat] / item.target);
}

// The table ordered by progress, highest first; equal ratios keep the table order.
export function gridOrder(stats: AchievementStats): Achievement[] {
  return [...ACHIEVEMENTS].sort((x, y) => progressRatio(y, stats) - progressRatio(x, stats));
}

// The achievements reached and not in `seen`, in table order; they are added to `seen`.
export function takeNewlyReached(stats: AchievementStats, seen: Set<string>): Achievement[] {
  const fresh: Achievement[] = [];
  for (const item of ACHIEVEMENTS) {
    if (!isReached(item, stats) || seen.has(item.id)) continue;
    seen.add(item.id);
    fresh.push(item);
  }
  return fresh;
}

// Words per local date: all-time daily statistics when there are any, else the kept list.
export function dayWordsMap(list: readonly HistoryEntry[], stats: readonly DailyStat[]): Map<string, number> {
  const map = new Map<string, number>();
  if (stats.length > 0) {
    for (const row of stats) map.set(String(row.date), (map.get(String(row.date)) ?? 0) + (Number(row.words) || 0));
    return map;
  }
  for (const e of list) {
    if (!isSuccess(e)) continue;
    const key = localDateKey(e.timestamp_unix_ms);
    map.set(key, (map.get(key) ?? 0) + (Number(e.word_count) || 0));
  }
  return map;
}

// A local date `offset` calendar days from `day` (noon keeps clock changes out of the way).
export function shiftDays(day: Date, offset: number): Date {
  return new Date(day.getFullYear(), day.getMonth(), day.getDate() + offset, 12);
}

export interface DayBar {
  date: Date;
  words: number;
  height: number; // per cent of the bar area
}

// The last 14 local days, oldest first, with their bar heights.
export function dailyBars(words: Map<string, number>, today: Date): DayBar[] {
  const days = Array.from({ length: 14 }, (_, i) => shiftDays(today, i - 13));
  const values = days.map((d) => words.get(localDateKey(d)) ?? 0);
  const scale = Math.max(1, ...values);
  return days.map((date, i) => ({
    date,
    words: values[i],
    height: values[i] === 0 ? 0 : Math.max(4, Math.round((values[i] / scale) * 100)),
  }));
}

export function heatLevel(words: number): number {
  if (words <= 0) return 0;
  if (words <= 300) return 1;
  if (words <= 1000) return 2;
  if (words <= 2500) return 3;
  return 4;
}

// The 12 week columns of the heat map, oldest first, Sunday to Saturday.
export function heatWeeks(words: Map<string, number>, today: Date): { date: Date; words: number; level: number }[][] {
  const first = shiftDays(today, -(77 + today.getDay()));
  return Array.from({ length: 12 }, (_, w) =>
    Array.from({ length: 7 }, (_, k) => {
      const date = shiftDays(first, 7 * w + k);
      const key = localDateKey(date);
      const n = key > localDateKey(today) ? 0 : (words.get(key) ?? 0);
      return { date, words: n, level: heatLevel(n) };
    }),
  );
}
