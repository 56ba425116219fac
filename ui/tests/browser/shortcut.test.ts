// The shortcut dialog in a real page: recording from key events, the hotkey pause and its
// renewal under the page clock, duplicates, reset, the double-tap switch, Escape, and the key
// forwarding to the native side.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import type { Page } from 'playwright-core';
import { pagesForThisFile, type OpenedPage } from './harness.js';
import { RECORD, settingsNative } from './settings-fixture.js';

const openTestPage = pagesForThisFile();

async function dialogPage(native = settingsNative()): Promise<OpenedPage> {
  const p = await openTestPage('/history.html', { native });
  await p.settled('cmd_get_settings');
  await p.page.click('.nav-item[data-view="settings"]');
  await p.page.click('#openShortcuts');
  await p.page.waitForSelector('.sc-root .sc-dialog');
  return p;
}

function suspendCalls(p: OpenedPage): boolean[] {
  return p.native.callsOf('cmd_hotkeys_suspend').map((c) => c.args.suspended as boolean);
}

function toast(page: Page): Promise<string> {
  return page.$eval('#scToast', (e) => e.textContent?.replace(/^!/, '') ?? '');
}

function fieldText(page: Page, field: 'ptt' | 'hf'): Promise<string> {
  return page.$eval(`.sc-field[data-field="${field}"]`, (e) => e.textContent ?? '');
}

