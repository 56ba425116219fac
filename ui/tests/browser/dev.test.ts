// The Dev view in a real page: the version label's five-click unlock under the page clock, the
// cards and their runs around deferred answers, the report that waits for the diagnostics, the
// view drawn afresh on every entry, hostile texts, and screenshots light and dark.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import type { Page } from 'playwright-core';
import { REPO, type FakeNative, type OpenedPage, pagesForThisFile, recorded, recordedWith } from './harness.js';
import { DIAGNOSTICS as VALUES, DIAGNOSTICS_TEXT } from './dev-fixture.js';
import { HOSTILE, RECORD, settingsNative } from './settings-fixture.js';

// The binary's diagnostics record with the values the texts below are made of.
const DIAGNOSTICS = { ...recorded('cmd_diagnostics'), ...VALUES };

// The binary's vocabulary profile with the figures of these tests and `windows` full windows.
function vocabulary(windows: number) {
  const profile = recordedWith('cmd_vocabulary');
  const window = profile.windows[0];
  if (!window) throw new Error('the recorded profile has no window');
  return {
    ...profile,
    ...{ distinct_words: 812, total_words: 5300, window_words: 1000, used_once: 390, coverage_50: 41 },
    windows: Array.from({ length: windows }, (_, i) => ({ ...window, index: i + 1 })),
  };
}

const openTestPage = pagesForThisFile();

function devNative(devPanel = true): FakeNative {
  const native = settingsNative({ ...RECORD, dev_panel: devPanel });
  native.on('cmd_auth_status', () => 'ann@example.com');
  native.on('cmd_diagnostics', () => structuredClone(DIAGNOSTICS));
  native.on('cmd_read_log', () => '\nINFO one\nINFO two\n\n');
  native.on('cmd_copy_to_clipboard', () => null);
  native.on('cmd_send_feedback', () => null);
  return native;
}

async function openDev(native = devNative(), options = {}): Promise<OpenedPage> {
  const p = await openTestPage('/history.html', { native, ...options });
  await p.page.waitForSelector('.nav-item[data-view="dev"]:not([hidden])');
  await p.page.click('.nav-item[data-view="dev"]');
  await p.settled('cmd_diagnostics');
  return p;
}

function toasts(page: Page): Promise<string[]> {
  return page.evaluate(() => Array.from(document.querySelectorAll('.toast-text')).map((t) => t.textContent ?? ''));
}

function visibleView(page: Page): Promise<string | undefined> {
  return page.evaluate(
    () => Array.from(document.querySelectorAll<HTMLElement>('section.view')).find((s) => !s.hidden)?.className,
  );
}

function entryHidden(page: Page): Promise<boolean> {
  return page.evaluate(() => document.querySelector<HTMLElement>('.nav-item[data-view="dev"]')!.hidden);
}

// The page has started and handled every settings read of its start-up.
async function started(p: OpenedPage): Promise<void> {
  await p.loaded(1);
  await p.page.waitForFunction(() => document.getElementById('appVersion')?.textContent === 'v0.2.4');
  await p.settled('cmd_get_settings', p.native.callsOf('cmd_get_settings').length);
}

async function clickVersion(page: Page, gapsMs: number[]): Promise<void> {
  for (const gap of gapsMs) {
    await page.clock.runFor(gap);
    await page.click('#appVersion');
  }
}

