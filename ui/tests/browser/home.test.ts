// The Home view in a real page: the refresh pipeline, the list, its buttons, the summaries, the
// greeting, the first-dictation card and the filler card, against a scripted native side.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import type { Page } from 'playwright-core';
import {
  FakeNative,
  historyEntry,
  idOf,
  pagesForThisFile,
  fillerCount,
  recorded,
  recordedItem,
  type Handler,
  type HistoryEntry,
  type OpenedPage,
  type PageOptions,
} from './harness.js';

const openTestPage = pagesForThisFile();

// The harness clock: 9 March 2025, 11:00 in New York.
const NOW = Date.UTC(2025, 2, 9, 15, 0, 0);
const HOUR = 3_600_000;

type Entry = HistoryEntry;

// An entry named `name` (its id is idOf(name)), `ago` ms before the clock.
function entry(name: string, ago: number, over: Partial<Entry> = {}): Entry {
  return historyEntry({ id: idOf(name), timestamp_unix_ms: NOW - ago, duration_ms: 7_000, word_count: 2, text: `text ${name}`, ...over });
}

function homeNative(entries: Entry[], more: Record<string, Handler> = {}): FakeNative {
  return new FakeNative({
    cmd_history_list: () => entries,
    cmd_history_totals: () => ({
      count: entries.filter((e) => !e.error).length,
      words: entries.reduce((s, e) => s + (e.error ? 0 : e.word_count), 0),
      duration_ms: entries.reduce((s, e) => s + (e.error ? 0 : e.duration_ms), 0),
    }),
    cmd_daily_stats: () => [{ ...recorded('cmd_daily_stats')[0], date: '2024-01-01', count: 1, words: 2 }],
    cmd_account_first_name: () => null,
    cmd_get_seen_achievements: () => ['t1'],
    cmd_save_seen_achievements: () => null,
    ...more,
  });
}

async function home(native: FakeNative, options: PageOptions = {}): Promise<OpenedPage> {
  const p = await openTestPage('/history.html', { native, ...options });
  await p.settled('cmd_history_totals');
  return p;
}

function listTexts(page: Page): Promise<string[]> {
  return page.$$eval('#list .day-label, #list .entry-text, #list .show-more-btn, #list .empty-title', (els) =>
    els.map((e) => e.textContent ?? ''),
  );
}

function toasts(page: Page): Promise<string[]> {
  return page.$$eval('#toastStack .toast-text', (els) => els.map((e) => e.textContent ?? ''));
}

