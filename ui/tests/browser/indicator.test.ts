// The recording indicator page: meter, elapsed time, transcribing look, cancel and drag.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import type { Page } from 'playwright-core';
import { FakeNative, pagesForThisFile, type OpenedPage, type PageOptions } from './harness.js';

const openTestPage = pagesForThisFile();

async function indicator(options: PageOptions = {}): Promise<OpenedPage> {
  const p = await openTestPage('/indicator.html', {
    viewport: { width: 228, height: 40 },
    ...options,
  });
  await p.page.waitForLoadState('load');
  return p;
}

function meter(page: Page): Promise<{ lit: number[]; heights: string[]; elapsed: string }> {
  return page.evaluate(() => {
    const segs = Array.from(document.querySelectorAll<HTMLElement>('#meter .bar-segment'));
    return {
      lit: segs.filter((s) => s.classList.contains('active')).map((s) => Number(s.dataset.i)),
      heights: segs.map((s) => getComputedStyle(s).height),
      elapsed: document.getElementById('elapsed')!.textContent ?? '',
    };
  });
}

async function centre(page: Page, selector: string): Promise<{ x: number; y: number }> {
  const box = await page.locator(selector).boundingBox();
  assert.ok(box, selector);
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

const px = (n: number) => `${n}px`;

test('a fresh page shows an empty meter, 00:00 and the pulsing red dot', async () => {
  const p = await indicator();
  assert.equal(await p.page.title(), 'Dictora Indicator');
  assert.deepEqual(await meter(p.page), { lit: [], heights: Array(8).fill('4px'), elapsed: '00:00' });
  const look = await p.page.evaluate(() => {
    const dot = getComputedStyle(document.getElementById('dot')!);
    return {
      transcribing: document.getElementById('dot')!.classList.contains('transcribing'),
      colour: dot.backgroundColor,
      animation: dot.animationName,
      page: getComputedStyle(document.body).backgroundColor,
    };
  });
  assert.deepEqual(look, {
    transcribing: false,
    colour: 'rgb(255, 59, 48)',
    animation: 'dot-pulse',
    page: 'rgba(0, 0, 0, 0)',
  });
  await p.close();
});

test('each tick sets the lit segments, their heights and the elapsed time', async () => {
  const p = await indicator();
  // level, elapsed_ms, lit segments, heights of segments 0..7, elapsed text
  const cases: [unknown, unknown, number[], number[], string][] = [
    [0.05, 999, [0], [5.5, 4, 4, 4, 4, 4, 4, 4], '00:00'],
    [0.7, 59_999, [0, 1, 2, 3, 4, 5, 6, 7], [18, 18, 18, 18, 18, 18, 18, 18], '00:59'],
    [0.3, 60_000, [0, 1, 2], [13, 14, 15, 4, 4, 4, 4, 4], '01:00'],
    [0, 6_000_000, [], [4, 4, 4, 4, 4, 4, 4, 4], '100:00'],
    [0.1, 61_500, [0], [7, 4, 4, 4, 4, 4, 4, 4], '01:01'],
    ['loud', null, [], [4, 4, 4, 4, 4, 4, 4, 4], '00:00'],
  ];
  // The height transition would show in-between values: the page clock stands still, so let the
  // 60 ms transition finish before reading.
  for (const [level, elapsed, lit, heights, text] of cases) {
    await p.emit('recording-tick', { level, elapsed_ms: elapsed });
    await p.page.evaluate(() =>
      Promise.all(document.getAnimations().filter((a) => a instanceof CSSTransition).map((a) => a.finish())),
    );
    assert.deepEqual(await meter(p.page), { lit, heights: heights.map(px), elapsed: text }, String(level));
  }
  await p.emit('recording-tick', null);
  assert.equal((await meter(p.page)).elapsed, '00:00');
  await p.close();
});

test('"mode-change" shows the transcribing look only while the state is "transcribing"', async () => {
  const p = await indicator();
  const cases: [unknown, boolean][] = [
    [{ state: 'transcribing' }, true],
    [{ state: 'recording' }, false],
    [{ state: 'transcribing' }, true],
    [null, false],
    [{ state: 'transcribing' }, true],
    ['transcribing', false],
  ];
  for (const [payload, spinning] of cases) {
    await p.emit('mode-change', payload);
    const look = await p.page.evaluate(() => {
      const dot = document.getElementById('dot')!;
      return [dot.classList.contains('transcribing'), getComputedStyle(dot).animationName];
    });
    assert.deepEqual(look, [spinning, spinning ? 'dot-spin' : 'dot-pulse'], JSON.stringify(payload));
  }
  await p.close();
});

test('a click on the dot cancels; pressing it and moving never drags', async () => {
  const native = new FakeNative({
    cmd_cancel_recording: () => null,
    'plugin:window|outer_position': () => ({ x: 0, y: 0 }),
  });
  const p = await indicator({ native });
  const dot = await centre(p.page, '#dot');
  await p.page.mouse.move(dot.x, dot.y);
  await p.page.mouse.down();
  await p.page.mouse.move(dot.x + 40, dot.y + 3, { steps: 4 });
  await p.page.mouse.up();
  await p.page.mouse.click(dot.x, dot.y);
  await native.calledTimes('cmd_cancel_recording', 1);
  assert.deepEqual(native.calls, [{ cmd: 'cmd_cancel_recording', args: {} }]);
  assert.equal(await p.page.evaluate(() => document.getElementById('bar')!.classList.contains('dragging')), false);
  await p.close();
});

test('dragging the pill at pixel ratio 2 moves the window twice the pointer offset', async () => {
  const native = new FakeNative({
    'plugin:window|outer_position': () => ({ x: 100, y: 200 }),
    'plugin:window|set_position': () => null,
  });
  const p = await indicator({ native, deviceScaleFactor: 2 });
  assert.equal(await p.page.evaluate(() => window.devicePixelRatio), 2);
  const start = await centre(p.page, '#elapsed');
  // A press with the secondary button starts nothing; the primary one reads the position.
  await p.page.mouse.move(start.x, start.y);
  await p.page.mouse.down({ button: 'right' });
  await p.page.mouse.up({ button: 'right' });
  await p.page.mouse.down();
  await p.page.waitForFunction(() => document.getElementById('bar')!.classList.contains('dragging'));
  assert.deepEqual(native.calls, [{ cmd: 'plugin:window|outer_position', args: {} }]);
  await p.page.mouse.move(start.x + 10, start.y + 5);
  await p.page.mouse.move(start.x - 20, start.y - 3);
  // Far outside the page: the captured pointer still drives the window.
  await p.page.mouse.move(start.x + 300, start.y + 100);
  await native.calledTimes('plugin:window|set_position', 3);
  await p.page.mouse.up();
  assert.equal(await p.page.evaluate(() => document.getElementById('bar')!.classList.contains('dragging')), false);
  await p.page.mouse.move(start.x + 50, start.y);
  await p.page.mouse.click((await centre(p.page, '#dot')).x, start.y);
  await native.calledTimes('cmd_cancel_recording', 1);
  assert.deepEqual(
    native.callsOf('plugin:window|set_position').map((c) => c.args),
    [
      { x: 120, y: 210 },
      { x: 60, y: 194 },
      { x: 700, y: 400 },
    ],
  );
  await p.close();
});

test('a failed position read starts no drag', async () => {
  const native = new FakeNative({
    'plugin:window|outer_position': () => {
      throw 'plugin:window|outer_position not allowed on window indicator';
    },
    'plugin:window|set_position': () => null,
    cmd_cancel_recording: () => null,
  });
  const p = await indicator({ native });
  const start = await centre(p.page, '#elapsed');
  await p.page.mouse.move(start.x, start.y);
  await p.page.mouse.down();
  await p.settled('plugin:window|outer_position');
  await p.page.mouse.move(start.x + 30, start.y + 2, { steps: 3 });
  await p.page.mouse.up();
  const dot = await centre(p.page, '#dot');
  await p.page.mouse.click(dot.x, dot.y);
  await native.calledTimes('cmd_cancel_recording', 1);
  assert.deepEqual(
    native.calls.map((c) => c.cmd),
    ['plugin:window|outer_position', 'cmd_cancel_recording'],
  );
  assert.equal(await p.page.evaluate(() => document.getElementById('bar')!.classList.contains('dragging')), false);
  await p.close();
});
