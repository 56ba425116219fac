// The Insights view and the achievement announcements in a real page.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import type { Page } from 'playwright-core';
import { FakeNative, historyEntry, idOf, pagesForThisFile, recordedItem, type Handler } from './harness.js';

const openTestPage = pagesForThisFile();

// The harness clock: Sunday 9 March 2025, 11:00 in New York.
const NOW = Date.UTC(2025, 2, 9, 15, 0, 0);

function entries(n: number, words = 1, durationMs = 1000) {
  return Array.from({ length: n }, (_, i) =>
    historyEntry({
      id: idOf(`e${i}`),
      timestamp_unix_ms: NOW - i * 60_000,
      duration_ms: durationMs,
      word_count: words,
      text: `entry ${i}`,
    }),
  );
}

function insightsNative(list: unknown[], more: Record<string, Handler> = {}): FakeNative {
  return new FakeNative({
    cmd_history_list: () => list,
    cmd_history_totals: () => {
      throw 'no totals';
    },
    cmd_daily_stats: () => [],
    cmd_account_first_name: () => null,
    cmd_get_seen_achievements: () => [],
    cmd_save_seen_achievements: () => null,
    ...more,
  });
}

function toasts(page: Page): Promise<string[]> {
  return page.$$eval('#toastStack .toast-text', (els) => els.map((e) => e.textContent ?? ''));
}

async function enterInsights(page: Page): Promise<void> {
  await page.click('.nav-item[data-view="insights"]');
  await page.waitForFunction(() => document.querySelectorAll('#achievementsGrid .achievement').length === 27);
}