describe('Home list', () => {
  test('groups by local day with headers, Summarize buttons and hidden summary boxes', async () => {
    const native = homeNative([entry('a', HOUR), entry('b', 24 * HOUR), entry('c', 72 * HOUR)]);
    const p = await home(native);
    await p.page.waitForSelector('#list .entry');
    assert.deepEqual(await listTexts(p.page), ['TODAY', 'text a', 'YESTERDAY', 'text b', 'THURSDAY, MAR 6', 'text c']);
    const headers = await p.page.$$eval('#list .summarize-btn', (els) =>
      els.map((e) => [(e as HTMLElement).dataset.date, document.getElementById(`summary-${(e as HTMLElement).dataset.date}`)?.hidden]),
    );
    assert.deepEqual(headers, [['2025-03-09', true], ['2025-03-08', true], ['2025-03-06', true]]);
    assert.equal(await p.page.textContent('.entry .entry-meta-extra'), '7s · 2 words');
    assert.deepEqual(
      [await p.page.textContent('#statWords'), await p.page.textContent('#statWpm'), await p.page.textContent('#statTime')],
      ['6', '17', '0:21'],
    );
    await p.close();
  });

  test('the pipeline: the list, then the totals, then the seen set; a failed list stops it', async () => {
    const native = homeNative([entry('a', HOUR)]);
    const list = native.hold('cmd_history_list');
    const p = await openTestPage('/history.html', { native });
    await list.called;
    assert.equal(native.callsOf('cmd_history_totals').length, 0);
    list.answer([entry('a', HOUR)]);
    await p.settled('cmd_get_seen_achievements');
    const order = native.calls.map((c) => c.cmd).filter((c) => /history_list|history_totals|seen_ach/.test(c));
    assert.deepEqual(order, ['cmd_history_list', 'cmd_history_totals', 'cmd_get_seen_achievements']);
    await p.page.waitForSelector('#list .entry');
    native.on('cmd_history_list', () => {
      throw 'history unreadable';
    });
    const totalsBefore = native.callsOf('cmd_history_totals').length;
    await p.emit('history-changed', null);
    await p.settled('cmd_history_list', 2);
    assert.equal(native.callsOf('cmd_history_totals').length, totalsBefore);
    assert.deepEqual(await listTexts(p.page), ['TODAY', 'text a']);
    await p.close();
  });

  test('without totals every figure comes from the successful transcripts of the list', async () => {
    const native = homeNative([entry('a', HOUR, { word_count: 1200, duration_ms: 120_000 }), entry('b', HOUR, { error: 'x' })], {
      cmd_history_totals: () => {
        throw 'no totals';
      },
    });
    const p = await home(native);
    await p.settled('cmd_get_seen_achievements');
    await p.page.waitForSelector('#list .entry');
    assert.equal(await p.page.textContent('#statWords'), '1.2K');
    assert.equal(await p.page.textContent('#statWpm'), '600');
    assert.equal(await p.page.textContent('#statTime'), '2:00');
    await p.close();
  });

  test('an expanded entry survives a repeated history-changed; new data redraws', async () => {
    const entries = [entry('a', HOUR), entry('b', 2 * HOUR)];
    const native = homeNative(entries);
    const p = await home(native);
    await p.page.click(`.entry[data-id="${idOf('b')}"] .entry-text`);
    assert.equal(await p.page.getAttribute(`.entry[data-id="${idOf('b')}"]`, 'class'), 'entry expanded');
    await p.page.evaluate((sel) => ((document.querySelector(sel) as HTMLElement).dataset.marker = 'kept'), `.entry[data-id="${idOf('b')}"]`);
    await p.emit('history-changed', null);
    await p.settled('cmd_history_totals', 2);
    await p.page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    assert.equal(await p.page.getAttribute(`.entry[data-id="${idOf('b')}"]`, 'data-marker'), 'kept');
    entries.unshift(entry('n', 0));
    await p.emit('history-changed', null);
    await p.page.waitForSelector(`.entry[data-id="${idOf('n')}"]`);
    assert.equal(await p.page.getAttribute(`.entry[data-id="${idOf('b')}"]`, 'data-marker'), null);
    assert.equal(await p.page.getAttribute(`.entry[data-id="${idOf('b')}"]`, 'class'), 'entry expanded');
    await p.close();
  });

  test('Show more raises the limit by 20; the button text follows the remaining count', async () => {
    const entries = Array.from({ length: 45 }, (_, i) => entry(`e${i}`, i * 1000));
    const p = await home(homeNative(entries));
    await p.page.waitForSelector('.show-more-btn');
    assert.equal(await p.page.textContent('.show-more-btn'), 'Show 20 more (25 remaining)');
    assert.equal(await p.page.locator('.entry').count(), 20);
    await p.page.click('.show-more-btn');
    await p.page.waitForFunction(() => document.querySelectorAll('.entry').length === 40);
    assert.equal(await p.page.textContent('.show-more-btn'), 'Show 5 more');
    await p.close();
  });

  test('search: results unlimited, an empty result shows the empty state, clearing returns to 20', async () => {
    const entries = Array.from({ length: 30 }, (_, i) => entry(`e${i}`, i * 1000));
    const native = homeNative(entries, {
      cmd_history_search: ({ query }) => (query === 'none' ? [] : entries.slice(0, 25)),
    });
    const p = await home(native);
    await p.page.waitForSelector('.show-more-btn');
    await p.page.fill('#search', ' e ');
    await p.page.waitForFunction(() => document.querySelectorAll('.entry').length === 25);
    assert.deepEqual(native.callsOf('cmd_history_search').at(-1)?.args, { query: 'e' });
    assert.equal(await p.page.locator('.show-more-btn').count(), 0);
    await p.page.fill('#search', 'none');
    await p.page.waitForSelector('.empty-state');
    assert.equal(
      await p.page.textContent('.empty-state .empty-hint'),
      'Hold Ctrl + Win and start talking, or press Ctrl + Win + Space to talk hands-free.',
    );
    await p.page.fill('#search', '');
    await p.page.waitForFunction(() => document.querySelectorAll('.entry').length === 20);
    await p.close();
  });

  test('a stale search answer never replaces a later one', async () => {
    const native = homeNative([entry('a', HOUR)]);
    const p = await home(native);
    const ab = native.hold('cmd_history_search');
    await p.page.fill('#search', 'ab');
    await ab.called;
    native.on('cmd_history_search', () => [entry('abc', HOUR, { text: 'abc result' })]);
    await p.page.fill('#search', 'abc');
    await p.page.waitForSelector(`.entry[data-id="${idOf('abc')}"]`);
    ab.answer([entry('ab', HOUR, { text: 'ab result' })]);
    await p.settled('cmd_history_search', 2);
    await p.page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    assert.deepEqual(await listTexts(p.page), ['TODAY', 'abc result']);
    await p.close();
  });
});

