// The Coach view and its chart cards in a real page, and screenshots of the history views.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import type { Page } from 'playwright-core';
import {
  emptyVocabulary,
  FakeNative,
  fillerCount,
  historyEntry,
  idOf,
  pagesForThisFile,
  recordedItem,
  recordedWith,
  REPO,
  type Handler,
} from './harness.js';

const openTestPage = pagesForThisFile();

const NOW = Date.UTC(2025, 2, 9, 15, 0, 0);
const NOW_S = NOW / 1000;
const DAY_S = 86_400;
const EVIL = '<img src=x onerror="window.__pwned=1">';

function analysis(over: Record<string, unknown> = {}) {
  return {
    ...recordedWith('cmd_analyze_language'),
    score: 68,
    breakdown: { vocabulary: 72, grammar: 80, fluency: 61, fillers: 34, variety: 55 },
    summary: `You speak clearly but lean on fillers. ${EVIL}`,
    top_filler_words: [
      { word: 'um', count: 42, alternative: 'pause instead' },
      { word: EVIL, count: 7, alternative: EVIL },
    ],
    weak_phrases: [{ phrase: 'kind of', better: `decide ${EVIL}` }],
    actionable_advice: ["Cut 'basically' from your openers. It weakens every sentence.", `Vary your verbs ${EVIL}.`, 'Finish thoughts.'],
    encouragement: `Real progress this week. ${EVIL}`,
    transcript_count: 24,
    generated_at_unix: NOW_S - 3600,
    vocabulary_suggestions: [
      { word: 'meticulous', part_of_speech: 'adjective', definition: 'very careful', example: 'a meticulous plan', why: 'you say "careful" a lot' },
      { word: EVIL, part_of_speech: EVIL, definition: EVIL, example: EVIL, why: EVIL },
    ],
    corpus_word_count: 6000,
    ...over,
  };
}

function fillerWindows() {
  return Array.from({ length: 10 }, (_, i) => ({
    ...recordedItem('cmd_filler_timeline'),
    end_unix: NOW_S - (9 - i) * 3 * DAY_S,
    end_date: new Date((NOW_S - (9 - i) * 3 * DAY_S) * 1000).toISOString().slice(0, 10),
    words: 2000 + i * 10,
    total: 20 - i,
    rate: (20 - i) / 2,
    counts: [
      fillerCount('um', 12 - i),
      fillerCount(i % 2 ? 'like' : EVIL, 8 - Math.floor(i / 2)),
    ],
  }));
}

function vocabProfile() {
  const window = recordedWith('cmd_vocabulary').windows[0];
  return {
    ...recordedWith('cmd_vocabulary'),
    total_words: 12_400,
    distinct_words: 1830,
    used_once: 720,
    coverage_50: 42,
    coverage_90: 610,
    windows: Array.from({ length: 12 }, (_, i) => ({ ...window, end_date: `2025-02-${String(10 + i).padStart(2, '0')}`, distinct: 412 + (i % 5) * 4, fresh: 30 - i })),
    window_words: 1000,
    top_content: [{ word: 'project', count: 40 }, { word: EVIL, count: 12 }],
    top_overall: [{ word: 'the', count: 600 }],
    rare_content: ['zephyr', EVIL],
    curve: Array.from({ length: 150 }, (_, i) => ({ rank: i + 1, count: Math.max(1, Math.round(600 / (i + 1))) })),
  };
}

function coachNative(words: { total: number }, more: Record<string, Handler> = {}): FakeNative {
  return new FakeNative({
    cmd_history_list: () => [],
    cmd_history_totals: () => ({ count: 3, words: words.total, duration_ms: 60_000 }),
    cmd_daily_stats: () => [],
    cmd_account_first_name: () => null,
    cmd_get_seen_achievements: () => ['x'],
    cmd_save_seen_achievements: () => null,
    cmd_get_cached_language_analysis: () => null,
    cmd_get_coach_history: () => [],
    cmd_filler_timeline: () => [],
    cmd_vocabulary: () => emptyVocabulary(),
    ...more,
  });
}

function fullNative(): FakeNative {
  return coachNative({ total: 5000 }, {
    cmd_history_list: () => [
      historyEntry({ id: idOf('a'), timestamp_unix_ms: NOW - 3_600_000, duration_ms: 42_000, word_count: 96, text: 'Draft the invoice for the March project and send it to Dana before lunch.' }),
      historyEntry({ id: idOf('b'), timestamp_unix_ms: NOW - 7_200_000, duration_ms: 0, word_count: 0, text: '', error: 'transcription timed out' }),
      historyEntry({ id: idOf('c'), timestamp_unix_ms: NOW - 26 * 3_600_000, duration_ms: 75_000, word_count: 160, text: `Notes for the weekly review.\nShip the onboarding fixes. ${EVIL}` }),
    ],
    cmd_daily_stats: () => [
      recordedItem('cmd_daily_stats', { date: '2025-03-09', count: 2, words: 96 }),
      recordedItem('cmd_daily_stats', { date: '2025-03-08', count: 1, words: 160 }),
      recordedItem('cmd_daily_stats', { date: '2025-02-20', count: 4, words: 2600 }),
    ],
    cmd_get_cached_language_analysis: () => analysis(),
    cmd_get_coach_history: () => Array.from({ length: 9 }, (_, i) =>
        recordedItem('cmd_get_coach_history', { score: 50 + i * 2, date_str: `2025-03-0${i + 1}`, generated_at_unix: NOW_S - (8 - i) * DAY_S + 3600 }),
      ),
    cmd_filler_timeline: () => fillerWindows(),
    cmd_vocabulary: () => vocabProfile(),
  });
}

