import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  analysisText,
  diagnosticsText,
  feedbackMessage,
  logTailText,
  stepLabel,
  vocabularyText,
} from '../../src/views/dev/format.js';
import { ClickCounter, type Timers } from '../../src/views/dev/unlock.js';
import { DIAGNOSTICS, DIAGNOSTICS_TEXT } from '../browser/dev-fixture.js';

test('diagnostics: one field a line, labels padded to 15 characters', () => {
  assert.equal(diagnosticsText(DIAGNOSTICS), DIAGNOSTICS_TEXT);
  const lines = diagnosticsText({ ...DIAGNOSTICS, signed_in_as: null, onboarding_done: false }).split('\n');
  assert.equal(lines[2], 'signed in as   nobody');
  assert.equal(lines[6], 'onboarding     not done');
  for (const l of lines) assert.match(l, /^.{15}\S/);
  const taken = 'Another program (user nobody) is using port 43917: …';
  assert.equal(diagnosticsText({ ...DIAGNOSTICS, meeting_bridge: taken }), `${DIAGNOSTICS_TEXT}\nmeet bridge    ${taken}`);
});

test('run results', () => {
  assert.equal(
    analysisText({ score: 71, transcript_count: 18, corpus_word_count: 2400, summary: 'Clear.' }),
    'score 71 · 18 transcripts · 2400 words\nClear.',
  );
  assert.equal(
    vocabularyText({
      distinct_words: 812,
      total_words: 5300,
      windows: [{}, {}, {}, {}, {}],
      window_words: 1000,
      used_once: 390,
      coverage_50: 41,
    }),
    '812 different words across 5300\n5 full 1000-word windows · 390 used once\nhalf of everything = 41 words',
  );
  assert.match(vocabularyText({ windows: null }), /^0 full /m);
});

test('log tail: trimmed, and empty for nothing but white space', () => {
  const cases: [unknown, string][] = [
    ['', '(log is empty)'],
    ['\n  \n\t\n', '(log is empty)'],
    [null, '(log is empty)'],
    ['\nINFO a\nINFO b\n\n', 'INFO a\nINFO b'],
  ];
  for (const [answer, shown] of cases) assert.equal(logTailText(answer), shown);
});

test('report: step labels and the attached install details', () => {
  assert.equal(stepLabel(0, 'Home'), '1. Home');
  assert.equal(
    feedbackMessage('It froze.', 'version        0.2.4'),
    'It froze.\n\n--- install ---\nversion        0.2.4',
  );
});

// Timers driven by hand: `advance` runs whatever falls due.
function manualTimers() {
  let now = 0;
  let next = 1;
  const due = new Map<number, { at: number; run: () => void }>();
  const timers: Timers = {
    set: (run, ms) => {
      due.set(next, { at: now + ms, run });
      return next++;
    },
    clear: (id) => void due.delete(id),
  };
  const advance = (ms: number) => {
    now += ms;
    for (const [id, t] of [...due]) {
      if (t.at <= now) {
        due.delete(id);
        t.run();
      }
    }
  };
  return { timers, advance };
}

test('unlock gesture: five clicks within 1.5 s of each other', () => {
  const cases: { gaps: number[]; fires: number[] }[] = [
    { gaps: [0, 1499, 1499, 1499, 1499], fires: [4] },
    { gaps: [0, 100, 100, 100, 1500, 100], fires: [] },
    { gaps: [0, 10, 10, 10, 10, 10, 10, 10, 10, 10], fires: [4, 9] },
    { gaps: [0, 10, 10, 10, 10, 10, 10, 10, 10], fires: [4] },
  ];
  for (const { gaps, fires } of cases) {
    const { timers, advance } = manualTimers();
    const counter = new ClickCounter(timers);
    const fired: number[] = [];
    gaps.forEach((gap, i) => {
      advance(gap);
      if (counter.click()) fired.push(i);
    });
    assert.deepEqual(fired, fires, JSON.stringify(gaps));
  }
});
