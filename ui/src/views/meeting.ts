// Meeting view: recording, live transcript, the suggestion banner, the meeting list and one
// meeting's notes and transcript.
import { api, listen, type EventName, type Settings } from '../api.js';
import {
  all,
  confirmDialog,
  el,
  links,
  node,
  oneAtATime,
  quietly,
  setStatus,
  showToast,
} from '../frame/helpers.js';
import {
  MEETING_LANGUAGES,
  detailMeta,
  formatClock,
  listMeta,
  meetingTitle,
  notesCopyText,
  speakerColourClass,
  speakerLabel,
  statusEffect,
  transcriptCopyText,
  type Meeting,
  type MeetingIndexEntry,
  type Segment,
  type SpeakerNames,
} from './meeting/format.js';

type Panel = 'idle' | 'session' | 'detail';

const EXTENSION_URL = 'https://chromewebstore.google.com/detail/dictora';
const LISTENING = 'Listening… text appears as people talk.';
const ENDED = 'Meeting ended — writing your notes…';

const state = {
  liveSegments: [] as Segment[],
  openMeeting: null as Meeting | null,
  timer: null as ReturnType<typeof setInterval> | null,
  liveSince: 0,
  // Whether "meeting-done" arrived since the page last went live.
  doneSinceLive: false,
};

function errorText(e: unknown): string {
  const t = typeof e === 'string' ? e : e instanceof Error ? e.message : String(e ?? '');
  return t === '' ? 'error' : t;
}

// --- panels and the live state ------------------------------------------------------------------

export function showMeetingPanel(panel: Panel): void {
  const ids: Record<Panel, string> = {
    idle: 'meetingIdle',
    session: 'meetingSession',
    detail: 'meetingDetail',
  };
  for (const [key, id] of Object.entries(ids)) {
    const e = el(id);
    if (e) e.hidden = key !== panel;
  }
  if (panel === 'idle') quietly(refreshMeetingList);
}

function setProcessing(on: boolean): void {
  el('meetingSession')?.classList.toggle('msession-processing', on);
}

function setStopButton(enabled: boolean, label: string): void {
  const stop = el<HTMLButtonElement>('msessionStop');
  if (!stop) return;
  stop.disabled = !enabled;
  stop.textContent = label;
}

function setStateLine(text: string): void {
  const line = el('msessionState');
  if (line) line.textContent = text;
}

export function setMeetingLive(on: boolean): void {
  const dot = el('meetingNavDot');
  if (dot) dot.hidden = !on;
  if (state.timer !== null) clearInterval(state.timer);
  state.timer = null;
  if (!on) return;
  state.liveSince = Date.now();
  state.doneSinceLive = false;
  const timer = el('msessionTimer');
  if (timer) timer.textContent = '0:00';
  state.timer = setInterval(() => {
    const t = el('msessionTimer');
    if (t) t.textContent = formatClock(Date.now() - state.liveSince);
  }, 1000);
  setStateLine('Recording');
  setStopButton(true, 'End meeting');
  setProcessing(false);
}

function isLive(): boolean {
  return state.timer !== null;
}

function showListening(): void {
  const transcript = el('meetingTranscript');
  if (!transcript) return;
  drawings.delete(transcript);
  transcript.replaceChildren(node('p', 'mhint', LISTENING));
}

export function showMeetingSuggestion(title: unknown): void {
  const line = el('meetingSuggestTitle');
  if (line) line.textContent = typeof title === 'string' ? title : String(title ?? '');
  const banner = el('meetingSuggest');
  if (banner) banner.hidden = false;
  links.showView('meeting');
}

export function hideMeetingSuggestion(): void {
  const banner = el('meetingSuggest');
  if (banner) banner.hidden = true;
}

// --- starting and ending ------------------------------------------------------------------------

