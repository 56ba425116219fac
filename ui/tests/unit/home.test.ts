import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  dayLabel,
  entryDuration,
  fillerTrend,
  firstActiveDay,
  formatWordTotal,
  greetingKey,
  homeFillerItems,
  isTeaching,
  listSignature,
  selectPage,
  showMoreText,
  splitSummary,
  timeGreeting,
} from '../../src/views/home/model.js';
import { dayHeaderMarkup, emptyStateMarkup, entryMarkup } from '../../src/views/home/markup.js';
import type { Markup } from '../../src/frame/markup.js';
import { HOSTILE, shownText, tagsOf } from './hostile.js';
import { cutText, figuresOf, wordsPerMinute, type HistoryEntry } from '../../src/views/records.js';

function entry(id: number, over: Partial<HistoryEntry> = {}): HistoryEntry {
  return { id, timestamp_unix_ms: 1_000, duration_ms: 7_000, word_count: 3, text: 'one two three', error: null, ...over };
}

test('timeGreeting by the local hour', () => {
  const cases: [number, string][] = [
    [0, 'Working late'],
    [4, 'Working late'],
    [5, 'Good morning'],
    [11, 'Good morning'],
    [12, 'Good afternoon'],
    [16, 'Good afternoon'],
    [17, 'Good evening'],
    [21, 'Good evening'],
    [22, 'Welcome back'],
    [23, 'Welcome back'],
  ];
  for (const [hour, text] of cases) assert.equal(timeGreeting(hour), text, `hour ${hour}`);
});

test('teaching mode: no dictations, or under seven whole days since the first day', () => {
  const now = new Date(2025, 2, 9, 15, 0);
  const cases: [boolean, string | null | undefined, boolean][] = [
    [false, undefined, true],
    [false, '2020-01-01', true],
    [true, undefined, false], // not loaded yet
    [true, null, false],
    [true, '2025-03-09', true],
    [true, '2025-03-03', true], // 6 days and 15 hours
    [true, '2025-03-02', false], // 7 whole days (across the clock change of March 9)
    [true, '2025-02-01', false],
  ];
  for (const [has, first, teaching] of cases) {
    assert.equal(isTeaching(has, first, now), teaching, `${has} ${first}`);
  }
});

test('the first active day is the earliest date with dictations', () => {
  assert.equal(firstActiveDay([]), null);
  assert.equal(
    firstActiveDay([
      { date: '2025-03-05', count: 2 },
      { date: '2025-02-28', count: 0 },
      { date: '2025-03-01', count: 1 },
    ]),
    '2025-03-01',
  );
});

test('greetingKey', () => {
  const g = { hasDictations: true, firstName: null, pushToTalk: 'Ctrl+Win', handsFree: 'Ctrl+Win+Space' };
  assert.equal(greetingKey(false, g), 'greet');
  assert.equal(greetingKey(true, g), 'teach|true||Ctrl+Win|Ctrl+Win+Space');
  assert.equal(greetingKey(true, { ...g, firstName: 'Ada' }), 'teach|true|Ada|Ctrl+Win|Ctrl+Win+Space');
});

test('list signature: six values per entry and the remaining count', () => {
  const ok = entry(1, { timestamp_unix_ms: 5, word_count: 2, duration_ms: 900, text: 'hi there' });
  const bad = entry(2, { timestamp_unix_ms: 4, word_count: 0, duration_ms: 0, text: '', error: 'boom' });
  assert.equal(listSignature({ entries: [ok, bad], remaining: 0 }), '1:5:t:2:900:8|2:4:e:0:0:4|more:0');
  assert.equal(listSignature({ entries: [ok], remaining: 3 }), '1:5:t:2:900:8|more:3');
  assert.equal(listSignature({ entries: [], remaining: 0 }), '|more:0');
});

test('Show more arithmetic', () => {
  const list = (n: number) => Array.from({ length: n }, (_, i) => entry(i));
  const cases: [number, number, number, number, string | null][] = [
    [21, 20, 20, 1, 'Show 1 more'],
    [45, 20, 20, 25, 'Show 20 more (25 remaining)'],
    [45, 40, 40, 5, 'Show 5 more'],
    [20, 20, 20, 0, null],
    [3, 20, 3, 0, null],
  ];
  for (const [n, limit, shown, remaining, text] of cases) {
    const page = selectPage(list(n), limit);
    assert.equal(page.entries.length, shown);
    assert.equal(page.remaining, remaining);
    if (text) assert.equal(showMoreText(remaining), text);
  }
});

