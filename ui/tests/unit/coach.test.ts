import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  fillerScale,
  niceStep,
  rankGrid,
  rateChange,
  spokenTotal,
  tableWords,
  tickLabel,
  vocabScale,
  fillerPoints,
  nearestIndex,
} from '../../src/views/coach/charts-model.js';
import {
  changeBadge,
  emphasizeAdvice,
  historyY,
  labelIndices,
  pointX,
  scoreColour,
  shortDate,
  shouldAutoAnalyze,
  type LanguageAnalysis,
} from '../../src/views/coach/model.js';
import {
  fillerRowMarkup,
  historyMarkup,
  vocabCardMarkup,
  weakPhrasesMarkup,
} from '../../src/views/coach/markup.js';
import type { Markup } from '../../src/frame/markup.js';
import { HOSTILE, shownText, tagsOf } from './hostile.js';

test('score colours at the thresholds', () => {
  const cases: [number, string][] = [[0, '#d04a3a'], [34, '#d04a3a'], [35, '#e58a2f'], [54, '#e58a2f'], [55, '#c9a227'], [74, '#c9a227'], [75, '#3a8c4a'], [100, '#3a8c4a']];
  for (const [score, colour] of cases) assert.equal(scoreColour(score), colour, `${score}`);
});

test('the automatic analysis rule: 2,500 words, or 200 on a later day than the shown analysis', () => {
  const now = new Date(2025, 2, 9, 15);
  const today = new Date(2025, 2, 9, 1).getTime() / 1000;
  const yesterday = new Date(2025, 2, 8, 23).getTime() / 1000;
  const cases: [number, number | null, boolean][] = [
    [2499, today, false],
    [2500, today, true],
    [2500, null, true],
    [200, yesterday, true],
    [199, yesterday, false],
    [200, null, false],
    [1000, today, false],
  ];
  for (const [words, shown, expected] of cases) assert.equal(shouldAutoAnalyze(words, shown, now), expected, `${words} ${shown}`);
});

test('the change badge', () => {
  const a = (score: number, at: number, count: number) => ({ score, generated_at_unix: at, transcript_count: count }) as LanguageAnalysis;
  assert.equal(changeBadge(null, a(50, 1, 3)), null);
  assert.equal(changeBadge(a(50, 1, 3), a(60, 1, 9)), null);
  assert.deepEqual(changeBadge(a(50, 1, 3), a(54, 2, 4)), { text: '+4 pts · 1 new transcript', cls: 'up' });
  assert.deepEqual(changeBadge(a(50, 1, 3), a(47, 2, 6)), { text: '-3 pts · 3 new transcripts', cls: 'down' });
  assert.deepEqual(changeBadge(a(50, 1, 3), a(50, 2, 3)), { text: 'no change', cls: 'flat' });
});

test('emphasizeAdvice', () => {
  const cases: [string, string][] = [
    ["Drop 'basically'. It adds nothing.", '<strong>Drop <em class="q">‘basically’</em>.</strong> It adds nothing.'],
    ['Say ‘would’ less. Try again.', '<strong>Say <em class="q">‘would’</em> less.</strong> Try again.'],
    ['Replace "kind of" with precise words', '<strong>Replace <em class="q">“kind of”</em> with precise words</strong>'],
    ['  Use <b>tags</b>?  ', '<strong>Use &lt;b&gt;tags&lt;/b&gt;?</strong>'],
    ['One.Two', '<strong>One.Two</strong>'],
    ["It's fine, isn't it", '<strong>It<em class="q">‘s fine, isn’</em>t it</strong>'],
  ];
  for (const [text, markup] of cases) assert.equal(emphasizeAdvice(text).text, markup, text);
});