export async function startMeetingFromPage(fromButton = false): Promise<void> {
  state.liveSegments = [];
  showListening();
  const status = el('meetingStatus');
  setStatus(status, '');
  const toggle = el<HTMLButtonElement>('meetingToggle');
  if (fromButton && toggle) toggle.disabled = true;
  try {
    await api.startMeeting(el<HTMLSelectElement>('meetingLanguage')?.value || undefined);
    setMeetingLive(true);
    showMeetingPanel('session');
    hideMeetingSuggestion();
  } catch (e) {
    setStatus(status, errorText(e), true);
  } finally {
    if (fromButton && toggle) toggle.disabled = false;
  }
}

async function endMeeting(): Promise<void> {
  setStopButton(false, 'Ending…');
  try {
    await api.stopMeeting();
  } catch (e) {
    setStopButton(true, 'End meeting');
    setStateLine(errorText(e));
    return;
  }
  setMeetingLive(false);
  setStateLine(ENDED);
  setProcessing(true);
}

// --- events -------------------------------------------------------------------------------------

function onStatus(payload: unknown): void {
  const effect = statusEffect(payload);
  if (effect.goesLive && !isLive()) {
    setMeetingLive(true);
    showMeetingPanel('session');
    hideMeetingSuggestion();
    showListening();
  }
  if (!effect.keepsStateLine) setStateLine(effect.shown);
  if (effect.processing) {
    setMeetingLive(false);
    setProcessing(true);
    setStopButton(false, 'Ending…');
  }
  if (effect.isError) setStatus(el('meetingStatus'), effect.shown, true);
  if (effect.stops) {
    const failed = !state.doneSinceLive;
    setMeetingLive(false);
    // A recording that ended without its meeting (it could not run or not be saved) would
    // otherwise stand on the session panel for ever: back to the list, the error kept there.
    if (failed && !el('meetingSession')?.hidden) showMeetingPanel('idle');
  }
}

function onTranscript(payload: unknown): void {
  let segments: unknown;
  try {
    segments = typeof payload === 'string' ? JSON.parse(payload) : payload;
  } catch {
    return;
  }
  if (!Array.isArray(segments)) return;
  state.liveSegments = segments as Segment[];
  const transcript = el('meetingTranscript');
  if (!transcript) return;
  extendSegments(transcript, state.liveSegments);
  transcript.scrollTop = transcript.scrollHeight;
}

async function onDone(payload: unknown): Promise<void> {
  state.doneSinceLive = true;
  setMeetingLive(false);
  const id = (typeof payload === 'string' ? payload : '').trim();
  if (id === '' || !(await openMeeting(id))) showMeetingPanel('idle');
}

// --- segments -----------------------------------------------------------------------------------

// Segments drawn at once: more than fill the transcript's scrolled box. The rest follow a slice
// per frame, each as many as fit in a part of the frame and at most SLICE_SEGMENTS (their style
// and layout come on top, in the frame), so that a long meeting shows its first screen at once
// and never holds the page, whatever the machine's speed.
const FIRST_SEGMENTS = 60;
const SLICE_MS = 8;
const SLICE_SEGMENTS = 400;
// Drawn between two looks at the clock.
const SEGMENTS_PER_STEP = 25;
// Segments per group: the transcript holds a few dozen groups rather than thousands of blocks, so
// that drawing more lays out the groups it fills and steps over the others, where a flat list
// walks every block before them.
const GROUP_SEGMENTS = 50;

// A speaker's class and label, worked out once per drawing rather than once per segment.
interface SpeakerLook {
  colour: string;
  label: string;
  renamable: boolean;
}

// What a container shows: the segments it is to show and how many of them are drawn so far.
interface Drawing {
  segments: readonly Segment[];
  drawn: number;
  names: SpeakerNames;
  rename: ((raw: string) => void) | null;
  // Kept scrolled to its end as segments arrive (the live transcript).
  follow: boolean;
  speakers: Map<string, SpeakerLook>;
  // The group the next segment joins while it has room.
  group: HTMLElement | null;
}
const drawings = new WeakMap<HTMLElement, Drawing>();

function newDrawing(segments: readonly Segment[], names: SpeakerNames, rename: Drawing['rename']): Drawing {
  return { segments, drawn: 0, names, rename, follow: false, speakers: new Map(), group: null };
}