describe('Home entry buttons', () => {
  test('Copy sends the text, or the error of a failed entry, and does not toggle', async () => {
    const native = homeNative([entry('a', HOUR), entry('f', 2 * HOUR, { text: '', error: 'network down' })], {
      cmd_copy_to_clipboard: () => null,
    });
    const p = await home(native);
    await p.page.hover(`.entry[data-id="${idOf('a')}"]`);
    await p.page.click(`.entry[data-id="${idOf('a')}"] [data-action="copy"]`);
    await p.page.hover(`.entry[data-id="${idOf('f')}"]`);
    await p.page.click(`.entry[data-id="${idOf('f')}"] [data-action="copy"]`);
    await p.settled('cmd_copy_to_clipboard', 2);
    assert.deepEqual(native.callsOf('cmd_copy_to_clipboard').map((c) => c.args.text), ['text a', 'network down']);
    assert.equal(await p.page.locator('.entry.expanded').count(), 0);
    assert.equal(await p.page.textContent('.entry.error .err-badge'), 'Error');
    await p.close();
  });

  test('from the keyboard: Tab reaches an entry, Enter opens it, Tab reaches its Copy button', async () => {
    const native = homeNative([entry('a', HOUR), entry('b', 2 * HOUR)], { cmd_copy_to_clipboard: () => null });
    const p = await home(native);
    await p.page.focus(`.entry[data-id="${idOf('a')}"]`);
    await p.page.keyboard.press('Enter');
    assert.equal(await p.page.locator('.entry.expanded').count(), 1);
    await p.page.keyboard.press('Tab');
    assert.equal(await p.page.evaluate(() => (document.activeElement as HTMLElement).dataset.action), 'copy');
    await p.page.keyboard.press('Enter');
    await p.settled('cmd_copy_to_clipboard');
    assert.deepEqual(native.callsOf('cmd_copy_to_clipboard')[0].args, { text: 'text a' });
    assert.equal(await p.page.locator('.entry.expanded').count(), 1);
    await p.page.keyboard.press('Tab');
    assert.equal(await p.page.evaluate(() => (document.activeElement as HTMLElement).dataset.id), String(idOf('b')));
    await p.page.keyboard.press(' ');
    assert.equal(await p.page.locator('.entry.expanded').count(), 2);
    await p.close();
  });

  test('Resend: "Resending…", then the recovered toast or the error cut to 80 characters', async () => {
    const long = 'audio for this transcript is no longer available '.repeat(3);
    const native = homeNative([entry('f', HOUR, { text: '', error: 'timeout' })]);
    const retry = native.hold('cmd_retry_transcription');
    const p = await home(native);
    await p.page.hover(`.entry[data-id="${idOf('f')}"]`);
    await p.page.click('[data-action="resend"]');
    await retry.called;
    assert.equal(await p.page.textContent('[data-action="resend"]'), 'Resending…');
    assert.equal(await p.page.isDisabled('[data-action="resend"]'), true);
    retry.fail(long);
    await p.settled('cmd_retry_transcription');
    await p.page.waitForSelector('#toastStack .toast');
    assert.deepEqual(await toasts(p.page), [`${long.slice(0, 80)}…`]);
    assert.equal(await p.page.textContent('[data-action="resend"]'), 'Resend');
    assert.equal(await p.page.isDisabled('[data-action="resend"]'), false);
    assert.deepEqual(native.callsOf('cmd_retry_transcription')[0].args, { id: idOf('f') });
    native.on('cmd_retry_transcription', () => {
      throw '';
    });
    await p.page.click('[data-action="resend"]');
    await p.page.waitForFunction(() => document.querySelectorAll('#toastStack .toast').length === 2);
    assert.equal((await toasts(p.page))[1], 'resend failed');
    native.on('cmd_retry_transcription', () => 'the recovered words');
    await p.page.click('[data-action="resend"]');
    await p.page.waitForFunction(() => document.querySelectorAll('#toastStack .toast').length === 3);
    assert.equal((await toasts(p.page))[2], 'Transcript recovered');
    await p.close();
  });

  test('Summarize: "Summarizing…", the summary as plain text, then toggles without a new call', async () => {
    const native = homeNative([entry('a', HOUR)]);
    const call = native.hold('cmd_summarize_day');
    const p = await home(native);
    await p.page.click('.summarize-btn');
    await call.called;
    assert.equal(await p.page.textContent('#summary-2025-03-09'), 'Summarizing…');
    call.answer({ count: 1, text: 'A <b>day</b>.\n- first\n- second\nlast', generated_at_unix: 1 });
    await p.page.waitForSelector('#summary-2025-03-09 .day-summary-list');
    const box = await p.page.$eval('#summary-2025-03-09', (e) => ({
      p: e.querySelector('.day-summary-narrative')?.textContent,
      li: Array.from(e.querySelectorAll('li')).map((l) => l.textContent),
      bold: e.querySelector('b') !== null,
    }));
    assert.deepEqual(box, { p: 'A <b>day</b>.', li: ['first', 'second'], bold: false });
    await p.page.click('.summarize-btn');
    assert.equal(await p.page.isHidden('#summary-2025-03-09'), true);
    await p.page.click('.summarize-btn');
    assert.equal(await p.page.isVisible('#summary-2025-03-09'), true);
    assert.equal(native.callsOf('cmd_summarize_day').length, 1);
    assert.deepEqual(native.callsOf('cmd_summarize_day')[0].args, { date: '2025-03-09' });
    await p.close();
  });

  test('a failed summary reads "Failed: " and the next click asks again', async () => {
    const native = homeNative([entry('a', HOUR)], {
      cmd_summarize_day: () => {
        throw 'no transcripts for that day';
      },
    });
    const p = await home(native);
    await p.page.click('.summarize-btn');
    await p.settled('cmd_summarize_day');
    assert.equal(await p.page.textContent('#summary-2025-03-09'), 'Failed: no transcripts for that day');
    await p.page.click('.summarize-btn');
    await p.settled('cmd_summarize_day', 2);
    await p.close();
  });
});