test('score-history geometry and date labels', () => {
  assert.equal(pointX(0, 1, 36, 532), 36 + 266);
  assert.equal(pointX(2, 3, 36, 532), 568);
  assert.equal(historyY(100), 20);
  assert.equal(historyY(0), 100);
  assert.equal(historyY(75), 40);
  assert.deepEqual(labelIndices(8), [0, 1, 2, 3, 4, 5, 6, 7]);
  assert.deepEqual(labelIndices(9), [0, 2, 4, 6, 8]);
  assert.deepEqual(labelIndices(13), [0, 3, 6, 9, 12]);
  assert.equal(shortDate('2025-03-05'), 'Mar 5');
});

test('niceStep and the filler scale', () => {
  const cases: [number, string[]][] = [[0.8, ['0.0', '0.5', '1.0']], [1, ['0.0', '0.5', '1.0']], [2.3, ['0', '1', '2', '3']], [13.7, ['0', '5', '10', '15']]];
  for (const [largest, labels] of cases) {
    const s = fillerScale(largest);
    assert.deepEqual(s.ticks.map((v) => tickLabel(v, s.step)), labels, `${largest}`);
  }
  assert.equal(niceStep(0, 4) > 0, true);
  assert.equal(niceStep(100, 0), 100);
});

test('the vocabulary scale', () => {
  const a = vocabScale([412, 430]);
  assert.deepEqual([a.step, a.ticks], [10, [400, 410, 420, 430, 440]]);
  const b = vocabScale([300]);
  assert.deepEqual([b.step, b.ticks], [2, [296, 298, 300, 302, 304]]);
});

test('rateChange marks', () => {
  assert.deepEqual(rateChange(10, 9.8), { text: '→ steady', cls: 'flat' });
  assert.deepEqual(rateChange(10, 9), { text: '▼ 10%', cls: 'good' });
  assert.deepEqual(rateChange(10, 11), { text: '▲ 10%', cls: 'bad' });
  assert.equal(rateChange(0, 5), null);
  assert.deepEqual(rateChange(4, 4.1)?.text, '→ steady');
});

test('vocabulary notes, the rank grid, table words, the nearest point', () => {
  const totals: [number, string][] = [[999, '999'], [1499, '1k'], [1500, '2k'], [12_345, '12k']];
  for (const [n, text] of totals) assert.equal(spokenTotal(n), text);
  assert.deepEqual(rankGrid(1), [1]);
  assert.deepEqual(rankGrid(80), [1, 10, 100]);
  assert.deepEqual(rankGrid(500), [1, 10, 100]);
  const points = fillerPoints([
    { end_unix: 20, end_date: 'b', words: 2000, total: 3, rate: 1.5, counts: [{ word: 'so', count: 2 }, { word: 'um', count: 1 }] },
    { end_unix: 10, end_date: 'a', words: 2000, total: 3, rate: 1.5, counts: [{ word: 'um', count: 2 }, { word: 'like', count: 1 }] },
  ]);
  assert.deepEqual(points.map((p) => p.date), ['a', 'b']);
  assert.deepEqual(tableWords(points), ['um', 'so', 'like']);
  assert.equal(nearestIndex([0, 10, 20], 15), 1);
  assert.equal(nearestIndex([0, 10, 20], 16), 2);
});

test('a hostile text comes out of the analysis templates as text, the markup around it unchanged', () => {
  const cases: [string, (text: string) => Markup][] = [
    ['a weak phrase', (t) => weakPhrasesMarkup([{ phrase: t, better: t }])],
    ['a word to learn', (t) => vocabCardMarkup({ word: t, part_of_speech: t, definition: t, example: t, why: t })],
    ['a filler word', (t) => fillerRowMarkup({ word: t, count: 3, alternative: t }, 1000)],
    ['a history date', (t) => historyMarkup([{ score: 60, date_str: t, generated_at_unix: 1 }], 580)],
  ];
  for (const [name, template] of cases) {
    const markup = template(HOSTILE).text;
    assert.deepEqual(tagsOf(markup), tagsOf(template('plain').text), name);
    assert.ok(shownText(markup).includes(HOSTILE), `${name}: ${markup}`);
  }
});
