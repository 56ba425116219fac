// The Upload and Logs views in a real page: the file chooser with its options and a cancel, the
// buttons around a deferred transcription, the 240-character cut, and the log timer that reads
// only while the view is visible and auto-refresh is ticked.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import type { Page } from 'playwright-core';
import { pagesForThisFile, type OpenedPage } from './harness.js';
import { HOSTILE, settingsNative } from './settings-fixture.js';

const openTestPage = pagesForThisFile();

async function view(key: string, native = settingsNative()): Promise<OpenedPage> {
  const p = await openTestPage('/history.html', { native });
  await p.settled('cmd_get_settings');
  await p.page.click(`.nav-item[data-view="${key}"]`);
  return p;
}

function state(page: Page) {
  return page.evaluate(() => ({
    label: document.getElementById('uploadFilename')?.textContent,
    choose: (document.getElementById('uploadChoose') as HTMLButtonElement).disabled,
    transcribe: (document.getElementById('uploadTranscribe') as HTMLButtonElement).disabled,
    status: document.getElementById('uploadStatus')?.textContent,
    error: document.getElementById('uploadStatus')?.classList.contains('error'),
    result: document.getElementById('uploadResultCard')?.hidden === false
      ? document.getElementById('uploadResultText')?.textContent
      : null,
  }));
}

describe('upload', () => {
  test('choose, cancel, transcribe with saveToHistory, and again after a failure', async () => {
    const native = settingsNative();
    const picks: unknown[] = ['/home/ann/Talks/Long name Q3.WAV', null];
    native.on('plugin:dialog|open', () => picks.shift() ?? null);
    const p = await view('upload', native);
    assert.deepEqual(await state(p.page), {
      label: 'No file chosen', choose: false, transcribe: true, status: '', error: false, result: null,
    });
    await p.page.click('#uploadTranscribe', { force: true });
    await p.page.click('#uploadChoose');
    await p.settled('plugin:dialog|open');
    assert.deepEqual(native.callsOf('plugin:dialog|open')[0].args, {
      multiple: false,
      directory: false,
      filters: [{ name: 'Audio', extensions: ['mp3', 'm4a', 'wav', 'webm', 'ogg', 'oga', 'opus', 'flac', 'mp4', 'mpeg', 'mpga'] }],
    });
    await p.page.click('#uploadChoose');
    await p.settled('plugin:dialog|open', 2);
    assert.equal((await state(p.page)).label, 'Long name Q3.WAV');
    assert.equal(await p.page.isChecked('#uploadSaveHistory'), false);
    await p.page.click('#uploadSaveHistory');
    const held = native.hold('cmd_transcribe_upload');
    await p.page.click('#uploadTranscribe');
    await held.called;
    assert.deepEqual(native.callsOf('cmd_transcribe_upload')[0].args, {
      path: '/home/ann/Talks/Long name Q3.WAV',
      saveToHistory: true,
    });
    assert.deepEqual(await state(p.page), {
      label: 'Long name Q3.WAV', choose: true, transcribe: true,
      status: 'Transcribing… this can take a while for long files.', error: false, result: null,
    });
    held.answer('Hello there.\nSecond line.');
    await p.settled('cmd_transcribe_upload');
    assert.deepEqual(await state(p.page), {
      label: 'Long name Q3.WAV', choose: false, transcribe: false, status: 'Done.', error: false,
      result: 'Hello there.\nSecond line.',
    });
    native.on('cmd_copy_to_clipboard', () => null);
    await p.page.click('#uploadCopy');
    await p.settled('cmd_copy_to_clipboard');
    assert.equal(native.callsOf('cmd_copy_to_clipboard')[0].args.text, 'Hello there.\nSecond line.');
    const long = 'x'.repeat(300);
    native.on('cmd_transcribe_upload', () => {
      throw long;
    });
    await p.page.click('#uploadTranscribe');
    await p.settled('cmd_transcribe_upload', 2);
    const failed = await state(p.page);
    assert.equal(failed.status, `${'x'.repeat(240)}…`);
    assert.equal(failed.error, true);
    assert.equal(failed.result, null);
    assert.equal(failed.transcribe, false);
    await p.close();
  });

  for (const evil of HOSTILE) {
    test(`hostile names and texts stay text: ${evil}`, async () => {
      const native = settingsNative();
      native.on('plugin:dialog|open', () => `/tmp/${evil}`);
      native.on('cmd_transcribe_upload', () => evil);
      const p = await view('upload', native);
      await p.page.click('#uploadChoose');
      await p.settled('plugin:dialog|open');
      await p.page.click('#uploadTranscribe');
      await p.settled('cmd_transcribe_upload');
      const s = await state(p.page);
      assert.equal(s.result, evil);
      const pwned = await p.page.evaluate(() => ({
        pwned: (window as unknown as { __pwned?: number }).__pwned,
        nodes: document.querySelectorAll('.view-upload img, .view-upload script').length,
      }));
      assert.deepEqual(pwned, { pwned: undefined, nodes: 0 });
      await p.close();
    });
  }
});

describe('logs', () => {
  test('the 3 s timer reads only while the view shows and auto-refresh is ticked', async () => {
    const native = settingsNative();
    const lines = ['', 'INFO one\nINFO two'];
    native.on('cmd_read_log', () => lines.shift() ?? 'INFO later');
    const p = await openTestPage('/history.html', { native });
    await p.settled('cmd_get_settings');
    await p.page.clock.pauseAt(Date.UTC(2025, 2, 9, 16, 0, 0));
    await p.page.clock.runFor(9000);
    assert.equal(native.callsOf('cmd_read_log').length, 0);
    await p.page.evaluate(() => {
      for (const s of Array.from(document.querySelectorAll<HTMLElement>('section.view'))) {
        s.hidden = !s.classList.contains('view-logs');
      }
      document.getElementById('logsRefresh')?.click();
    });
    await p.settled('cmd_read_log');
    assert.equal(await p.page.textContent('#logsContent'), '(empty)');
    assert.deepEqual(native.callsOf('cmd_read_log')[0].args, { lines: 500 });
    await p.page.clock.runFor(3000);
    await p.settled('cmd_read_log', 2);
    assert.equal(await p.page.textContent('#logsContent'), 'INFO one\nINFO two');
    await p.page.click('#logsAutoRefresh');
    await p.page.clock.runFor(9000);
    assert.equal(native.callsOf('cmd_read_log').length, 2);
    native.on('cmd_read_log', () => {
      throw 'no log folder';
    });
    await p.page.click('#logsRefresh');
    await p.settled('cmd_read_log', 3);
    assert.equal(await p.page.textContent('#logsContent'), 'Failed to read log: no log folder');
    await p.close();
  });
});