describe('Home greeting and first dictation', () => {
  test('a new account: teaching heading and empty state; the first dictation shows the card once', async () => {
    const entries: Entry[] = [];
    const native = homeNative(entries, {
      cmd_auth_status: () => 'ada@example.com',
      cmd_account_first_name: () => 'Ada <i>',
      cmd_daily_stats: () => [],
      cmd_get_seen_achievements: () => [],
    });
    const p = await home(native, { storage: { dictora_account: 'ada@example.com' } });
    await p.settled('cmd_account_first_name');
    await p.page.waitForFunction(() => document.getElementById('greeting')?.textContent?.includes('Ada'));
    assert.equal(await p.page.textContent('#greeting'), 'Hey Ada <i>, hold Ctrl+Win and start talking');
    assert.equal(await p.page.getAttribute('#greeting', 'class'), 'greet-start');
    assert.equal(await p.page.locator('#greeting i').count(), 0);
    assert.equal(await p.page.isVisible('#greetingSub'), true);
    assert.equal(
      await p.page.textContent('#greetingSub'),
      'Let go and your words are typed where your cursor is. For hands-free, press CtrlWinSpace to start and again to stop.',
    );
    assert.equal(await p.page.textContent('.empty-title'), 'No transcripts yet');
    entries.push(entry('first', 0));
    await p.emit('history-changed', null);
    await p.page.waitForSelector('.ready-card');
    assert.equal(await p.page.textContent('#greeting'), 'Hey Ada <i>, hold Ctrl+Win to dictate anywhere');
    assert.equal(await p.page.textContent('.ready-card .ready-title'), "You're ready to type everywhere");
    assert.equal(
      await p.page.evaluate(() => localStorage.getItem('dictora_first_dictation_shown:ada@example.com')),
      '1',
    );
    await p.page.click('.ready-card .ready-ok');
    assert.equal(await p.page.locator('.ready-card').count(), 0);
    entries.push(entry('second', 0));
    await p.emit('history-changed', null);
    await p.settled('cmd_history_totals', 3);
    assert.equal(await p.page.locator('.ready-card').count(), 0);
    await p.page.reload();
    await p.settled('cmd_history_totals');
    assert.equal(await p.page.locator('.ready-card').count(), 0);
    await p.close();
  });

  test('a first dictation under the onboarding overlay sets the flag and shows no card', async () => {
    const entries: Entry[] = [];
    const native = homeNative(entries, { cmd_get_seen_achievements: () => [] });
    const p = await home(native);
    await p.page.evaluate(() => document.body.classList.add('onb-open'));
    entries.push(entry('first', 0));
    await p.emit('history-changed', null);
    await p.settled('cmd_history_totals', 2);
    await p.page.waitForFunction(() => localStorage.getItem('dictora_first_dictation_shown') === '1');
    assert.equal(await p.page.locator('.ready-card').count(), 0);
    await p.close();
  });

  test('a long-time user sees the time-of-day greeting; failed-only history teaches', async () => {
    const p = await home(homeNative([entry('a', HOUR)]));
    await p.settled('cmd_daily_stats');
    await p.page.waitForFunction(() => document.getElementById('greeting')?.textContent === 'Good morning');
    assert.equal(await p.page.isHidden('#greetingSub'), true);
    await p.close();
    const q = await home(homeNative([entry('f', HOUR, { text: '', error: 'x' })]));
    await q.page.waitForFunction(() => document.getElementById('greeting')?.textContent?.endsWith('and start talking'));
    await q.close();
  });
});