describe('recording', () => {
  test('a chord pressed on the keyboard is saved as that one key; hotkeys pause and resume', async () => {
    const native = settingsNative();
    const p = await dialogPage(native);
    await p.page.click('.sc-field[data-field="ptt"]');
    await p.page.waitForSelector('.sc-live');
    assert.equal(await fieldText(p.page, 'ptt'), 'Press a key or shortcut×');
    assert.deepEqual(suspendCalls(p), [true]);
    // Another writer changes a key while the dialog is open; the save sends only the chord.
    native.writeElsewhere({ meeting_language: 'fr' });
    const reads = native.callsOf('cmd_get_settings').length;
    await p.page.keyboard.down('Control');
    await p.page.keyboard.down('Alt');
    await p.page.keyboard.press('KeyJ');
    await p.page.keyboard.up('Alt');
    await p.page.keyboard.up('Control');
    await native.calledTimes('cmd_update_settings', 1);
    assert.deepEqual(native.callsOf('cmd_update_settings')[0].args, {
      changes: { hotkey_push_to_talk: 'Ctrl+Alt+KeyJ' },
    });
    assert.equal(native.callsOf('cmd_get_settings').length, reads);
    await p.page.waitForFunction(() => document.getElementById('sidebarPtt')?.textContent === 'Ctrl + Alt + J');
    assert.deepEqual(suspendCalls(p), [true, false]);
    assert.equal(await fieldText(p.page, 'ptt'), 'CtrlAltJ');
    assert.equal(
      await p.page.$eval('#shortcutSummary', (e) => e.innerHTML),
      'Hold <kbd class="sc-cap">Ctrl</kbd><kbd class="sc-cap">Alt</kbd><kbd class="sc-cap">J</kbd> and speak.',
    );
    await p.close();
  });

  test('rejections show in the toast and recording goes on; auto-repeats give one result', async () => {
    const native = settingsNative();
    const p = await dialogPage(native);
    await p.page.click('.sc-field[data-field="hf"]');
    const cases: [() => Promise<void>, string][] = [
      [() => p.page.keyboard.press('Control'), 'Ctrl on its own is part of every shortcut. Add a second key.'],
      [() => p.page.keyboard.press('Shift+KeyA'), 'Shift + A types text. Add Ctrl, Alt or Win.'],
      [() => p.page.keyboard.press('Control+KeyS'), 'This shortcut is not allowed: Ctrl + S'],
      [() => p.page.keyboard.press('Control+ArrowLeft'), "Ctrl + Left can't be used as a shortcut."],
    ];
    for (const [press, message] of cases) {
      await press();
      assert.equal(await toast(p.page), message);
    }
    assert.equal(native.callsOf('cmd_update_settings').length, 0);
    await p.page.evaluate(() => {
      const key = { code: 'F7', key: 'F7', bubbles: true };
      window.dispatchEvent(new KeyboardEvent('keydown', key));
      window.dispatchEvent(new KeyboardEvent('keydown', { ...key, repeat: true }));
      window.dispatchEvent(new KeyboardEvent('keydown', { ...key, repeat: true }));
    });
    await native.calledTimes('cmd_update_settings', 1);
    await p.settled('cmd_update_settings');
    assert.equal(native.callsOf('cmd_update_settings').length, 1);
    assert.equal((native.callsOf('cmd_update_settings')[0].args.changes as Record<string, unknown>).hotkey_toggle, 'F7');
    await p.close();
  });

  test('the other mode\'s chord is refused and nothing is saved', async () => {
    const native = settingsNative();
    const p = await dialogPage(native);
    await p.page.click('.sc-field[data-field="hf"]');
    await p.page.keyboard.press('Control+Alt+KeyK');
    await p.page.waitForFunction(() => !document.querySelector('.sc-live'));
    assert.equal(await toast(p.page), 'That shortcut is already used for the other mode.');
    assert.equal(native.callsOf('cmd_update_settings').length, 0);
    assert.equal(await fieldText(p.page, 'hf'), 'CtrlWinSpace');
    await p.close();
  });

  test('recording 25 s renews the pause at 10 s and 20 s, then resumes once', async () => {
    const p = await dialogPage();
    await p.page.clock.pauseAt(Date.UTC(2025, 2, 9, 16, 0, 0));
    await p.page.click('.sc-field[data-field="ptt"]');
    await p.page.clock.runFor(25_000);
    assert.deepEqual(suspendCalls(p), [true, true, true]);
    await p.page.click('.sc-cancel');
    await p.page.clock.runFor(30_000);
    assert.deepEqual(suspendCalls(p), [true, true, true, false]);
    assert.equal(await fieldText(p.page, 'ptt'), 'CtrlAltK');
    await p.close();
  });

  test('Escape ends a recording only; at rest it closes the dialog', async () => {
    const p = await dialogPage();
    await p.page.click('.sc-field[data-field="ptt"]');
    await p.page.keyboard.press('Escape');
    await p.page.waitForFunction(() => !document.querySelector('.sc-live'));
    assert.equal(await p.page.isVisible('.sc-dialog'), true);
    assert.deepEqual(suspendCalls(p), [true, false]);
    await p.page.keyboard.press('Escape');
    await p.page.waitForFunction(() => !document.querySelector('.sc-root'));
    await p.close();
  });

  test('starting the other field cancels the first; closing cancels the running one', async () => {
    const native = settingsNative();
    const p = await dialogPage(native);
    await p.page.click('.sc-field[data-field="ptt"]');
    await p.page.click('.sc-field[data-field="hf"]');
    assert.equal(await p.page.$$eval('.sc-live', (l) => l.map((e) => (e as HTMLElement).dataset.field)).then((f) => f.join()), 'hf');
    assert.deepEqual(suspendCalls(p), [true, false, true]);
    await p.page.click('.sc-scrim', { position: { x: 5, y: 5 } });
    await p.page.waitForFunction(() => !document.querySelector('.sc-root'));
    assert.deepEqual(suspendCalls(p), [true, false, true, false]);
    await p.page.keyboard.press('F8');
    assert.equal(native.callsOf('cmd_update_settings').length, 0);
    await p.close();
  });
});