function speakerLook(drawing: Drawing, raw: string): SpeakerLook {
  let look = drawing.speakers.get(raw);
  if (!look) {
    look = {
      colour: speakerColourClass(raw),
      label: speakerLabel(raw, drawing.names),
      renamable: drawing.rename !== null && raw !== 'you' && raw !== 'others',
    };
    drawing.speakers.set(raw, look);
  }
  return look;
}

function segmentBlock(segment: Segment, drawing: Drawing): HTMLElement {
  const raw = typeof segment?.speaker === 'string' ? segment.speaker : String(segment?.speaker ?? '');
  const look = speakerLook(drawing, raw);
  const block = node('div', `mseg ${look.colour}`);
  const head = node('div', 'mseg-head');
  const rename = drawing.rename;
  let label: HTMLElement;
  if (look.renamable && rename) {
    // A speaker that can be named is a button, so the keyboard reaches it too.
    const button = node('button', 'mseg-speaker mseg-rename', look.label);
    button.type = 'button';
    button.title = 'Click to name this speaker';
    button.addEventListener('click', () => rename(raw));
    label = button;
  } else {
    label = node('span', 'mseg-speaker', look.label);
  }
  head.append(label, node('span', 'mseg-time', formatClock(segment?.t_ms)));
  block.append(head, node('div', 'mseg-text', String(segment?.text ?? '')));
  return block;
}

// Draws more of the container's segments: up to `count`, or with a deadline as many as fit
// before it (one step at least).
function drawMore(container: HTMLElement, drawing: Drawing, count: number, deadline = Infinity): void {
  const fragment = document.createDocumentFragment();
  const last = Math.min(drawing.segments.length, drawing.drawn + count);
  while (drawing.drawn < last) {
    const end = Math.min(last, drawing.drawn + SEGMENTS_PER_STEP);
    for (let i = drawing.drawn; i < end; i++) {
      if (drawing.group === null || i % GROUP_SEGMENTS === 0) {
        drawing.group = node('div', 'mseg-group');
        fragment.append(drawing.group);
      }
      drawing.group.append(segmentBlock(drawing.segments[i]!, drawing));
    }
    drawing.drawn = end;
    if (performance.now() >= deadline) break;
  }
  container.append(fragment);
  if (drawing.follow) container.scrollTop = container.scrollHeight;
}

// Draws the rest a slice per frame, each just after a frame went out (so the first screen is
// painted before any more work), until done or until a newer drawing takes the container.
function drawLater(container: HTMLElement, drawing: Drawing): void {
  requestAnimationFrame(() =>
    setTimeout(() => {
      if (drawings.get(container) !== drawing) return;
      drawMore(container, drawing, SLICE_SEGMENTS, performance.now() + SLICE_MS);
      if (drawing.drawn < drawing.segments.length) drawLater(container, drawing);
    }, 0),
  );
}

export function renderSegments(
  container: HTMLElement,
  segments: readonly Segment[],
  names: SpeakerNames,
  rename: ((raw: string) => void) | null,
): void {
  const drawing = newDrawing(segments, names, rename);
  drawings.set(container, drawing);
  if (segments.length === 0) {
    container.replaceChildren(node('p', 'mhint', 'No speech captured yet.'));
    return;
  }
  container.replaceChildren();
  drawMore(container, drawing, FIRST_SEGMENTS);
  if (drawing.drawn < segments.length) drawLater(container, drawing);
}

function sameSegment(a: Segment, b: Segment): boolean {
  return a?.t_ms === b?.t_ms && a?.speaker === b?.speaker && a?.text === b?.text;
}

// Brings the container to `segments` by drawing only the new ones when what it shows is their
// beginning; anything else draws it again.
function extendSegments(container: HTMLElement, segments: readonly Segment[]): void {
  const drawing = drawings.get(container);
  const shown = drawing?.segments ?? [];
  const grows =
    drawing !== undefined &&
    shown.length > 0 &&
    segments.length >= shown.length &&
    shown.every((segment, i) => sameSegment(segment, segments[i]!));
  if (!grows) {
    renderSegments(container, segments, null, null);
    drawings.get(container)!.follow = true;
    return;
  }
  const pending = drawing.drawn < shown.length;
  drawing.segments = segments;
  if (!pending) drawMore(container, drawing, segments.length);
}