describe('unlock', () => {
  test('five quick clicks show the entry and the view; five more hide the entry only', async () => {
    const native = devNative(false);
    const p = await openTestPage('/history.html', { native });
    await started(p);
    assert.equal(await entryHidden(p.page), true);
    await p.page.clock.pauseAt(Date.UTC(2025, 2, 9, 16, 0, 0));
    await clickVersion(p.page, [0, 1400, 1400, 1400, 1400]);
    await p.settled('cmd_update_settings');
    assert.equal(await entryHidden(p.page), false);
    assert.match((await visibleView(p.page)) ?? '', /view-dev/);
    assert.deepEqual(await toasts(p.page), ['Dev panel unlocked']);
    assert.deepEqual(native.callsOf('cmd_update_settings')[0].args, { changes: { dev_panel: true } });
    await p.page.evaluate(() => document.getElementById('toastStack')?.replaceChildren());

    await clickVersion(p.page, [100, 100, 100, 100, 100]);
    await p.settled('cmd_update_settings', 2);
    assert.equal(await entryHidden(p.page), true);
    assert.match((await visibleView(p.page)) ?? '', /view-dev/);
    assert.deepEqual(await toasts(p.page), ['Dev panel hidden']);
    assert.deepEqual(native.callsOf('cmd_update_settings')[1].args, { changes: { dev_panel: false } });
    await p.close();
  });

  test('four quick clicks, a pause over 1.5 s and one more click do nothing', async () => {
    const native = devNative(false);
    const p = await openTestPage('/history.html', { native });
    await started(p);
    await p.page.clock.pauseAt(Date.UTC(2025, 2, 9, 16, 0, 0));
    await clickVersion(p.page, [0, 200, 200, 200, 1600]);
    assert.equal(await entryHidden(p.page), true);
    assert.equal(native.callsOf('cmd_update_settings').length, 0);
    assert.deepEqual(await toasts(p.page), []);
    // The count restarted at the fifth click: four more quick ones complete a gesture.
    await clickVersion(p.page, [200, 200, 200, 200]);
    await p.settled('cmd_update_settings');
    assert.equal(await entryHidden(p.page), false);
    await p.close();
  });

  test('a failed save still flips the entry for this page load', async () => {
    const native = devNative(false);
    native.on('cmd_update_settings', () => {
      throw 'disk full';
    });
    const p = await openTestPage('/history.html', { native });
    await started(p);
    await p.page.clock.pauseAt(Date.UTC(2025, 2, 9, 16, 0, 0));
    await clickVersion(p.page, [0, 10, 10, 10, 10]);
    await p.settled('cmd_update_settings');
    assert.equal(await entryHidden(p.page), false);
    assert.deepEqual(await toasts(p.page), ['Dev panel unlocked']);
    await p.close();
  });
});

