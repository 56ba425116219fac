// The command client and the event subscription in a real page, over the application's bridge.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import type { Page } from 'playwright-core';
import { FakeNative, historyEntry, pageBundle, pagesForThisFile, recordedWith } from './harness.js';

const openTestPage = pagesForThisFile();

// The page's objects as the tests reach them.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Loose = any;

// Makes the api module, on the page's bridge, reachable as window.m.
async function loadApi(page: Page): Promise<void> {
  await page.evaluate(await pageBundle("export * from './src/api.ts';", 'm'));
}

test('answers and error texts reach the caller; unknown commands reject', async () => {
  const entry = historyEntry({ text: '</script>\u2028' });
  const native = new FakeNative({
    cmd_history_list: () => [entry],
    cmd_login: () => {
      throw 'Invalid login credentials';
    },
  });
  const p = await openTestPage('/history.html', { native });
  await loadApi(p.page);
  const outcomes = await p.page.evaluate(() => {
    const m = (window as Loose).m;
    const settle = (pr: Promise<unknown>) => pr.then((v) => ['ok', v], (e) => ['err', e]);
    return Promise.all([
      settle(m.api.historyList()),
      settle(m.api.login('a@b.c', 'x')),
      settle(m.api.logout()),
      settle(m.invoke('cmd_nope', {})),
    ]);
  });
  assert.deepEqual(outcomes, [
    ['ok', [entry]],
    ['err', 'Invalid login credentials'],
    ['err', 'Command cmd_logout not found'],
    ['err', 'Command cmd_nope not found'],
  ]);
  await p.close();
});

test('many calls are outstanding at once and each gets its own answer, in any order', async () => {
  const native = new FakeNative();
  const first = native.hold('cmd_get_meeting');
  const second = native.hold('cmd_wiki_page');
  const p = await openTestPage('/history.html', { native });
  await loadApi(p.page);
  const running = p.page.evaluate(() => {
    const m = (window as Loose).m;
    return Promise.all([m.api.getMeeting('m1'), m.api.wikiPage('garden'), m.api.appVersion()]);
  });
  await Promise.all([first.called, second.called]);
  const meeting = recordedWith('cmd_get_meeting', { id: 'm1' });
  const page = recordedWith('cmd_wiki_page', { slug: 'garden' });
  second.answer(page);
  first.answer(meeting);
  assert.deepEqual(await running, [meeting, page, '0.2.4']);
  await p.close();
});

test('unlisten removes the handler; a reload starts with fresh subscriptions', async () => {
  const p = await openTestPage('/history.html');
  await p.settled('cmd_auth_status');
  await loadApi(p.page);
  await p.page.evaluate(async () => {
    const win = window as Loose;
    win.__heard = [];
    win.__off = await win.m.listen('coach-updated', (e: Loose) => win.__heard.push(['a', e.event, e.payload]));
    await win.m.listen('coach-updated', (e: Loose) => win.__heard.push(['b', e.event, e.payload]));
  });
  await p.emit('coach-updated', 1);
  await p.page.evaluate(() => (window as Loose).__off());
  await p.emit('coach-updated', 2);
  assert.deepEqual(await p.page.evaluate(() => (window as Loose).__heard), [
    ['a', 'coach-updated', 1],
    ['b', 'coach-updated', 1],
    ['b', 'coach-updated', 2],
  ]);

  // After a reload only the new page's one subscription hears the event, once.
  await p.page.reload();
  await p.settled('cmd_auth_status');
  await loadApi(p.page);
  await p.page.evaluate(async () => {
    const win = window as Loose;
    win.__heard = [];
    win.__off = await win.m.listen('coach-updated', (e: Loose) => win.__heard.push(e.payload));
  });
  await p.emit('coach-updated', 3);
  await p.page.evaluate(() => (window as Loose).__off());
  await p.emit('coach-updated', 4);
  assert.deepEqual(await p.page.evaluate(() => (window as Loose).__heard), [3]);
  await p.close();
});

test('the framework services send their operations with the page arguments', async () => {
  const native = new FakeNative({
    'plugin:dialog|open': () => '/home/u/talk.MP3',
    'plugin:dialog|message': (args) => args.okLabel,
    'plugin:window|outer_position': () => ({ x: 10, y: 20 }),
    'plugin:window|set_position': () => null,
    'plugin:updater|check': () => {
      throw 'not available yet';
    },
  });
  const p = await openTestPage('/history.html', { native });
  await p.settled('cmd_auth_status');
  await loadApi(p.page);
  native.calls.length = 0;
  const outcomes = await p.page.evaluate(async () => {
    const m = (window as Loose).m;
    const settle = (pr: Promise<unknown>) => pr.then((v) => ['ok', v], (e) => ['err', e]);
    return [
      await settle(m.openFileDialog({ multiple: false, directory: false, filters: [m.AUDIO_FILTER] })),
      await settle(m.messageDialog('Sure?', { title: 'T', kind: 'warning', okLabel: 'Go', cancelLabel: 'Stay' })),
      await settle(m.outerPosition()),
      await settle(m.setPosition({ x: 30, y: 40 })),
      await settle(m.checkForUpdate()),
    ];
  });
  assert.deepEqual(outcomes, [
    ['ok', '/home/u/talk.MP3'],
    ['ok', 'Go'],
    ['ok', { x: 10, y: 20 }],
    ['ok', null],
    ['err', 'not available yet'],
  ]);
  const audio = ['mp3', 'm4a', 'wav', 'webm', 'ogg', 'oga', 'opus', 'flac', 'mp4', 'mpeg', 'mpga'];
  assert.deepEqual(native.calls, [
    {
      cmd: 'plugin:dialog|open',
      args: { multiple: false, directory: false, filters: [{ name: 'Audio', extensions: audio }] },
    },
    {
      cmd: 'plugin:dialog|message',
      args: { message: 'Sure?', title: 'T', kind: 'warning', okLabel: 'Go', cancelLabel: 'Stay' },
    },
    { cmd: 'plugin:window|outer_position', args: {} },
    { cmd: 'plugin:window|set_position', args: { x: 30, y: 40 } },
    { cmd: 'plugin:updater|check', args: {} },
  ]);
  await p.close();
});
