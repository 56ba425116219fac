// The Meeting view's records, speaker labels and colours, formats and copy texts. Pure.

export type { Meeting, MeetingIndexEntry, MeetingNotes, Segment, Topic } from '../../answers.js';
import type { Meeting, MeetingIndexEntry, MeetingNotes, Segment } from '../../answers.js';

export type SpeakerNames = Record<string, string> | null | undefined;

export const MEETING_LANGUAGES: readonly [string, string][] = [
  ['auto', 'Auto-detect language'],
  ['en', 'English'],
  ['lt', 'Lithuanian'],
  ['es', 'Spanish'],
  ['de', 'German'],
  ['fr', 'French'],
  ['pt', 'Portuguese'],
  ['it', 'Italian'],
  ['nl', 'Dutch'],
  ['pl', 'Polish'],
  ['ru', 'Russian'],
  ['uk', 'Ukrainian'],
  ['lv', 'Latvian'],
  ['et', 'Estonian'],
  ['sv', 'Swedish'],
  ['no', 'Norwegian'],
  ['da', 'Danish'],
  ['fi', 'Finnish'],
  ['tr', 'Turkish'],
  ['ar', 'Arabic'],
  ['hi', 'Hindi'],
  ['ja', 'Japanese'],
  ['ko', 'Korean'],
  ['zh', 'Chinese'],
];

const DIARIZED = /^s([0-9]+)$/;

function text(value: unknown): string {
  return typeof value === 'string' ? value : value == null ? '' : String(value);
}

export function speakerLabel(raw: unknown, names?: SpeakerNames): string {
  const label = text(raw);
  const stored = names && Object.hasOwn(names, label) ? text(names[label]).trim() : '';
  if (stored !== '') return stored;
  if (label === 'you') return 'You';
  if (label === 'others') return 'Others';
  const diarized = DIARIZED.exec(label);
  return diarized ? `Speaker ${diarized[1]}` : label;
}

// Java-style string hash over UTF-16 code units, wrapped to a signed 32-bit integer each step.
export function labelHash(label: string): number {
  let h = 0;
  for (let i = 0; i < label.length; i++) h = (Math.imul(h, 31) + label.charCodeAt(i)) | 0;
  return h;
}

export function speakerColourClass(raw: unknown): string {
  const label = text(raw);
  if (label === 'you') return 'mseg-you';
  if (label === 'others') return 'mseg-others';
  const diarized = DIARIZED.exec(label);
  // Digits beyond the safe integer range still pick their slot exactly.
  const slot = diarized
    ? Number((BigInt(diarized[1]!) + 3n) % 4n) + 1
    : (Math.abs(labelHash(label)) % 4) + 1;
  return `mseg-p${slot}`;
}

function pad2(n: number): string {
  return String(n).padStart(2, '0');
}

export function formatClock(ms: unknown): string {
  const s = Math.max(0, Math.floor((Number(ms) || 0) / 1000));
  return `${Math.floor(s / 60)}:${pad2(s % 60)}`;
}

export function formatMeetingMinutes(ms: unknown): string {
  const n = Math.floor((Number(ms) || 0) / 60_000 + 0.5);
  return n <= 0 ? '<1 min' : `${n} min`;
}

// One formatter for every date of the list: making one per call (as toLocaleString does) costs
// more than the rest of a row.
let meetingDates: Intl.DateTimeFormat | null = null;

export function formatMeetingDate(ms: unknown): string {
  meetingDates ??= new Intl.DateTimeFormat(undefined, {
    month: 'short',
    day: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
  });
  return meetingDates.format(new Date(Number(ms) || 0));
}

export function transcriptCopyText(segments: readonly Segment[] | null | undefined, names?: SpeakerNames): string {
  return (segments ?? [])
    .map((s) => `[${formatClock(s.t_ms)}] ${speakerLabel(s.speaker, names)}: ${text(s.text)}`)
    .join('\n');
}

export function notesCopyText(notes: MeetingNotes): string {
  const lines = [text(notes.title), '', `TL;DR: ${text(notes.tldr)}`, '', text(notes.summary), ''];
  for (const topic of notes.key_topics ?? []) {
    lines.push(`## ${text(topic.heading)}`);
    for (const point of topic.points ?? []) lines.push(`- ${text(point)}`);
    lines.push('');
  }
  const items = notes.action_items ?? [];
  if (items.length > 0) {
    lines.push('## Action items');
    for (const item of items) lines.push(`- [ ] ${text(item)}`);
  }
  return lines.join('\n');
}

// The meta line of a row of the meeting list.
export function listMeta(entry: MeetingIndexEntry): string {
  const parts = [formatMeetingDate(entry.started_at_ms), formatMeetingMinutes(entry.duration_ms)];
  const items = Number(entry.action_items) || 0;
  if (items > 0) parts.push(`${items} ${items === 1 ? 'action item' : 'action items'}`);
  if (!entry.has_notes) parts.push('no notes');
  return parts.join(' · ');
}

export function detailMeta(meeting: Meeting): string {
  const count = Array.isArray(meeting.segments) ? meeting.segments.length : 0;
  return [
    formatMeetingDate(meeting.started_at_ms),
    formatMeetingMinutes(meeting.duration_ms),
    `${count} segments`,
  ].join(' · ');
}

export function meetingTitle(meeting: Meeting): string {
  const title = meeting.notes ? text(meeting.notes.title) : '';
  return title !== '' ? title : 'Untitled meeting';
}

// What a "meeting-status" payload shows and does.
export interface StatusEffect {
  shown: string;
  goesLive: boolean;
  keepsStateLine: boolean;
  processing: boolean;
  isError: boolean;
  stops: boolean;
}

export function statusEffect(payload: unknown): StatusEffect {
  const p = text(payload);
  const shown =
    p === 'notes'
      ? 'Meeting ended — writing your notes…'
      : p === 'speakers'
        ? 'Meeting ended — figuring out who said what…'
        : p;
  const lower = p.toLowerCase();
  return {
    shown,
    goesLive: p.startsWith('recording'),
    keepsStateLine: p === 'stopped',
    processing: p === 'notes' || p === 'speakers',
    isError:
      lower.includes('error') ||
      lower.includes('needed') ||
      lower.includes('unavailable') ||
      p.startsWith('Not saved'),
    stops: p === 'stopped',
  };
}
