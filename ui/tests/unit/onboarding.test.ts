import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  STEPS,
  anchoredCardTop,
  chooseSteps,
  clampIndex,
  credentialsProblem,
  firstHeard,
  pointerTop,
  stepTitles,
} from '../../src/views/onboarding/steps.js';
import type { HistoryEntry } from '../../src/views/records.js';

test('the steps of a run: the account step only signed out, the others only on a tour', () => {
  const cases: [boolean, boolean, string[]][] = [
    [false, true, ['Dictora types what you say', 'Create your account', 'Home', 'Insights', 'Coach', 'Try it', 'You are set up']],
    [true, true, ['Dictora types what you say', 'Home', 'Insights', 'Coach', 'Try it', 'You are set up']],
    [false, false, ['Create your account']],
    [true, false, []],
  ];
  for (const [signedIn, tour, titles] of cases) {
    assert.deepEqual(chooseSteps(signedIn, tour).map((s) => s.title), titles, `${signedIn} ${tour}`);
  }
});

test('the table: views behind the tour, anchors on the sidebar, the main buttons', () => {
  assert.deepEqual(
    STEPS.map((s) => [s.kind ?? '', s.view ?? '', s.anchor ?? '', s.cta ?? '']),
    [
      ['', '', '', 'Continue'],
      ['account', '', '', ''],
      ['', 'home', 'home', 'Continue'],
      ['', 'insights', 'insights', 'Continue'],
      ['', 'coach', 'coach', 'Continue'],
      ['tryit', 'home', '', ''],
      ['done', '', '', 'Start using Dictora'],
    ],
  );
  assert.equal(STEPS[5].body, '');
});

test('the replay titles leave out the closing step', () => {
  assert.deepEqual(stepTitles(), ['Dictora types what you say', 'Create your account', 'Home', 'Insights', 'Coach', 'Try it']);
});

test('a start index is clamped to the run', () => {
  const cases: [number, number, number][] = [
    [0, 7, 0],
    [6, 7, 6],
    [9, 7, 6],
    [-3, 6, 0],
    [2.7, 6, 2],
    [Number.NaN, 6, 0],
    [3, 1, 0],
    [0, 0, 0],
  ];
  for (const [index, count, want] of cases) assert.equal(clampIndex(index, count), want, `${index} of ${count}`);
});

test('the account form checks before sending', () => {
  const EMPTY = 'Enter an email and a password.';
  const SHORT = 'Pick a password with at least 8 characters.';
  const cases: [Parameters<typeof credentialsProblem>, string | null][] = [
    [['signup', '', 'long enough'], EMPTY],
    [['signup', 'a@example.com', ''], EMPTY],
    [['login', '', ''], EMPTY],
    [['signup', 'a@example.com', '1234567'], SHORT],
    [['signup', 'a@example.com', '12345678'], null],
    [['login', 'a@example.com', '1'], null],
  ];
  for (const [args, want] of cases) assert.equal(credentialsProblem(...args), want, JSON.stringify(args));
});

test('an anchored card stands level with its item, inside the window', () => {
  const cases: [number, number, number, number][] = [
    // window height, card height, item top, card top
    [760, 220, 100, 88],
    [760, 220, 10, 16],
    [760, 220, 700, 516],
    [300, 400, 100, -124],
  ];
  for (const [h, card, item, want] of cases) assert.equal(anchoredCardTop(h, card, item), want);
  assert.equal(pointerTop(100, 40, 88), 32);
  assert.equal(pointerTop(10, 20, 16), 18);
});

test('the try-it step shows the newest transcript that worked and has words', () => {
  let next = 1;
  const entry = (text: string, words: number, error: string | null = null): HistoryEntry => ({
    id: next++,
    timestamp_unix_ms: 0,
    duration_ms: 1000,
    word_count: words,
    text,
    error,
  });
  const cases: [HistoryEntry[], string | null][] = [
    [[], null],
    [[entry('', 0)], null],
    [[entry('lost', 2, 'network down')], null],
    [[entry('', 0), entry('failed', 1, 'timeout'), entry('hello there', 2, null)], 'hello there'],
    [[entry('newest words', 2), entry('older', 1)], 'newest words'],
  ];
  for (const [list, want] of cases) assert.equal(firstHeard(list), want);
});