async function enterCoach(page: Page): Promise<void> {
  await page.click('.nav-item[data-view="coach"]');
  await page.waitForSelector('#coachContent:not([hidden])');
}

describe('Coach automatic analysis and badge', () => {
  test('baseline from the first total; badge from 1,000; analysis from 2,500; then baseline moves', async () => {
    const words = { total: 10_000 };
    const native = coachNative(words, { cmd_analyze_language: () => analysis({ generated_at_unix: NOW_S }) });
    const p = await openTestPage('/history.html', { native });
    await p.settled('cmd_history_totals');
    await p.page.waitForFunction(() => localStorage.getItem('quorbin_last_analysis_total_words') === '10000');
    const step = async (total: number) => {
      words.total = total;
      const n = native.callsOf('cmd_history_totals').length;
      await p.emit('history-changed', null);
      await p.settled('cmd_history_totals', n + 1);
      await p.page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
      return p.page.isHidden('#coachNavBadge');
    };
    assert.equal(await step(10_999), true);
    assert.equal(await step(11_000), false);
    assert.equal(await step(12_499), false);
    assert.equal(native.callsOf('cmd_analyze_language').length, 0);
    await step(12_500);
    await p.settled('cmd_analyze_language');
    await p.page.waitForFunction(() => localStorage.getItem('quorbin_last_analysis_total_words') === '12500');
    assert.equal(await p.page.isHidden('#coachNavBadge'), true);
    assert.equal(await p.page.isHidden('#coachContent'), true, 'an analysis run while hidden is not drawn');
    await step(9_000);
    assert.equal(native.callsOf('cmd_analyze_language').length, 1);
    await p.close();
  });

  test('a shown analysis from an earlier day: 200 new words start one; a failure shows in the status', async () => {
    const words = { total: 1000 };
    const native = coachNative(words, {
      cmd_get_cached_language_analysis: () => analysis({ generated_at_unix: NOW_S - 2 * DAY_S }),
      cmd_analyze_language: () => {
        throw 'x'.repeat(300);
      },
    });
    const p = await openTestPage('/history.html', { native });
    await enterCoach(p.page);
    words.total = 1199;
    await p.emit('history-changed', null);
    await p.settled('cmd_history_totals', 2);
    assert.equal(native.callsOf('cmd_analyze_language').length, 0);
    words.total = 1200;
    await p.emit('history-changed', null);
    await p.settled('cmd_analyze_language');
    await p.page.waitForSelector('#coachStatus.error');
    assert.equal(await p.page.textContent('#coachStatus'), `${'x'.repeat(240)}…`);
    await p.close();
  });
});

