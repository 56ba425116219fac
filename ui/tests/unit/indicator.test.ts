// The recording indicator's meter, elapsed time and drag arithmetic.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { dragTarget, formatElapsed, litSegments, segmentHeight } from '../../src/indicator/model.js';

test('the meter lights round(level x 8 x 1.4) segments, a half going up', () => {
  const cases: [unknown, number][] = [
    [0, 0],
    [0.04, 0], // 0.448
    [0.045, 1], // 0.504
    [0.05, 1], // 0.56
    [0.1, 1], // 1.12
    [0.5, 6], // 5.6
    [0.67, 8], // 7.504
    [0.7, 8], // 7.84
    [1, 11], // all eight light
    [-0.2, 0],
    [Number.NaN, 0],
    ['0.5', 6],
    [undefined, 0],
  ];
  for (const [level, lit] of cases) assert.equal(litSegments(level), lit, String(level));
});

test('lit segments rise towards the right and never exceed 18 px; unlit ones stay at 4 px', () => {
  const cases: [number, number, number][] = [
    // level, segment, height
    [0, 0, 4],
    [0, 7, 4],
    [0.05, 0, 5.5],
    [0.05, 1, 4],
    [0.7, 0, 18],
    [0.7, 7, 18],
    [0.3, 0, 13], // three lit: 4 + 9 + i
    [0.3, 1, 14],
    [0.3, 2, 15],
    [0.3, 3, 4],
  ];
  for (const [level, i, px] of cases) assert.equal(segmentHeight(level, i), px, `${level} #${i}`);
});

test('elapsed time is MM:SS with minutes growing past 99', () => {
  const cases: [unknown, string][] = [
    [0, '00:00'],
    [999, '00:00'],
    [59_999, '00:59'],
    [60_000, '01:00'],
    [605_000, '10:05'],
    [6_000_000, '100:00'],
    [-5, '00:00'],
    ['abc', '00:00'],
  ];
  for (const [ms, text] of cases) assert.equal(formatElapsed(ms), text, String(ms));
});

test('drag positions come from the drag start, scaled by the pixel ratio and rounded', () => {
  const start = { pointerX: 100, pointerY: 50, windowX: 400, windowY: 300 };
  const cases: [number, number, number, { x: number; y: number }][] = [
    [110, 50, 1, { x: 410, y: 300 }],
    [110, 50, 2, { x: 420, y: 300 }],
    [90, 45, 2, { x: 380, y: 290 }],
    [100.3, 50.6, 1.5, { x: 400, y: 301 }],
    [110, 60, 0, { x: 410, y: 310 }], // no ratio given counts as 1
  ];
  for (const [x, y, ratio, target] of cases) {
    assert.deepEqual(dragTarget(start, x, y, ratio), target, `${x},${y} at ${ratio}`);
  }
});