describe('the dialog', () => {
  test('reset saves the platform defaults and double tap on', async () => {
    const native = settingsNative({ ...RECORD, hands_free_double_tap: false });
    const p = await dialogPage(native);
    assert.equal(await p.page.isChecked('#scDoubleTap'), false);
    await p.page.click('.sc-reset');
    await native.calledTimes('cmd_update_settings', 1);
    assert.deepEqual(native.callsOf('cmd_update_settings')[0].args.changes, {
      hotkey_push_to_talk: 'Ctrl+Win',
      hotkey_toggle: 'Ctrl+Win+Space',
      hands_free_double_tap: true,
    });
    await p.page.waitForFunction(() => (document.getElementById('scDoubleTap') as HTMLInputElement).checked);
    assert.equal(await fieldText(p.page, 'ptt'), 'CtrlWin');
    await p.close();
  });

  test('failures lead in with their context; a failed switch flips back', async () => {
    const native = settingsNative();
    const p = await dialogPage(native);
    native.on('cmd_update_settings', () => {
      throw 'read-only file';
    });
    await p.page.click('#scDoubleTap');
    await p.settled('cmd_update_settings');
    assert.equal(await p.page.isChecked('#scDoubleTap'), true);
    assert.equal(await toast(p.page), 'Could not save that: read-only file');
    await p.page.click('.sc-reset');
    await p.settled('cmd_update_settings', 2);
    assert.equal(await toast(p.page), 'Could not reset: read-only file');
    await p.page.click('.sc-done');
    native.on('cmd_get_settings', () => {
      throw 'settings unreadable';
    });
    await p.page.click('#openShortcuts');
    await p.page.waitForFunction(() => document.getElementById('scToast')?.textContent?.includes('unreadable'));
    assert.equal(await toast(p.page), 'Could not load your shortcuts: settings unreadable');
    assert.equal(await p.page.$('.sc-root'), null);
    await p.close();
  });

  test('the toast hides 3,200 ms after its latest text', async () => {
    const p = await dialogPage();
    await p.page.clock.pauseAt(Date.UTC(2025, 2, 9, 16, 0, 0));
    await p.page.click('.sc-field[data-field="ptt"]');
    const shown = () => p.page.$eval('#scToast', (e) => e.classList.contains('sc-toast-show'));
    await p.page.keyboard.press('KeyA');
    await p.page.clock.runFor(3000);
    await p.page.keyboard.press('KeyB');
    await p.page.clock.runFor(3000);
    assert.equal(await shown(), true);
    await p.page.clock.runFor(300);
    assert.equal(await shown(), false);
    await p.close();
  });
});

describe('key forwarding', () => {
  test('typing in a text box forwards each press and release of matching codes, no repeats', async () => {
    const native = settingsNative();
    native.on('cmd_window_key', () => null);
    const p = await openTestPage('/history.html', { native });
    await p.settled('cmd_get_settings');
    await p.page.click('.nav-item[data-view="settings"]');
    await p.page.click('#vocabulary');
    await p.page.keyboard.press('KeyQ');
    await p.page.keyboard.press('ArrowLeft');
    await p.page.evaluate(() =>
      window.dispatchEvent(new KeyboardEvent('keydown', { code: 'KeyW', repeat: true })),
    );
    await p.page.keyboard.press('Shift+Digit1');
    await native.calledTimes('cmd_window_key', 6);
    await p.settled('cmd_window_key', 6);
    const sent = native.callsOf('cmd_window_key').map((c) => `${c.args.code}:${c.args.down}`);
    assert.deepEqual(sent, ['KeyQ:true', 'KeyQ:false', 'ShiftLeft:true', 'Digit1:true', 'Digit1:false', 'ShiftLeft:false']);
    assert.equal(await p.page.inputValue('#vocabulary'), 'Vilnius!q');
    native.on('cmd_window_key', () => {
      throw 'hotkeys down';
    });
    native.on('cmd_log', () => null);
    await p.page.keyboard.press('KeyZ');
    await native.calledTimes('cmd_log', 2);
    assert.equal(native.callsOf('cmd_log')[0].args.message, 'window key forward failed: hotkeys down');
    await p.close();
  });
});