describe('cards', () => {
  test('with dev_panel set the entry shows at start; the view fills its cards', async () => {
    const native = devNative();
    const p = await openDev(native);
    await p.settled('cmd_read_log');
    const view = await p.page.evaluate(() => ({
      titles: Array.from(document.querySelectorAll('.dev-title')).map((t) => t.textContent),
      steps: Array.from(document.querySelectorAll('#devSteps button')).map((b) => b.textContent),
      diag: document.getElementById('devDiag')?.textContent,
      tail: document.getElementById('devLogTail')?.textContent,
      tailShown: !document.getElementById('devLogTail')?.hidden,
      runShown: !document.getElementById('devRunOut')?.hidden,
      placeholder: document.getElementById('devFeedback')?.getAttribute('placeholder'),
    }));
    assert.deepEqual(view, {
      titles: ['First run', 'Run something', 'Logs', 'This install', 'Something is off'],
      steps: [
        '1. Dictora types what you say',
        '2. Create your account',
        '3. Home',
        '4. Insights',
        '5. Coach',
        '6. Try it',
      ],
      diag: DIAGNOSTICS_TEXT,
      tail: 'INFO one\nINFO two',
      tailShown: true,
      runShown: false,
      placeholder: 'What did you expect, and what happened instead?',
    });
    assert.deepEqual(native.callsOf('cmd_read_log')[0].args, { lines: 14 });
    await p.page.click('#devLogs');
    assert.match((await visibleView(p.page)) ?? '', /view-logs/);
    await p.close();
  });

  test('log tails: empty and blank logs, and a failed read that leaves the block hidden', async () => {
    const cases: [() => unknown, string | null][] = [
      [() => '', '(log is empty)'],
      [() => '\n   \n\n', '(log is empty)'],
      [() => { throw 'no log folder'; }, null],
    ];
    for (const [answer, shown] of cases) {
      const native = devNative();
      native.on('cmd_read_log', answer);
      const p = await openDev(native);
      await p.settled('cmd_read_log');
      const tail = await p.page.evaluate(() => {
        const block = document.getElementById('devLogTail')!;
        return block.hidden ? null : block.textContent;
      });
      assert.equal(tail, shown);
      await p.close();
    }
  });

  test('the run buttons: progress, result, failure', async () => {
    const native = devNative();
    const p = await openDev(native);
    const runs: { button: string; cmd: string; progress: string; answer: unknown; shown: string }[] = [
      {
        button: '#devCoach',
        cmd: 'cmd_analyze_language',
        progress: 'Analysing…',
        answer: recordedWith('cmd_analyze_language', { score: 71, transcript_count: 18, corpus_word_count: 2400, summary: 'Clear and calm.' }),
        shown: 'score 71 · 18 transcripts · 2400 words\nClear and calm.',
      },
      {
        button: '#devVocab',
        cmd: 'cmd_vocabulary',
        progress: 'Counting…',
        answer: vocabulary(3),
        shown: '812 different words across 5300\n3 full 1000-word windows · 390 used once\nhalf of everything = 41 words',
      },
      {
        button: '#devUpdate',
        cmd: 'cmd_fetch_latest_version',
        progress: 'Checking…',
        answer: '0.3.0',
        shown: 'latest published: 0.3.0',
      },
    ];
    const out = () => p.page.textContent('#devRunOut');
    for (const run of runs) {
      const held = native.hold(run.cmd);
      await p.page.click(run.button);
      await held.called;
      assert.equal(await out(), run.progress);
      held.answer(run.answer);
      await p.settled(run.cmd);
      assert.equal(await out(), run.shown);
      native.on(run.cmd, () => {
        throw 'not enough transcripts to analyze yet — record a few first';
      });
      await p.page.click(run.button);
      await p.settled(run.cmd, 2);
      assert.equal(await out(), 'failed: not enough transcripts to analyze yet — record a few first');
    }
    assert.equal(native.callsOf('plugin:updater|check').length, 0);
    await p.close();
  });

  test('arming and marking the first run', async () => {
    const native = devNative();
    const p = await openDev(native);
    await p.page.click('#devArm');
    await p.settled('cmd_set_onboarding_done');
    await p.page.click('#devDisarm');
    await p.settled('cmd_set_onboarding_done', 2);
    assert.deepEqual(
      native.callsOf('cmd_set_onboarding_done').map((c) => c.args),
      [{ done: false }, { done: true }],
    );
    assert.deepEqual(await toasts(p.page), ['First run will show on the next launch', 'First run marked done']);
    native.on('cmd_set_onboarding_done', () => {
      throw 'disk full';
    });
    await p.page.click('#devArm');
    await p.settled('cmd_set_onboarding_done', 3);
    assert.equal((await toasts(p.page)).length, 2);
    await p.close();
  });

  test('diagnostics: signed out, and a failed read', async () => {
    const native = devNative();
    native.on('cmd_diagnostics', () => ({ ...DIAGNOSTICS, signed_in_as: null, onboarding_done: false }));
    const p = await openDev(native);
    const lines = ((await p.page.textContent('#devDiag')) ?? '').split('\n');
    assert.equal(lines[2], 'signed in as   nobody');
    assert.equal(lines[6], 'onboarding     not done');
    native.on('cmd_diagnostics', () => {
      throw 'history unavailable';
    });
    await p.page.click('.nav-item[data-view="home"]');
    await p.page.click('.nav-item[data-view="dev"]');
    await p.settled('cmd_diagnostics', 2);
    assert.equal(await p.page.textContent('#devDiag'), 'diagnostics failed: history unavailable');
    await p.page.click('#devCopy');
    await p.settled('cmd_copy_to_clipboard');
    assert.equal(native.callsOf('cmd_copy_to_clipboard')[0].args.text, 'diagnostics failed: history unavailable');
    assert.deepEqual(await toasts(p.page), ['Copied']);
    await p.close();
  });
});