// --- the list and one meeting -------------------------------------------------------------------

export async function refreshMeetingList(): Promise<void> {
  let entries: MeetingIndexEntry[];
  try {
    entries = await api.listMeetings();
  } catch (e) {
    console.error('meeting list failed', e);
    return;
  }
  const list = el('meetingList');
  if (!list) return;
  if (!Array.isArray(entries) || entries.length === 0) {
    list.replaceChildren(
      node('p', 'mhint', 'No meetings yet — your recorded meetings, notes, and action items will collect here.'),
    );
    return;
  }
  list.replaceChildren(
    ...entries.map((entry) => {
      const row = node('button', 'mrow');
      (row as HTMLButtonElement).type = 'button';
      const body = node('span', 'mrow-body');
      body.append(node('strong', 'mrow-title', String(entry.title ?? '')), node('span', 'mrow-meta', listMeta(entry)));
      row.append(body, node('span', 'mrow-chevron', '›'));
      row.addEventListener('click', () => void openMeeting(String(entry.id ?? '')));
      return row;
    }),
  );
}

// Opens a meeting in the detail panel; false when it cannot be loaded.
export async function openMeeting(id: string): Promise<boolean> {
  let meeting: Meeting;
  try {
    meeting = await api.getMeeting(id);
  } catch (e) {
    console.error('open meeting failed', e);
    return false;
  }
  state.openMeeting = meeting;
  renderMeetingDetail(meeting);
  showMeetingPanel('detail');
  return true;
}

function block(heading: string): HTMLElement {
  const section = node('section', 'md-block');
  section.append(node('h3', 'md-block-title', heading));
  return section;
}

function bulletList(items: readonly unknown[], className = ''): HTMLElement {
  const ul = node('ul', className);
  for (const item of items) ul.append(node('li', '', String(item ?? '')));
  return ul;
}

function renderNotes(container: HTMLElement, meeting: Meeting): void {
  container.replaceChildren();
  const notes = meeting.notes;
  if (!notes) {
    const hint = node(
      'p',
      'mhint',
      meeting.notes_error ? `Notes couldn't be generated: ${meeting.notes_error}` : 'No notes for this meeting yet.',
    );
    const button = node('button', 'mbtn mbtn-primary', 'Generate notes') as HTMLButtonElement;
    button.type = 'button';
    button.addEventListener('click', () => void regenerate(meeting.id, button, hint));
    container.append(hint, button);
    return;
  }
  if (notes.tldr) {
    const b = block('TL;DR');
    b.append(node('p', 'md-tldr', String(notes.tldr)));
    container.append(b);
  }
  if (notes.summary) {
    const b = block('Executive summary');
    b.append(node('p', '', String(notes.summary)));
    container.append(b);
  }
  const topics = Array.isArray(notes.key_topics) ? notes.key_topics : [];
  if (topics.length > 0) {
    const b = block('Key topics');
    for (const topic of topics) {
      b.append(node('h4', 'md-topic', String(topic?.heading ?? '')));
      if (Array.isArray(topic?.points) && topic.points.length > 0) b.append(bulletList(topic.points));
    }
    container.append(b);
  }
  const items = Array.isArray(notes.action_items) ? notes.action_items : [];
  if (items.length > 0) {
    const b = block('Action items');
    b.append(bulletList(items, 'md-actions'));
    container.append(b);
  }
}

async function regenerate(id: string, button: HTMLButtonElement, hint: HTMLElement): Promise<void> {
  button.disabled = true;
  button.textContent = 'Writing notes…';
  try {
    const meeting = await api.regenerateNotes(id);
    state.openMeeting = meeting;
    renderMeetingDetail(meeting);
  } catch (e) {
    button.disabled = false;
    button.textContent = 'Generate notes';
    hint.textContent = `Notes couldn't be generated: ${errorText(e)}`;
  }
}

