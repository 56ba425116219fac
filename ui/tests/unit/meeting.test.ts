import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  MEETING_LANGUAGES,
  detailMeta,
  formatClock,
  formatMeetingDate,
  formatMeetingMinutes,
  labelHash,
  listMeta,
  meetingTitle,
  notesCopyText,
  speakerColourClass,
  speakerLabel,
  statusEffect,
  transcriptCopyText,
  type Meeting,
} from '../../src/views/meeting/format.js';

test('speaker labels: stored names, You, Others, Speaker N, anything else as it is', () => {
  const names = { s2: '  Ann ', s3: '   ', Bob: 'Robert' };
  const cases: [string, string][] = [
    ['you', 'You'],
    ['others', 'Others'],
    ['s2', 'Ann'],
    ['s3', 'Speaker 3'],
    ['s02', 'Speaker 02'],
    ['s5', 'Speaker 5'],
    ['S1', 'S1'],
    ['s', 's'],
    ['s1a', 's1a'],
    ['Bob', 'Robert'],
    ['Carol', 'Carol'],
    ['constructor', 'constructor'],
  ];
  for (const [raw, label] of cases) assert.equal(speakerLabel(raw, names), label, raw);
  assert.equal(speakerLabel('s2', null), 'Speaker 2');
});

test('colour classes: fixed for you, others and diarized slots; a stable hash otherwise', () => {
  const cases: [string, string][] = [
    ['you', 'mseg-you'],
    ['others', 'mseg-others'],
    ['s1', 'mseg-p1'],
    ['s4', 'mseg-p4'],
    ['s5', 'mseg-p1'],
    ['s0', 'mseg-p4'],
    ['s99999999999999999999', 'mseg-p3'],
    ['S1', `mseg-p${(Math.abs(labelHash('S1')) % 4) + 1}`],
  ];
  for (const [raw, cls] of cases) assert.equal(speakerColourClass(raw), cls, raw);
  // Java's String.hashCode values, wrapped to 32 bits.
  assert.equal(labelHash('S1'), 83 * 31 + 49);
  assert.equal(labelHash('hello'), 99_162_322);
  // Outside the Basic Multilingual Plane: its first UTF-16 unit, then the second.
  assert.equal(labelHash('😀'), 0xd83d * 31 + 0xde00);
  assert.equal(speakerColourClass('Ann Smith'), speakerColourClass('Ann Smith'));
  // The most negative hash: its magnitude is taken without overflow.
  assert.match(speakerColourClass('polygenelubricants'), /^mseg-p[1-4]$/);
  assert.equal(labelHash('polygenelubricants'), -2_147_483_648);
  assert.equal(speakerColourClass('polygenelubricants'), 'mseg-p1');
});

test('formatClock, formatMeetingMinutes and formatMeetingDate', () => {
  const clocks: [number, string][] = [[0, '0:00'], [7_999, '0:07'], [750_000, '12:30'], [4_503_000, '75:03']];
  for (const [ms, text] of clocks) assert.equal(formatClock(ms), text);
  const minutes: [number, string][] = [[0, '<1 min'], [29_999, '<1 min'], [30_000, '1 min'], [90_000, '2 min'], [3_600_000, '60 min']];
  for (const [ms, text] of minutes) assert.equal(formatMeetingMinutes(ms), text);
  assert.equal(formatMeetingDate(Date.UTC(2025, 2, 9, 15, 4)).replace(/\u202f/g, ' '), 'Mar 9, 11:04 AM');
});

