import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  BLOCKED_CHORDS,
  IDLE_RECORDER,
  RECORDABLE_KEYS,
  isForwardedCode,
  recorderKeyDown,
  recorderKeyUp,
  rejectionMessage,
  validateChord,
  type KeyInput,
  type RecorderState,
  type RecorderOutcome,
} from '../../src/views/shortcut/rules.js';

test('the rule sets have their sizes', () => {
  assert.equal(BLOCKED_CHORDS.size, 52);
  assert.equal(RECORDABLE_KEYS.size, 70);
});

test('validateChord', () => {
  const cases: [string, string | null][] = [
    ['Fn', null],
    ['Ctrl+Win', null],
    ['Fn+Space', null],
    ['Fn+KeyA', null],
    ['Ctrl+Alt+KeyK', null],
    ['Ctrl+Win+Space', null],
    ['F5', null],
    ['Delete', null],
    ['Ctrl+ShiftLeft', null],
    ['Ctrl', 'lone-modifier'],
    ['Win', 'lone-modifier'],
    ['ControlLeft', 'lone-modifier'],
    ['KeyA', 'types-text'],
    ['Shift+KeyA', 'types-text'],
    ['Space', 'types-text'],
    ['Enter', 'types-text'],
    ['Shift+Digit4', 'types-text'],
    ['Ctrl+KeyS', 'not-allowed'],
    ['Win+KeyD', 'not-allowed'],
    ['Ctrl+Shift', 'not-allowed'],
    ['Alt+F4', 'not-allowed'],
    ['Ctrl+KeyD', null],
    ['Win+KeyB', null],
  ];
  for (const [chord, reason] of cases) assert.equal(validateChord(chord), reason, chord);
});

test('rejection messages on each platform', () => {
  const cases: [Parameters<typeof rejectionMessage>, string][] = [
    [['not-allowed', 'Win+KeyS', true], 'This shortcut is not allowed: Command + S'],
    [['not-allowed', 'Ctrl+Shift', false], 'This shortcut is not allowed: Ctrl + Shift'],
    [['lone-modifier', 'Ctrl', true], 'Control on its own is part of every shortcut. Add a second key.'],
    [['types-text', 'Shift+KeyA', true], 'Shift + A types text. Add Ctrl, Alt or Command.'],
    [['types-text', 'Shift+KeyA', false], 'Shift + A types text. Add Ctrl, Alt or Win.'],
    [['unsupported', 'Ctrl+ArrowLeft', true], "Control + Left can't be used as a shortcut."],
  ];
  for (const [args, message] of cases) assert.equal(rejectionMessage(...args), message);
});

type Ev = ['down' | 'up', string, Partial<KeyInput>?];

// Runs key events through the recorder; returns every outcome that is not pending.
function run(events: Ev[]): RecorderOutcome[] {
  let state: RecorderState = IDLE_RECORDER;
  const out: RecorderOutcome[] = [];
  for (const [kind, code, flags] of events) {
    const key = { code, ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, ...flags };
    const step = kind === 'down' ? recorderKeyDown(state, key) : recorderKeyUp(state, key);
    state = step.state;
    if (step.outcome.kind !== 'pending') out.push(step.outcome);
  }
  return out;
}

test('the recorder turns key events into chords', () => {
  const ctrl = { ctrlKey: true };
  const cases: [string, Ev[], RecorderOutcome[]][] = [
    ['Fn alone', [['down', 'Fn'], ['up', 'Fn']], [{ kind: 'finish', chord: 'Fn' }]],
    [
      'Control alone is rejected and recording goes on',
      [['down', 'ControlLeft', ctrl], ['up', 'ControlLeft']],
      [{ kind: 'reject', chord: 'Ctrl', reason: 'lone-modifier' }],
    ],
    [
      'Control and Meta, Meta released first',
      [['down', 'ControlLeft', ctrl], ['down', 'MetaLeft', { ctrlKey: true, metaKey: true }],
        ['up', 'MetaLeft', ctrl], ['up', 'ControlLeft']],
      [{ kind: 'finish', chord: 'Ctrl+Win' }],
    ],
    [
      'Control and Shift is blocked',
      [['down', 'ControlLeft', ctrl], ['down', 'ShiftRight', { ctrlKey: true, shiftKey: true }],
        ['up', 'ControlLeft', { shiftKey: true }]],
      [{ kind: 'reject', chord: 'Ctrl+Shift', reason: 'not-allowed' }],
    ],
    [
      'a key chord empties the peak set: releasing the modifiers gives nothing',
      [['down', 'ControlLeft', ctrl], ['down', 'AltLeft', { ctrlKey: true, altKey: true }],
        ['down', 'KeyK', { ctrlKey: true, altKey: true }], ['up', 'KeyK'], ['up', 'AltLeft'],
        ['up', 'ControlLeft']],
      [{ kind: 'finish', chord: 'Ctrl+Alt+KeyK' }],
    ],
    [
      'Fn held adds Fn to a key chord',
      [['down', 'Fn'], ['down', 'Space']],
      [{ kind: 'finish', chord: 'Fn+Space' }],
    ],
    [
      'an arrow with Control is unsupported',
      [['down', 'ControlLeft', ctrl], ['down', 'ArrowLeft', ctrl]],
      [{ kind: 'reject', chord: 'Ctrl+ArrowLeft', reason: 'unsupported' }],
    ],
    [
      'Escape with Control is unsupported',
      [['down', 'Escape', ctrl]],
      [{ kind: 'reject', chord: 'Ctrl+Escape', reason: 'unsupported' }],
    ],
    ['Escape alone cancels', [['down', 'Escape']], [{ kind: 'cancel' }]],
    [
      'Shift+A types text',
      [['down', 'KeyA', { shiftKey: true }]],
      [{ kind: 'reject', chord: 'Shift+KeyA', reason: 'types-text' }],
    ],
    ['a plain key up is pending', [['up', 'KeyA']], []],
  ];
  for (const [name, events, outcomes] of cases) assert.deepEqual(run(events), outcomes, name);
});

test('key forwarding codes', () => {
  const yes = ['ControlLeft', 'OSRight', 'F1', 'F12', 'KeyQ', 'Digit0', 'Space', 'Equal', 'ScrollLock'];
  const no = ['Escape', 'ArrowUp', 'Numpad1', 'F123', 'Keya', 'Fn', 'CapsLock', 'IntlBackslash'];
  for (const code of yes) assert.equal(isForwardedCode(code), true, code);
  for (const code of no) assert.equal(isForwardedCode(code), false, code);
});