async function renameSpeaker(meeting: Meeting, raw: string): Promise<void> {
  const names = meeting.speaker_names ?? {};
  const current = Object.hasOwn(names, raw) ? String(names[raw]) : '';
  const answer = window.prompt(`Who is ${speakerLabel(raw, names)}? (leave empty to reset)`, current);
  if (answer === null) return;
  try {
    const updated = await api.renameSpeaker(meeting.id, raw, answer);
    state.openMeeting = updated;
    renderMeetingDetail(updated);
  } catch (e) {
    console.error('rename speaker failed', e);
  }
}

export function renderMeetingDetail(meeting: Meeting): void {
  const title = el('mdTitle');
  if (title) title.textContent = meetingTitle(meeting);
  const meta = el('mdMeta');
  if (meta) meta.textContent = detailMeta(meeting);
  const notSaved = el('mdNotSaved');
  if (notSaved) {
    notSaved.textContent = meeting.not_saved ?? '';
    notSaved.hidden = !meeting.not_saved;
  }
  const notes = el('mdNotes');
  if (notes) renderNotes(notes, meeting);
  const transcript = el('mdTranscript');
  if (transcript) {
    const segments = Array.isArray(meeting.segments) ? meeting.segments : [];
    renderSegments(transcript, segments, meeting.speaker_names, (raw) => void renameSpeaker(meeting, raw));
  }
}

function chooseTab(key: string): void {
  for (const tab of all<HTMLElement>('.mtab')) tab.classList.toggle('active', tab.dataset.tab === key);
  const notes = el('mdNotes');
  const transcript = el('mdTranscript');
  if (notes) notes.hidden = key !== 'notes';
  if (transcript) transcript.hidden = key !== 'transcript';
}

function copy(text: string): void {
  api.copyToClipboard(text).catch((e: unknown) => console.error('copy failed', e));
}

async function deleteOpenMeeting(): Promise<void> {
  const meeting = state.openMeeting;
  if (!meeting) return;
  const confirmed = await confirmDialog("Delete this meeting and its notes? This can't be undone.", {
    title: 'Delete meeting',
    kind: 'warning',
    okLabel: 'Delete',
    cancelLabel: 'Cancel',
  });
  if (!confirmed) return;
  try {
    await api.deleteMeeting(meeting.id);
  } catch (e) {
    console.error('delete meeting failed', e);
  }
  backToList();
}

function backToList(): void {
  state.openMeeting = null;
  // Emptied before it is hidden: hiding thousands of drawn blocks costs the page several times
  // more than removing them, and the next meeting opened draws its own.
  const transcript = el('mdTranscript');
  if (transcript) {
    drawings.delete(transcript);
    transcript.replaceChildren();
  }
  showMeetingPanel('idle');
}

// --- the two settings ---------------------------------------------------------------------------

async function saveSetting(key: string, value: unknown, context: string): Promise<void> {
  try {
    await api.updateSettings({ [key]: value });
  } catch (e) {
    console.error(context, e);
  }
}

// The language list and the auto-record box from a settings record (the Settings view's refill).
export function applyMeetingSettings(settings: Settings): void {
  const select = el<HTMLSelectElement>('meetingLanguage');
  const language = typeof settings.meeting_language === 'string' && settings.meeting_language !== ''
    ? settings.meeting_language
    : 'auto';
  if (select && MEETING_LANGUAGES.some(([value]) => value === language)) select.value = language;
  const box = el<HTMLInputElement>('meetingAutoRecord');
  if (box) box.checked = settings.auto_record_meetings === undefined ? true : Boolean(settings.auto_record_meetings);
}