describe('Coach view', () => {
  test('the analysis, with every backend text as plain text', async () => {
    const p = await openTestPage('/history.html', { native: fullNative() });
    await enterCoach(p.page);
    assert.equal(await p.page.textContent('#coachScoreNum'), '68');
    assert.equal(await p.page.getAttribute('#coachScoreRing circle:last-child', 'stroke'), '#c9a227');
    assert.match((await p.page.textContent('#coachMeta')) ?? '', /^Based on 24 transcripts · /);
    assert.deepEqual(
      await p.page.$$eval('#coachBreakdown .coach-sub-head', (els) => els.map((e) => e.textContent)),
      ['Vocabulary72', 'Grammar80', 'Fluency61', 'Fillers34', 'Variety55'],
    );
    assert.equal(
      await p.page.innerHTML('#coachFocusText'),
      '<strong>Cut <em class="q">‘basically’</em> from your openers.</strong> It weakens every sentence.',
    );
    assert.deepEqual(await p.page.$$eval('.coach-num', (els) => els.map((e) => e.textContent)), ['2', '3']);
    assert.equal(await p.page.textContent('.coach-filler-rate'), '7.0');
    assert.equal(await p.page.getAttribute('.coach-filler-rate', 'title'), '42 in 6,000 words');
    assert.equal(await p.page.textContent('#coachVocabHint'), '2 words');
    await p.page.click('.coach-vocab-card[data-word="meticulous"] .coach-learn-btn');
    assert.equal(await p.page.textContent('#coachVocabHint'), '1/2 learned');
    assert.equal(await p.page.evaluate(() => localStorage.getItem('quorbin_vocab_learned')), '["meticulous"]');
    assert.equal(await p.page.evaluate(() => document.querySelectorAll('#coachContent img').length), 0);
    assert.equal(await p.page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned), undefined);
    assert.ok(((await p.page.textContent('#coachEncourage')) ?? '').includes('<img'));
    await p.close();
  });

  test('score history and filler ranges redraw from the stored data; toggles keep their own state', async () => {
    const native = fullNative();
    const p = await openTestPage('/history.html', { native });
    await enterCoach(p.page);
    await p.page.waitForSelector('#fillerHistoryCard:not([hidden]) svg');
    await p.page.waitForSelector('#vocabCard:not([hidden]) svg');
    assert.equal(await p.page.textContent('#coachHistoryHint'), '8 days');
    await p.page.click('#coachHistoryBtns [data-days="0"]');
    assert.equal(await p.page.textContent('#coachHistoryHint'), '9 days');
    assert.equal(await p.page.locator('#coachHistoryChart text.ch-label[y="126"]').count(), 5);
    assert.equal(await p.page.textContent('#fhNote'), '3 measurements across the last 7 days · ~2,080 words each, counted exactly and never overlapping.');
    const calls = native.calls.length;
    await p.page.click('#fillerTimeframeBtns [data-days="0"]');
    assert.match((await p.page.textContent('#fhNote')) ?? '', /^10 measurements across all time/);
    assert.equal(await p.page.textContent('#fhRate'), '5.5');
    assert.equal(await p.page.textContent('#fhDelta'), '▼ 45%');
    await p.page.click('#fhTableToggle');
    assert.equal(await p.page.getAttribute('#fhTableToggle', 'aria-pressed'), 'true');
    assert.equal(await p.page.locator('#fhTable tbody tr').count(), 10);
    await p.page.click('#vocabWordsToggle');
    assert.equal(await p.page.textContent('#vocabWordsToggle'), 'Content');
    await p.page.click('#coachHistoryBtns [data-days="30"]');
    assert.equal(await p.page.getAttribute('#fillerTimeframeBtns [data-days="0"]', 'class'), 'seg-btn active');
    assert.equal(await p.page.getAttribute('#fhTableToggle', 'aria-pressed'), 'true');
    assert.equal(await p.page.textContent('#vocabWordsToggle'), 'Content');
    assert.equal(native.calls.length, calls, 'no new call');
    await p.page.evaluate(() => document.getElementById('toastStack')?.replaceChildren());
    await p.page.locator('#fillerHistoryChart').scrollIntoViewIfNeeded();
    const box = await p.page.locator('#fillerHistoryChart svg').boundingBox();
    await p.page.mouse.move(box!.x + box!.width - 20, box!.y + 60);
    await p.page.waitForSelector('#fhTooltip:not([hidden])');
    assert.match((await p.page.textContent('#fhTooltip')) ?? '', /5\.5 per 1,000 words11 fillers in 2,090 words/);
    assert.equal(await p.page.textContent('#vocabDelta'), '↑ 4 vs previous 1,000 words');
    assert.equal(await p.page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned), undefined);
    await p.close();
  });

  test('failed chart commands hide their cards; no analysis shows the hint', async () => {
    const native = coachNative({ total: 0 }, {
      cmd_get_cached_language_analysis: () => analysis(),
      cmd_filler_timeline: () => {
        throw 'x';
      },
      cmd_vocabulary: () => {
        throw 'x';
      },
    });
    const p = await openTestPage('/history.html', { native });
    await enterCoach(p.page);
    await p.settled('cmd_vocabulary', 2);
    assert.equal(await p.page.isHidden('#fillerHistoryCard'), true);
    assert.equal(await p.page.isHidden('#vocabCard'), true);
    await p.close();
    const q = await openTestPage('/history.html', { native: coachNative({ total: 0 }) });
    await q.page.click('.nav-item[data-view="coach"]');
    await q.settled('cmd_get_coach_history', 2);
    assert.equal(await q.page.isVisible('#coachEmpty'), true);
    await q.close();
  });
});

describe('screenshots', () => {
  test('Home, Insights and Coach with fixtures, light and dark', async () => {
    const dir = process.env.DICTORA_SCREENSHOTS ?? join(REPO, 'build', 'screenshots');
    mkdirSync(dir, { recursive: true });
    for (const scheme of ['light', 'dark'] as const) {
      const p = await openTestPage('/history.html', { native: fullNative(), colorScheme: scheme, viewport: { width: 1240, height: 900 } });
      await p.settled('cmd_filler_timeline');
      await p.page.waitForSelector('.home-filler-item');
      await p.page.screenshot({ path: join(dir, `home-${scheme}.png`) });
      await p.page.click('.nav-item[data-view="insights"]');
      await p.page.waitForSelector('#achievementsGrid .achievement');
      await p.page.screenshot({ path: join(dir, `insights-${scheme}.png`), fullPage: true });
      await enterCoach(p.page);
      await p.page.waitForSelector('#vocabCard:not([hidden]) svg');
      await p.page.evaluate(() => ((document.querySelector('main.main') as HTMLElement).style.overflow = 'visible'));
      await p.page.setViewportSize({ width: 1240, height: 2600 });
      await p.page.screenshot({ path: join(dir, `coach-${scheme}.png`) });
      await p.close();
    }
  });
});