test('day labels: today, yesterday, else the long weekday and short month upper-cased', () => {
  const now = new Date(2025, 2, 10, 9, 0); // Monday, 10 March 2025
  const cases: [Date, string][] = [
    [new Date(2025, 2, 10, 0, 1), 'TODAY'],
    [new Date(2025, 2, 9, 23, 59), 'YESTERDAY'],
    [new Date(2025, 2, 9, 0, 30), 'YESTERDAY'], // the day of the clock change
    [new Date(2025, 2, 7, 12, 0), 'FRIDAY, MAR 7'],
    [new Date(2024, 11, 14, 12, 0), 'SATURDAY, DEC 14'],
  ];
  for (const [when, label] of cases) assert.equal(dayLabel(when.getTime(), now), label);
});

test('stat formats: words, words per minute, entry durations, cut texts', () => {
  const words: [number, string][] = [[0, '0'], [999, '999'], [1000, '1.0K'], [1234, '1.2K'], [12345, '12.3K']];
  for (const [n, text] of words) assert.equal(formatWordTotal(n), text);
  assert.equal(wordsPerMinute(300, 120_000), 150);
  assert.equal(wordsPerMinute(5, 0), 0);
  const durations: [number, string][] = [[0, '0s'], [7_000, '7s'], [59_900, '59s'], [61_000, '1:01'], [600_000, '10:00']];
  for (const [ms, text] of durations) assert.equal(entryDuration(ms), text);
  assert.equal(cutText('x'.repeat(80), 80), 'x'.repeat(80));
  assert.equal(cutText('x'.repeat(81), 80), `${'x'.repeat(80)}…`);
});

test('figures fall back to the successful transcripts of the list', () => {
  const list = [entry(1, { word_count: 10, duration_ms: 60_000 }), entry(2, { error: 'x', word_count: 5 })];
  assert.deepEqual(figuresOf(list, null), { count: 1, words: 10, durationMs: 60_000 });
  assert.deepEqual(figuresOf(list, { count: 9, words: 900, duration_ms: 1 }), { count: 9, words: 900, durationMs: 1 });
});

test('the summary splitter', () => {
  const cases: [string, string, string[]][] = [
    ['A busy day.\n- Wrote the plan\n- Sent the invoice\nThanks for reading', 'A busy day.', ['Wrote the plan', 'Sent the invoice']],
    ['  First line\n\n  second line  \n', 'First line second line', []],
    ['* star\n• dot\n-nospace', '', ['star', 'dot']],
    ['', '', []],
  ];
  for (const [text, narrative, bullets] of cases) assert.deepEqual(splitSummary(text), { narrative, bullets });
});

test('filler trends against the previous window', () => {
  assert.equal(fillerTrend(4.2, null), null);
  assert.equal(fillerTrend(4.2, 0), null);
  assert.deepEqual(fillerTrend(4.2, 4.0), { text: '▲ 5%', cls: 'up', title: 'vs your previous 2,000 words' });
  assert.equal(fillerTrend(4.08, 4.0)?.text, '—');
  assert.equal(fillerTrend(3.0, 4.0)?.text, '▼ 25%');
  const windows = [
    { end_unix: 1, end_date: '2025-03-01', words: 2000, total: 8, rate: 4, counts: [{ word: 'um', count: 8 }] },
    { end_unix: 2, end_date: '2025-03-02', words: 2000, total: 12, rate: 6, counts: [{ word: 'um', count: 9 }, { word: 'like', count: 3 }] },
  ];
  const items = homeFillerItems(windows);
  assert.deepEqual(items.map((i) => [i.word, i.rate, i.title, i.trend?.text ?? null]), [
    ['um', '4.5', '9 in 2,000 words', '▲ 13%'],
    ['like', '1.5', '3 in 2,000 words', null],
  ]);
});

test('a hostile text comes out of the list templates as text, the markup around it unchanged', () => {
  const cases: [string, (text: string) => Markup][] = [
    ['a transcript', (t) => entryMarkup(entry(1, { text: t }), false)],
    ['a failed transcript', (t) => entryMarkup(entry(2, { text: '', error: t }), true)],
    ['a day label', (t) => dayHeaderMarkup(t, '2025-03-01')],
    ['the chords of the empty state', (t) => emptyStateMarkup(t, t)],
  ];
  for (const [name, template] of cases) {
    const markup = template(HOSTILE).text;
    assert.deepEqual(tagsOf(markup), tagsOf(template('plain').text), name);
    assert.ok(shownText(markup).includes(HOSTILE), `${name}: ${markup}`);
  }
});