function wireControls(): void {
  const select = el<HTMLSelectElement>('meetingLanguage');
  if (select) {
    select.replaceChildren(
      ...MEETING_LANGUAGES.map(([value, label]) => {
        const option = document.createElement('option');
        option.value = value;
        option.textContent = label;
        return option;
      }),
    );
    select.addEventListener('change', () =>
      void saveSetting('meeting_language', select.value || 'auto', 'save meeting language failed'),
    );
  }
  const box = el<HTMLInputElement>('meetingAutoRecord');
  box?.addEventListener('change', () =>
    void saveSetting('auto_record_meetings', box.checked, 'save auto-record failed'),
  );
  el('meetingGetExtension')?.addEventListener('click', () => {
    api.openUrl(EXTENSION_URL).catch((e: unknown) => console.error('open extension page failed', e));
  });
  el('meetingToggle')?.addEventListener('click', () => void startMeetingFromPage(true));
  el('meetingSuggestStart')?.addEventListener('click', () => void startMeetingFromPage());
  el('meetingSuggestDismiss')?.addEventListener('click', () => {
    hideMeetingSuggestion();
    quietly(() => api.dismissMeetingSuggestion());
  });
  el('msessionStop')?.addEventListener('click', () => void endMeeting());
  el('meetingCopy')?.addEventListener('click', () => {
    if (state.liveSegments.length > 0) copy(transcriptCopyText(state.liveSegments, null));
  });
  el('mdBack')?.addEventListener('click', backToList);
  el('mdCopyNotes')?.addEventListener('click', () => {
    const notes = state.openMeeting?.notes;
    if (notes) copy(notesCopyText(notes));
  });
  el('mdCopyTranscript')?.addEventListener('click', () => {
    const m = state.openMeeting;
    if (m) copy(transcriptCopyText(m.segments, m.speaker_names));
  });
  const deleteOnce = oneAtATime(deleteOpenMeeting);
  el('mdDelete')?.addEventListener('click', () => void deleteOnce());
  for (const tab of all<HTMLElement>('.mtab')) {
    tab.addEventListener('click', () => chooseTab(tab.dataset.tab ?? 'notes'));
  }
}

export const BRIDGE_BACK_TOAST = 'The browser extension reaches Dictora again.';

// The extension bridge's port: the notice under the meeting controls while another program holds
// it. A toast tells of each change: the problem, and the port coming back.
function showBridgeProblem(problem: unknown, toast: boolean): void {
  const notice = el('meetingBridge');
  const text = typeof problem === 'string' && problem !== '' ? problem : null;
  const had = notice ? !notice.hidden : false;
  if (notice) {
    notice.textContent = text ?? '';
    notice.hidden = text === null;
  }
  if (!toast) return;
  if (text !== null) showToast(text, 'flame');
  else if (had) showToast(BRIDGE_BACK_TOAST);
}

function subscribe(event: EventName, handler: (payload: unknown) => unknown): void {
  listen(event, (e) => void handler(e.payload)).catch((err: unknown) =>
    console.error(`listen ${event}`, err),
  );
}

// Start-up: wires the view, subscribes its five events and reads the pending suggestion, the
// bridge's port, whether a meeting records and the meeting list.
export function wireMeeting(): void {
  wireControls();
  api
    .getSettings()
    .then(applyMeetingSettings)
    .catch((e: unknown) => console.error('meeting settings', e));
  subscribe('meeting-detected', showMeetingSuggestion);
  api
    .getMeetingSuggestion()
    .then((title) => {
      if (typeof title === 'string' && title !== '') showMeetingSuggestion(title);
    })
    .catch(() => {});
  // Read once at load, since the bridge tells of a taken port before any page listens.
  api
    .meetingBridge()
    .then((problem) => showBridgeProblem(problem, true))
    .catch((e: unknown) => console.error('meeting bridge', e));
  subscribe('meeting-bridge', (problem) => showBridgeProblem(problem, true));
  subscribe('meeting-transcript', onTranscript);
  subscribe('meeting-status', onStatus);
  subscribe('meeting-done', onDone);
  api
    .meetingActive()
    .then((active) => {
      if (active !== true) return;
      setMeetingLive(true);
      showMeetingPanel('session');
    })
    .catch(() => {});
  quietly(refreshMeetingList);
}
