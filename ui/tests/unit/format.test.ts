// The shared formatters of the main window, as tables of cases.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  escapeHtml,
  feedbackLongEnough,
  formatRate,
  formatTalkTime,
  localDateKey,
} from '../../src/frame/format.js';

test('formatTalkTime gives m:ss below an hour and h:mm:ss from an hour up', () => {
  const cases: [number, string][] = [
    [0, '0:00'],
    [999, '0:00'],
    [59_999, '0:59'],
    [60_000, '1:00'],
    [600_000, '10:00'],
    [3_599_999, '59:59'],
    [3_600_000, '1:00:00'],
    [3_723_000, '1:02:03'],
    [36_000_000, '10:00:00'],
  ];
  for (const [ms, text] of cases) assert.equal(formatTalkTime(ms), text, String(ms));
});

test('formatRate keeps one decimal below 10 and none from 10 up', () => {
  const cases: [number, string][] = [
    [0, '0.0'],
    [3, '3.0'],
    [9.94, '9.9'],
    [9.25, '9.3'],
    [10, '10'],
    [10.4, '10'],
    [10.5, '11'],
    [123.45, '123'],
  ];
  for (const [value, text] of cases) assert.equal(formatRate(value), text, String(value));
});

test('escapeHtml escapes the five markup characters, the ampersand first', () => {
  const cases: [string, string][] = [
    ['plain', 'plain'],
    ['a & b', 'a &amp; b'],
    ['<script>alert("x")</script>', '&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;'],
    ["it's", 'it&#39;s'],
    ['&amp;', '&amp;amp;'],
    ['<img src=x onerror=alert(1)>', '&lt;img src=x onerror=alert(1)&gt;'],
  ];
  for (const [text, safe] of cases) assert.equal(escapeHtml(text), safe);
  assert.equal(escapeHtml(null), '');
  assert.equal(escapeHtml(42), '42');
});

test('localDateKey gives the local calendar date, also across a daylight-saving change', () => {
  // The runner sets TZ=America/New_York: the clocks went forward on 2025-03-09 at 02:00.
  const cases: [number | Date, string][] = [
    [new Date(2025, 0, 5, 0, 0, 0), '2025-01-05'],
    [new Date(2025, 11, 31, 23, 59, 59), '2025-12-31'],
    [Date.UTC(2025, 2, 9, 4, 59, 59), '2025-03-08'], // 23:59:59 EST
    [Date.UTC(2025, 2, 9, 5, 0, 0), '2025-03-09'], // 00:00 EST
    [Date.UTC(2025, 2, 10, 3, 59, 59), '2025-03-09'], // 23:59:59 EDT
    [Date.UTC(2025, 2, 10, 4, 0, 0), '2025-03-10'], // 00:00 EDT
  ];
  for (const [time, key] of cases) assert.equal(localDateKey(time), key, String(time));
});

test('feedback needs five characters, counted as code points', () => {
  const cases: [string, boolean][] = [
    ['', false],
    ['abcd', false],
    ['abcde', true],
    ['😀😀😀😀', false], // eight UTF-16 units, four characters
    ['😀😀😀😀😀', true],
    ['𝒜bc', false],
    ['ñandú', true],
  ];
  for (const [written, ok] of cases) assert.equal(feedbackLongEnough(written), ok, written);
});