describe('achievement announcements', () => {
  test('an account with history and no seen file: everything reached is stored silently', async () => {
    const native = insightsNative(entries(120));
    const p = await openTestPage('/history.html', { native });
    await p.settled('cmd_save_seen_achievements');
    assert.deepEqual(native.callsOf('cmd_save_seen_achievements')[0].args, { ids: ['t1', 't10', 't100'] });
    await p.page.clock.runFor(2000);
    assert.deepEqual(await toasts(p.page), []);
    await enterInsights(p.page);
    assert.equal(await p.page.textContent('#achievementsProgress'), '3 / 27 unlocked');
    assert.deepEqual(
      await p.page.$$eval('#achievementsGrid .achievement-unlocked .achievement-title', (els) => els.map((e) => e.textContent)),
      ['First Words', 'Getting Started', 'Centurion'],
    );
    await p.page.clock.runFor(2000);
    assert.deepEqual(await toasts(p.page), []);
    await p.close();
  });

  test('three reached by one dictation: toasts 0, 600 and 1,200 ms later, in table order; saved whole', async () => {
    const list = entries(9, 110, 66_000);
    const native = insightsNative(list, { cmd_get_seen_achievements: () => ['t1'] });
    const p = await openTestPage('/history.html', { native });
    await p.settled('cmd_get_seen_achievements');
    await p.page.clock.pauseAt(NOW + 10_000);
    list.unshift({ ...entries(1, 110, 66_000)[0], id: idOf('new') });
    await p.emit('history-changed', null);
    await p.settled('cmd_save_seen_achievements');
    assert.deepEqual(native.callsOf('cmd_save_seen_achievements').at(-1)?.args, { ids: ['t1', 't10', 'w1k', 'tm10'] });
    await p.page.clock.runFor(1);
    assert.deepEqual(await toasts(p.page), ['Achievement unlocked: Getting Started']);
    await p.page.clock.runFor(598);
    assert.equal((await toasts(p.page)).length, 1);
    await p.page.clock.runFor(1);
    assert.equal((await toasts(p.page)).length, 2);
    await p.page.clock.runFor(600);
    assert.deepEqual(await toasts(p.page), [
      'Achievement unlocked: Getting Started',
      'Achievement unlocked: Wordsmith',
      'Achievement unlocked: Quick Chat',
    ]);
    await p.emit('history-changed', null);
    await p.settled('cmd_history_list', 2);
    await p.page.clock.runFor(2000);
    assert.equal(native.callsOf('cmd_save_seen_achievements').length, 1);
    await p.close();
  });

  test('a failed read of the seen set marks what is reached silently; a later unlock is announced', async () => {
    const list = entries(9, 110, 66_000);
    const native = insightsNative(list, {
      cmd_get_seen_achievements: () => {
        throw 'unreadable';
      },
    });
    const p = await openTestPage('/history.html', { native });
    await p.settled('cmd_get_seen_achievements');
    await p.page.clock.pauseAt(NOW + 10_000);
    await enterInsights(p.page);
    await p.page.clock.runFor(2000);
    assert.deepEqual(await toasts(p.page), []);
    assert.equal(await p.page.locator('.achievement-celebrate').count(), 0);
    assert.equal(native.callsOf('cmd_save_seen_achievements').length, 0);
    list.unshift({ ...entries(1, 110, 66_000)[0], id: idOf('new') });
    await p.emit('history-changed', null);
    await p.settled('cmd_save_seen_achievements');
    assert.deepEqual(native.callsOf('cmd_save_seen_achievements')[0].args, { ids: ['t1', 't10', 'w1k', 'tm10'] });
    await p.page.clock.runFor(1);
    assert.deepEqual(await toasts(p.page), ['Achievement unlocked: Getting Started']);
    await p.page.clock.runFor(1200);
    assert.equal((await toasts(p.page)).length, 3);
    await p.close();
  });

  test('Insights entered while the seen set is still loading waits for it and celebrates nothing', async () => {
    const native = insightsNative(entries(12, 110, 66_000));
    const held = native.hold('cmd_get_seen_achievements');
    const p = await openTestPage('/history.html', { native });
    await held.called;
    await p.page.clock.pauseAt(NOW + 10_000);
    await p.page.click('.nav-item[data-view="insights"]');
    await p.settled('cmd_daily_stats');
    held.answer([]);
    await enterInsights(p.page);
    await p.settled('cmd_save_seen_achievements');
    await p.page.clock.runFor(3000);
    assert.deepEqual(await toasts(p.page), []);
    assert.equal(await p.page.locator('.achievement-celebrate').count(), 0);
    assert.deepEqual(native.callsOf('cmd_save_seen_achievements').map((c) => c.args), [
      { ids: ['t1', 't10', 'w1k', 'tm10'] },
    ]);
    await p.close();
  });

  test('after a failed history read on Home, entering Insights marks what is reached silently', async () => {
    const list = entries(12, 110, 66_000);
    let failing = true;
    const native = insightsNative(list, {
      cmd_history_list: () => {
        if (failing) throw 'history busy';
        return list;
      },
    });
    const p = await openTestPage('/history.html', { native });
    await p.settled('cmd_history_list');
    await p.page.clock.pauseAt(NOW + 10_000);
    failing = false;
    await enterInsights(p.page);
    await p.settled('cmd_save_seen_achievements');
    await p.page.clock.runFor(3000);
    assert.deepEqual(await toasts(p.page), []);
    assert.equal(await p.page.locator('.achievement-celebrate').count(), 0);
    assert.equal(await p.page.textContent('#achievementsProgress'), '4 / 27 unlocked');
    await p.close();
  });

  test('the grid celebrates what no refresh announced yet', async () => {
    const list = entries(1);
    const native = insightsNative(list, { cmd_get_seen_achievements: () => ['x'] });
    const held = native.hold('cmd_history_totals');
    const p = await openTestPage('/history.html', { native });
    await held.called;
    native.on('cmd_history_totals', () => {
      throw 'no totals';
    });
    await p.page.clock.pauseAt(NOW + 10_000);
    await enterInsights(p.page);
    await p.page.clock.runFor(1);
    await p.page.waitForSelector('.achievement-celebrate');
    assert.equal(await p.page.locator('.achievement-celebrate .sparkle').count(), 12);
    assert.deepEqual(await toasts(p.page), ['Achievement unlocked: First Words']);
    held.fail('no totals');
    await p.settled('cmd_history_totals');
    await p.page.clock.runFor(1500);
    assert.deepEqual(await toasts(p.page), ['Achievement unlocked: First Words']);
    await p.close();
  });
});