test('copy texts of a transcript and of notes', () => {
  const segments = [
    { t_ms: 0, speaker: 'you', text: 'Hello' },
    { t_ms: 65_000, speaker: 's2', text: 'Hi' },
  ];
  assert.equal(transcriptCopyText(segments, { s2: 'Ann' }), '[0:00] You: Hello\n[1:05] Ann: Hi');
  assert.equal(transcriptCopyText([], null), '');
  const notes = {
    title: 'Weekly',
    tldr: 'Short',
    summary: '',
    key_topics: [{ heading: 'Budget', points: ['Up 5%', 'Q3'] }, { heading: 'Hiring', points: [] }],
    action_items: ['Send deck'],
  };
  assert.equal(
    notesCopyText(notes),
    'Weekly\n\nTL;DR: Short\n\n\n\n## Budget\n- Up 5%\n- Q3\n\n## Hiring\n\n## Action items\n- [ ] Send deck',
  );
  assert.equal(
    notesCopyText({ ...notes, key_topics: [], action_items: [] }),
    'Weekly\n\nTL;DR: Short\n\n\n',
  );
});

test('list and detail meta lines, and the title', () => {
  const entry = { id: 'm', started_at_ms: Date.UTC(2025, 2, 9, 15, 4), duration_ms: 90_000, title: 'T', segments: 3 };
  const date = formatMeetingDate(entry.started_at_ms);
  const cases: [number, boolean, string][] = [
    [0, true, `${date} · 2 min`],
    [1, true, `${date} · 2 min · 1 action item`],
    [3, false, `${date} · 2 min · 3 action items · no notes`],
  ];
  for (const [action_items, has_notes, text] of cases) {
    assert.equal(listMeta({ ...entry, action_items, has_notes }), text);
  }
  const meeting: Meeting = {
    id: 'm',
    started_at_ms: entry.started_at_ms,
    duration_ms: 20_000,
    segments: [{ t_ms: 0, speaker: 'you', text: 'x' }],
    speaker_names: {},
    notes: null,
    notes_error: null,
    not_saved: null,
  };
  assert.equal(detailMeta(meeting), `${date} · <1 min · 1 segments`);
  assert.equal(meetingTitle(meeting), 'Untitled meeting');
  const notes = { title: '', tldr: '', summary: '', key_topics: [], action_items: [] };
  assert.equal(meetingTitle({ ...meeting, notes }), 'Untitled meeting');
  assert.equal(meetingTitle({ ...meeting, notes: { ...notes, title: 'Plan' } }), 'Plan');
});

test('the 24 meeting languages, auto first', () => {
  assert.equal(MEETING_LANGUAGES.length, 24);
  assert.deepEqual(MEETING_LANGUAGES[0], ['auto', 'Auto-detect language']);
  assert.deepEqual(MEETING_LANGUAGES[23], ['zh', 'Chinese']);
});

test('what each status payload shows and does', () => {
  const cases: [string, string, string][] = [
    // payload, shown, flags: Live / Keep / Processing / Error / Stop
    ['recording', 'recording', 'L'],
    ['recording (mic only — system audio unavailable)', 'recording (mic only — system audio unavailable)', 'LE'],
    ['Transcription error: 500', 'Transcription error: 500', 'E'],
    ['Sign-in needed: no', 'Sign-in needed: no', 'E'],
    ['Error saving meeting: disk', 'Error saving meeting: disk', 'E'],
    ['Error: no microphone', 'Error: no microphone', 'E'],
    ['Not saved: No space left on device', 'Not saved: No space left on device', 'E'],
    ['meeting ended — finishing up and writing notes', 'meeting ended — finishing up and writing notes', ''],
    ['speakers', 'Meeting ended — figuring out who said what…', 'P'],
    ['notes', 'Meeting ended — writing your notes…', 'P'],
    ['stopped', 'stopped', 'KS'],
  ];
  for (const [payload, shown, flags] of cases) {
    const e = statusEffect(payload);
    assert.equal(e.shown, shown, payload);
    const got =
      (e.goesLive ? 'L' : '') +
      (e.keepsStateLine ? 'K' : '') +
      (e.processing ? 'P' : '') +
      (e.isError ? 'E' : '') +
      (e.stops ? 'S' : '');
    assert.equal(got, flags, payload);
  }
});
