import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  ACHIEVEMENTS,
  achievementStats,
  dailyBars,
  dayWordsMap,
  gridOrder,
  heatLevel,
  heatWeeks,
  longestStreak,
  nextDateKey,
  progressRatio,
  takeNewlyReached,
} from '../../src/views/insights/model.js';
import type { HistoryEntry } from '../../src/views/records.js';

function at(y: number, m: number, d: number, h = 12, over: Partial<HistoryEntry> = {}): HistoryEntry {
  return { id: y * 1_000_000 + m * 10_000 + d * 100 + h, timestamp_unix_ms: new Date(y, m - 1, d, h).getTime(), duration_ms: 1000, word_count: 1, text: 'x', error: null, ...over };
}

test('the table: 27 achievements with unique ids, time targets in seconds', () => {
  assert.equal(ACHIEVEMENTS.length, 27);
  assert.equal(new Set(ACHIEVEMENTS.map((a) => a.id)).size, 27);
  const tm300 = ACHIEVEMENTS.find((a) => a.id === 'tm300');
  assert.deepEqual([tm300?.title, tm300?.target, tm300?.stat], ['Marathon Speaker', 18_000, 'totalSec']);
});

test('longest streak: calendar days, a night with a clock change included, failures ignored', () => {
  const cases: [HistoryEntry[], number][] = [
    [[], 0],
    [[at(2025, 3, 5)], 1],
    [[at(2025, 3, 1), at(2025, 3, 2), at(2025, 3, 3), at(2025, 3, 5)], 3],
    // New York springs forward in the night of 8 to 9 March and falls back 2 to 3 November.
    [[at(2025, 3, 8, 23), at(2025, 3, 9, 0), at(2025, 3, 10, 1)], 3],
    [[at(2025, 11, 2, 23), at(2025, 11, 3, 0)], 2],
    [[at(2025, 3, 1), at(2025, 3, 2, 12, { error: 'x' }), at(2025, 3, 3)], 1],
    [[at(2024, 12, 31), at(2025, 1, 1), at(2024, 2, 28), at(2024, 2, 29), at(2024, 3, 1)], 3],
  ];
  for (const [list, streak] of cases) assert.equal(longestStreak(list), streak);
  assert.equal(nextDateKey('2024-02-28'), '2024-02-29');
  assert.equal(nextDateKey('2025-12-31'), '2026-01-01');
});

test('statistics from the totals, else from the successful transcripts of the list', () => {
  const list = [at(2025, 3, 1, 12, { duration_ms: 1999, word_count: 7 }), at(2025, 3, 2, 12, { error: 'x', word_count: 5 })];
  assert.deepEqual(achievementStats(list, null), { transcripts: 1, words: 7, totalSec: 1, longestStreak: 1 });
  assert.deepEqual(achievementStats(list, { count: 120, words: 9000, duration_ms: 1_234_999 }), {
    transcripts: 120,
    words: 9000,
    totalSec: 1234,
    longestStreak: 1,
  });
});

test('newly reached achievements in table order; the grid orders by progress, stable', () => {
  const stats = { transcripts: 10, words: 1000, totalSec: 1234, longestStreak: 3 };
  const seen = new Set(['t1']);
  assert.deepEqual(takeNewlyReached(stats, seen).map((a) => a.id), ['t10', 'w1k', 'tm10', 's3']);
  assert.deepEqual(takeNewlyReached(stats, seen), []);
  const order = gridOrder(stats).map((a) => a.id);
  assert.deepEqual(order.slice(0, 5), ['t1', 't10', 'w1k', 'tm10', 's3']);
  const tm60 = ACHIEVEMENTS.find((a) => a.id === 'tm60')!;
  assert.equal(Math.round(progressRatio(tm60, stats) * 1000) / 10, 34.3);
});

test('heat levels', () => {
  const cases: [number, number][] = [[0, 0], [1, 1], [300, 1], [301, 2], [1000, 2], [1001, 3], [2500, 3], [2501, 4]];
  for (const [words, level] of cases) assert.equal(heatLevel(words), level, `${words}`);
});

test('14-day bars: scale of the largest day, 4 % minimum, 0 for a day without words', () => {
  const today = new Date(2025, 2, 12, 9);
  const words = new Map([['2025-03-12', 1000], ['2025-03-11', 10], ['2025-02-27', 500], ['2025-02-26', 9]]);
  const bars = dailyBars(words, today);
  assert.equal(bars.length, 14);
  assert.equal(bars[0].date.getDate(), 27);
  assert.deepEqual(bars.slice(-2).map((b) => [b.words, b.height]), [[10, 4], [1000, 100]]);
  assert.deepEqual([bars[0].words, bars[0].height, bars[1].height], [500, 50, 0]);
  const one = dailyBars(new Map([['2025-03-12', 1]]), today);
  assert.equal(one[13].height, 100);
});

test('heat map: 12 weeks from the Sunday eleven weeks before this one; days after today are 0', () => {
  const wednesday = new Date(2025, 2, 12, 9);
  const words = new Map([['2025-03-12', 301], ['2025-03-13', 5000], ['2024-12-22', 2501]]);
  const weeks = heatWeeks(words, wednesday);
  assert.equal(weeks.length, 12);
  assert.equal(weeks[0][0].date.toDateString(), 'Sun Dec 22 2024');
  assert.equal(weeks[0][0].level, 4);
  const last = weeks[11];
  assert.equal(last[0].date.toDateString(), 'Sun Mar 09 2025');
  assert.deepEqual(last.map((c) => c.level), [0, 0, 0, 2, 0, 0, 0]);
});

test('the day-words map: daily statistics when present, else the kept list by local date', () => {
  const list = [at(2025, 3, 1, 1), at(2025, 3, 1, 23, { word_count: 4 }), at(2025, 3, 2, 12, { error: 'x' })];
  assert.deepEqual([...dayWordsMap(list, [])], [['2025-03-01', 5]]);
  assert.deepEqual([...dayWordsMap(list, [{ date: '2020-01-01', count: 1, words: 9 }])], [['2020-01-01', 9]]);
});