describe('Insights view', () => {
  test('cards, bars, heat map and locked achievements from the answers', async () => {
    const list = entries(2, 600, 60_000);
    const native = insightsNative(list, {
      cmd_history_totals: () => ({ count: 1234, words: 12345, duration_ms: 3_723_000 }),
      cmd_daily_stats: () => [
        recordedItem('cmd_daily_stats', { date: '2025-03-09', count: 2, words: 1 }),
        recordedItem('cmd_daily_stats', { date: '2025-03-08', count: 1, words: 1000 }),
        recordedItem('cmd_daily_stats', { date: '2025-03-01', count: 1, words: 2501 }),
      ],
      cmd_get_seen_achievements: () => ['t1'],
    });
    const p = await openTestPage('/history.html', { native });
    await p.settled('cmd_get_seen_achievements');
    await enterInsights(p.page);
    const cards = await p.page.$$eval('.insight-card', (els) => els.map((e) => e.textContent));
    assert.deepEqual(cards, [
      'Words per minute199based on your transcripts',
      'Total words dictated12,345across 1,234 transcripts',
      'Talk time1:02:03total recorded',
      'Transcripts1,234total recordings',
    ]);
    assert.equal(await p.page.textContent('#iBarsHint'), '3,502 words in 14 days');
    const bars = await p.page.$$eval('.daily-bar-col', (els) =>
      els.map((e) => [e.getAttribute('title'), (e.querySelector('.daily-bar') as HTMLElement).style.height, e.querySelector('.daily-bar')!.className]),
    );
    assert.equal(bars.length, 14);
    assert.deepEqual(bars[13], ['Mar 9: 1 word', '4%', 'daily-bar']);
    assert.deepEqual(bars[12], ['Mar 8: 1,000 words', '40%', 'daily-bar']);
    assert.deepEqual(bars[0], ['Feb 24: 0 words', '0%', 'daily-bar empty']);
    assert.equal(await p.page.textContent('.daily-bar-col:last-child .daily-bar-label'), 'Su9');
    const cells = await p.page.$$eval('.heatmap-week', (weeks) =>
      weeks.map((w) => Array.from(w.children).map((c) => `${c.className.replace('heatmap-cell ', '')} ${c.getAttribute('title')}`)),
    );
    assert.equal(cells.length, 12);
    assert.equal(cells[0][0], 'l0 Dec 22: 0 words');
    assert.deepEqual(cells[9].slice(6), ['l4 Mar 1: 2501 words']);
    assert.deepEqual(cells[11][0], 'l1 Mar 9: 1 words');
    assert.equal(await p.page.textContent('#achievementsProgress'), '9 / 27 unlocked');
    const locked = await p.page.$eval('.achievement-locked[data-id="tm300"] .achievement-progress', (e) => e.textContent);
    assert.equal(locked, '3,723 / 18,000');
    await p.close();
  });

  test('no transcripts: every figure 0, no visible bars, all cells level 0, 0 / 27', async () => {
    const p = await openTestPage('/history.html', { native: insightsNative([]) });
    await p.settled('cmd_get_seen_achievements');
    await enterInsights(p.page);
    assert.deepEqual(
      await p.page.$$eval('.insight-value', (els) => els.map((e) => e.textContent)),
      ['0', '0', '0:00', '0'],
    );
    assert.equal(await p.page.textContent('#iBarsHint'), '0 words in 14 days');
    assert.equal(await p.page.locator('.daily-bar.empty').count(), 14);
    assert.equal(await p.page.locator('.heatmap-cell.l0').count(), 84);
    assert.equal(await p.page.textContent('#achievementsProgress'), '0 / 27 unlocked');
    assert.equal(await p.page.textContent('[data-id="t1"] .achievement-progress'), '0 / 1');
    await p.close();
  });

  test('a failed history list changes nothing on the view', async () => {
    const native = insightsNative([]);
    const p = await openTestPage('/history.html', { native });
    await p.settled('cmd_get_seen_achievements');
    native.on('cmd_history_list', () => {
      throw 'broken';
    });
    await p.page.click('.nav-item[data-view="insights"]');
    await p.settled('cmd_daily_stats', 2);
    assert.equal(await p.page.locator('.achievement').count(), 0);
    assert.equal(await p.page.textContent('#iTotalSessions'), 'across 0 transcripts');
    await p.close();
  });
});