describe('Home filler card', () => {
  test('the latest window with rates, tooltips and trend marks; words enter as text', async () => {
    const windows = [
      recordedItem('cmd_filler_timeline', { end_unix: 1, end_date: '2025-03-01', words: 2000, total: 16, rate: 8, counts: [fillerCount('um', 8), fillerCount('like', 8)] }),
      recordedItem('cmd_filler_timeline', { end_unix: 2, end_date: '2025-03-02', words: 2000, total: 17, rate: 8.5, counts: [fillerCount('um', 10), fillerCount('<b>like</b>', 2), fillerCount('like', 4)] }),
    ];
    const native = homeNative([], { cmd_filler_timeline: () => windows });
    const p = await home(native);
    await p.page.waitForSelector('.home-filler-item');
    const rows = await p.page.$$eval('.home-filler-item', (els) =>
      els.map((e) => Array.from(e.children).map((c) => `${c.textContent}${(c as HTMLElement).title ? `|${(c as HTMLElement).title}` : ''}`)),
    );
    assert.deepEqual(rows, [
      ['um', '5.0|10 in 2,000 words', '▲ 25%|vs your previous 2,000 words'],
      ['<b>like</b>', '1.0|2 in 2,000 words'],
      ['like', '2.0|4 in 2,000 words', '▼ 50%|vs your previous 2,000 words'],
    ]);
    assert.equal(await p.page.textContent('#homeFillerScope'), 'per 1,000 words');
    await p.close();
  });

  test('no windows or a failure keep the placeholder', async () => {
    const p = await home(homeNative([], { cmd_filler_timeline: () => [] }));
    await p.settled('cmd_filler_timeline');
    assert.equal(await p.page.locator('.home-filler-empty').count(), 1);
    await p.close();
  });
});