describe('report', () => {
  test('Copy and Send wait for the diagnostics; the report carries them', async () => {
    const native = devNative();
    const diag = native.hold('cmd_diagnostics');
    const p = await openTestPage('/history.html', { native });
    await p.page.waitForSelector('.nav-item[data-view="dev"]:not([hidden])');
    await p.page.click('.nav-item[data-view="dev"]');
    await diag.called;
    assert.equal(await p.page.textContent('#devDiag'), 'Loading…');
    await p.page.fill('#devFeedback', '  The hotkey stopped working after sleep.  ');
    await p.page.click('#devSend');
    await p.page.click('#devCopy');
    assert.equal(native.callsOf('cmd_send_feedback').length, 0);
    assert.equal(native.callsOf('cmd_copy_to_clipboard').length, 0);
    assert.equal(await p.page.textContent('#devSendStatus'), '');
    diag.answer(structuredClone(DIAGNOSTICS));
    await p.settled('cmd_diagnostics');

    const send = native.hold('cmd_send_feedback');
    await p.page.click('#devSend');
    await send.called;
    assert.deepEqual(native.callsOf('cmd_send_feedback')[0].args, {
      kind: 'bug',
      message: `The hotkey stopped working after sleep.\n\n--- install ---\n${DIAGNOSTICS_TEXT}`,
    });
    assert.equal(await p.page.textContent('#devSendStatus'), 'Sending…');
    assert.equal(await p.page.isDisabled('#devSend'), true);
    send.answer(null);
    await p.settled('cmd_send_feedback');
    assert.equal(await p.page.textContent('#devSendStatus'), 'Sent, with the install details attached.');
    assert.equal(await p.page.inputValue('#devFeedback'), '');
    assert.equal(await p.page.isDisabled('#devSend'), false);

    await p.page.fill('#devFeedback', ' abcd ');
    await p.page.click('#devSend');
    assert.equal(await p.page.textContent('#devSendStatus'), 'Write a sentence first.');
    assert.equal(native.callsOf('cmd_send_feedback').length, 1);

    native.on('cmd_send_feedback', () => {
      throw 'feedback API 500: upstream down';
    });
    await p.page.fill('#devFeedback', 'Still broken today.');
    await p.page.click('#devSend');
    await p.settled('cmd_send_feedback', 2);
    assert.equal(await p.page.textContent('#devSendStatus'), 'feedback API 500: upstream down');
    assert.equal(await p.page.inputValue('#devFeedback'), 'Still broken today.');
    assert.equal(await p.page.isDisabled('#devSend'), false);
    await p.close();
  });

  test('every entry draws the view afresh', async () => {
    const native = devNative();
    const p = await openDev(native);
    await p.page.fill('#devFeedback', 'half a thought');
    native.on('cmd_fetch_latest_version', () => '0.3.0');
    await p.page.click('#devUpdate');
    await p.settled('cmd_fetch_latest_version');
    await p.page.click('.nav-item[data-view="settings"]');
    await p.page.click('.nav-item[data-view="dev"]');
    await p.settled('cmd_diagnostics', 2);
    assert.equal(await p.page.inputValue('#devFeedback'), '');
    assert.equal(await p.page.isHidden('#devRunOut'), true);
    assert.equal(await p.page.locator('#devSteps button').count(), 6);
    await p.close();
  });

  for (const evil of HOSTILE) {
    test(`hostile texts stay text: ${evil}`, async () => {
      const native = devNative();
      native.on('cmd_diagnostics', () => ({ ...DIAGNOSTICS, signed_in_as: evil, platform: evil, settings_path: evil }));
      native.on('cmd_read_log', () => evil);
      // Only texts can carry hostile markup: the score is a number.
      native.on('cmd_analyze_language', () => recordedWith('cmd_analyze_language', { score: 71, transcript_count: 1, corpus_word_count: 2, summary: evil }));
      native.on('cmd_send_feedback', () => {
        throw evil;
      });
      const p = await openDev(native);
      await p.settled('cmd_read_log');
      await p.page.click('#devCoach');
      await p.settled('cmd_analyze_language');
      await p.page.fill('#devFeedback', 'Something broke.');
      await p.page.click('#devSend');
      await p.settled('cmd_send_feedback');
      const seen = await p.page.evaluate(() => ({
        pwned: (window as unknown as { __pwned?: number }).__pwned,
        nodes: document.querySelectorAll('.view-dev img, .view-dev script, .view-dev svg').length,
        tail: document.getElementById('devLogTail')?.textContent,
        status: document.getElementById('devSendStatus')?.textContent,
        diag: document.getElementById('devDiag')?.textContent,
        run: document.getElementById('devRunOut')?.textContent,
      }));
      assert.equal(seen.pwned, undefined);
      assert.equal(seen.nodes, 0);
      assert.equal(seen.tail, evil.trim());
      assert.equal(seen.status, evil);
      assert.ok(seen.diag?.includes(`signed in as   ${evil}`));
      assert.equal(seen.run, `score 71 · 1 transcripts · 2 words\n${evil}`);
      await p.close();
    });
  }
});

describe('screenshots', () => {
  test('the Dev view, light and dark', async () => {
    const dir = process.env.DICTORA_SCREENSHOTS ?? join(REPO, 'build', 'screenshots');
    mkdirSync(dir, { recursive: true });
    for (const scheme of ['light', 'dark'] as const) {
      const native = devNative();
      native.on('cmd_vocabulary', () => vocabulary(5));
      const p = await openDev(native, { colorScheme: scheme, viewport: { width: 1240, height: 900 } });
      await p.settled('cmd_read_log');
      await p.page.click('#devVocab');
      await p.settled('cmd_vocabulary');
      await p.page.fill('#devFeedback', 'abc');
      await p.page.click('#devSend');
      await p.page.evaluate(() => document.querySelector('main.main')?.scrollTo(0, 0));
      await p.page.screenshot({ path: join(dir, `dev-${scheme}.png`) });
      await p.close();
    }
  });
});
