// The pages' command client against the real test build: every wrapper of api.ts is called over
// the binary's test socket, signed in against the fakes with a prepared HOME, with arguments
// built as the views build them (ids from earlier answers). A decoding refusal, an unknown
// command or an answer that does not fit the shape the views read (answers.ts) fails the test.
// The answers are recorded for the Chromium suites (harness.ts replays them).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import {
  api,
  AUDIO_FILTER,
  checkForUpdate,
  downloadAndInstall,
  messageDialog,
  openFileDialog,
  outerPosition,
  relaunch,
  setPosition,
} from '../../src/api.js';
import { ANSWERS, problemsOf, type Command } from '../../src/answers.js';
import { MEETING_LANGUAGES } from '../../src/views/meeting/format.js';
import { localDateKey } from '../../src/frame/format.js';
import { App, BUILD, Fakes, Home, REPO, socketBridge, writeFile, type Reply } from './native.js';

const EMAIL = 'ada@example.com';
const PASSWORD = 'correct horse battery';
const DAY_MS = 86_400_000;
const RECORDING = process.env.DICTORA_ANSWERS ?? join(BUILD, 'page-answers.json');

// The refusals of the dispatcher itself, which no view can handle.
const REFUSAL = [/^invalid args\b/, /^Command .* not found$/, /^state not managed /];

interface Recorded {
  args: Record<string, unknown>;
  ok?: unknown;
  err?: string;
}

const recording: Record<string, Recorded[]> = {};
const problems: string[] = [];
const usedWrappers = new Set<string>();

function seen(name: string, args: Record<string, unknown>, reply: Reply): void {
  (recording[name] ??= []).push({ args, ...reply });
  if ('err' in reply) {
    if (REFUSAL.some((r) => r.test(reply.err))) problems.push(`${name} ${JSON.stringify(args)}: ${reply.err}`);
    return;
  }
  const shape = ANSWERS[name as Command];
  if (!shape) return; // a framework operation
  for (const p of problemsOf(shape, reply.ok, name)) problems.push(p);
}

// The client as views use it, noting which wrappers were called.
const client = new Proxy(api, {
  get(target, key: string) {
    usedWrappers.add(key);
    return target[key as keyof typeof api];
  },
});

// Runs a call that must succeed: its answer is returned; a failure is noted.
async function must<T>(what: string, call: () => Promise<T>): Promise<T | undefined> {
  try {
    return await call();
  } catch (e) {
    problems.push(`${what} failed: ${String(e)}`);
    return undefined;
  }
}

// Runs a call whose outcome may be a refusal by its handler (no kept audio, no window, ...);
// only the dispatcher's refusals count, and seen() notes those.
async function either(call: () => Promise<unknown>): Promise<void> {
  await call().catch(() => {});
}

let fakes: Fakes;
let home: Home;
let app: App;

function historyFile(now: number): string {
  const entry = (id: number, at: number, text: string, error: string | null, words: number) => ({
    id,
    timestamp_unix_ms: at,
    duration_ms: error ? 1500 : 4200,
    word_count: words,
    text,
    error,
  });
  // Enough words for two filler windows (2000 words each) and the vocabulary windows.
  const filler = 'so um we kept the garden going and like watered the beans every single morning';
  const long = Array.from({ length: 80 }, (_, i) => `${filler} ${i % 7 === 0 ? 'basically' : 'again'}`).join('. ');
  const longWords = long.split(/\s+/).length;
  const longOnes = [7, 6, 5, 4].map((id) => entry(id, now - (8 - id) * 600_000, long, null, longWords));
  const entries = [
    ...longOnes,
    entry(3, now - 3_600_000, '', 'network down', 0),
    entry(2, now - 2 * 3_600_000, 'So um we planned the garden and like the budget for spring.', null, 11),
    entry(1, now - 2 * DAY_MS, 'Basically the review moves to Thursday, you know.', null, 8),
  ];
  return JSON.stringify({
    next_id: 8,
    entries,
    total_success_count: 6,
    total_words: 19 + 4 * longWords,
    total_duration_ms: 25200,
    daily: {},
  });
}

function meetingFile(now: number): string {
  return JSON.stringify({
    id: 'm1',
    started_at_ms: now - DAY_MS,
    duration_ms: 1_925_000,
    language: 'en',
    segments: [
      { t_ms: 0, speaker: 'you', text: 'Shall we start with the budget?' },
      { t_ms: 7000, speaker: 's1', text: 'We are about five percent over.' },
      { t_ms: 14000, speaker: 'others', text: 'Thursday works.' },
    ],
    speaker_names: {},
    notes: {
      title: 'Weekly budget sync',
      tldr: 'Budget is 5% over.',
      summary: 'The quarter in numbers.',
      key_topics: [{ heading: 'Budget', points: ['5% over plan'] }],
      action_items: ['Bea sends the revised sheet'],
    },
    notes_error: null,
  });
}

const SETTINGS = {
  microphone_id: null,
  hotkey_push_to_talk: 'Ctrl+Win',
  hotkey_toggle: 'Ctrl+Win+Space',
  vocabulary: '',
  beep_on_start: false,
  beep_on_stop: false,
  type_into_focused_app: true,
  save_to_history: true,
  ai_cleanup: true,
  language: 'en',
  auto_record_meetings: false,
  theme: 'system',
  meeting_language: 'auto',
  onboarding_done: true,
  dev_panel: false,
  hands_free_double_tap: false,
  hotkeys_migrated: true,
};

async function prepare(): Promise<void> {
  await fakes.control('POST', 'users', { email: EMAIL, password: PASSWORD, user_metadata: { full_name: 'Ada Lovelace' } });
  const tokens = (await fakes.control('POST', 'tokens', { email: EMAIL })) as { refresh_token: string };
  await fakes.control('POST', 'rules', [
    { listener: 'backend', method: 'POST', path: '/v1/transcribe', require_bearer: true, body: { text: 'Uploaded words here.' } },
    {
      listener: 'backend',
      method: 'POST',
      path: '/v1/polish',
      require_bearer: true,
      body: { choices: [{ message: { content: 'Uploaded words here.' } }] },
    },
    { listener: 'backend', method: 'GET', path: '/updates/latest.json', body: { version: '0.3.0' } },
  ]);
  const now = Date.now();
  writeFile(join(home.data, 'settings.json'), JSON.stringify(SETTINGS));
  writeFile(join(home.data, '.autostart_initialized'), '1');
  writeFile(join(home.data, 'session.json'), JSON.stringify({ refresh_token: tokens.refresh_token, email: EMAIL }));
  const account = home.account(EMAIL);
  writeFile(join(account, 'history.json'), historyFile(now));
  writeFile(join(account, 'meetings', 'm1.json'), meetingFile(now));
  const pages = join(account, 'wiki', 'pages');
  writeFile(
    join(pages, 'garden-plan.md'),
    '---\ntitle: Garden plan\ntype: project\ntags: [home]\nupdated: 2025-03-04\nsources: [2025-03-04]\n---\n\n' +
      'Raised beds, see [[budget]].\n',
  );
  writeFile(
    join(pages, 'budget.md'),
    '---\ntitle: Budget\ntype: concept\ntags: []\nupdated: 2025-03-05\nsources: [2025-03-05]\n---\n\nBack to [[garden-plan]].\n',
  );
  // A short WAV (16 kHz mono, a tenth of a second of silence) for the upload.
  const samples = Buffer.alloc(3200);
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + samples.length, 4);
  header.write('WAVEfmt ', 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(1, 22);
  header.writeUInt32LE(16000, 24);
  header.writeUInt32LE(32000, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36);
  header.writeUInt32LE(samples.length, 40);
  writeFileSync(join(home.path, 'note.wav'), Buffer.concat([header, samples]));
}

before(async () => {
  fakes = await Fakes.start();
  home = new Home();
  await prepare();
  app = await App.start(home, {
    ...(await fakes.env()),
    PATH: `${join(REPO, 'tests', 'fakes', 'bin')}:${process.env.PATH ?? ''}`,
    FAKE_XDG_OPEN_LOG: join(home.path, 'opened.log'),
    DICTORA_TEST_MEETING_CHUNK_MS: '500',
  });
  (globalThis as unknown as { window: unknown }).window = { __dictora: socketBridge(app, seen) };
});

let passed = false;

after(async () => {
  if (!passed && home) {
    // What the binary wrote, for the failure's reader.
    const text = (() => {
      try {
        return readFileSync(join(home.path, 'stderr.txt'), 'utf8');
      } catch {
        return '';
      }
    })();
    process.stderr.write(`--- the binary's standard error (last lines) ---\n${text.split('\n').slice(-60).join('\n')}\n`);
  }
  await app?.stop();
  await fakes?.stop();
  home?.remove();
});

async function settingsAndApp(): Promise<void> {
  await must('appVersion', () => client.appVersion());
  await must('storeBuild', () => client.storeBuild());
  await must('authStatus', () => client.authStatus());
  await must('authSaveStatus', () => client.authSaveStatus());
  await must('accountFirstName', () => client.accountFirstName());
  const record = await must('getSettings', () => client.getSettings());
  if (record) await must('saveSettings', () => client.saveSettings({ ...record, theme: 'dark' }));
  // The views send only the keys they changed (each view's set below); the answer is the whole
  // record as written.
  const changeSets: [string, Record<string, unknown>][] = [
    ['the Settings form', {
      vocabulary: 'Vilnius', beep_on_start: true, beep_on_stop: false, type_into_focused_app: true,
      save_to_history: true, ai_cleanup: true, hotkey_push_to_talk: 'Ctrl+Win', hotkey_toggle: 'Ctrl+Win+Space',
    }],
    ['the theme picker', { theme: 'light' }],
    ['the shortcut dialog', { hotkey_toggle: 'Ctrl+Alt+KeyJ', hands_free_double_tap: false }],
    ['the Meeting language', { meeting_language: 'de' }],
    ['the Meeting auto-record box', { auto_record_meetings: false }],
    ['the Dev unlock', { dev_panel: true }],
  ];
  for (const [view, changes] of changeSets) {
    const updated = await must(`updateSettings (${view})`, () => client.updateSettings(changes));
    const missed = Object.entries(changes).filter(([k, v]) => updated && (updated as Record<string, unknown>)[k] !== v);
    if (missed.length) problems.push(`updateSettings (${view}) answered without ${missed.map(([k]) => k).join(', ')}`);
  }
  await must('desktopSession', () => client.desktopSession());
  await must('addGnomeShortcut', () => client.addGnomeShortcut());
  await must('setOnboardingDone(false)', () => client.setOnboardingDone(false));
  await must('setOnboardingDone()', () => client.setOnboardingDone());
  const launch = await must('getAutoLaunch', () => client.getAutoLaunch());
  await must('setAutoLaunch', () => client.setAutoLaunch(!launch));
  await must('setAutoLaunch back', () => client.setAutoLaunch(Boolean(launch)));
  await must('hotkeysSuspend(true)', () => client.hotkeysSuspend(true));
  await must('hotkeysSuspend(false)', () => client.hotkeysSuspend(false));
  await must('windowKey down', () => client.windowKey('KeyK', true));
  await must('windowKey up', () => client.windowKey('KeyK', false));
  await must('log', () => client.log('window key forward failed: contract check'));
  await must('readLog (the Logs view)', () => client.readLog(500));
  await must('readLog (the Dev tail)', () => client.readLog(14));
  await must('diagnostics', () => client.diagnostics());
  await must('fetchLatestVersion', () => client.fetchLatestVersion());
  await must('emailSupport', () => client.emailSupport());
  await must('openUrl', () => client.openUrl('https://chromewebstore.google.com/detail/dictora'));
  await must('openSettings', () => client.openSettings());
  await must('openHistory', () => client.openHistory());
  await must('cancelRecording', () => client.cancelRecording());
  await must('sendFeedback', () => client.sendFeedback('idea', 'More shortcuts, please.'));
}

async function history(): Promise<void> {
  const list = (await must('historyList', () => client.historyList())) ?? [];
  const failed = list.find((e) => e.error);
  const worked = list.find((e) => !e.error);
  assert.ok(failed && worked, 'the prepared history has a failed and a successful entry');
  // As Home and Insights ask: the texts of the newest entries only.
  for (const texts of [1, 0]) {
    const brief = (await must(`historyList(${texts})`, () => client.historyList(texts))) ?? [];
    assert.deepEqual(brief, list.map((e, i) => (i < texts ? e : { ...e, text: '' })), `historyList(${texts})`);
  }
  await must('historyTotals', () => client.historyTotals());
  await must('historyTotalCount', () => client.historyTotalCount());
  await must('historySaveStatus', () => client.historySaveStatus());
  await must('dailyStats', () => client.dailyStats());
  await must('historySearch', () => client.historySearch('garden'));
  await must('copyToClipboard', () => client.copyToClipboard(worked.text));
  await must('retype', () => client.retype('hi'));
  // The test desktop types through XTest, which asks nothing: no problem, and asking is a no-op.
  assert.equal(await must('typingProblem', () => client.typingProblem()), null);
  await must('allowTyping', () => client.allowTyping());
  // Home's Resend and canRetry send the entry's id as the list gave it. No dictation ran in this
  // process, so no audio is kept: the handler's refusal, not the decoding, answers.
  assert.equal(await must('canRetry', () => client.canRetry(failed.id)), false);
  await either(() => client.retryTranscription(failed.id));
  const retried = recording.cmd_retry_transcription?.at(-1);
  assert.equal(retried?.err, 'audio for this transcript is no longer available');
  await must('transcribeUpload', () => client.transcribeUpload(join(home.path, 'note.wav'), false));
  await must('transcribeUpload to history', () => client.transcribeUpload(join(home.path, 'note.wav'), true));
}

async function insights(): Promise<void> {
  const list = (await client.historyList().catch(() => [])) ?? [];
  const day = localDateKey(list.find((e) => !e.error)?.timestamp_unix_ms ?? Date.now());
  await must('getCachedDaySummary before', () => client.getCachedDaySummary(day));
  await must('summarizeDay', () => client.summarizeDay(day));
  await must('getCachedDaySummary', () => client.getCachedDaySummary(day));
  await must('getCachedWeekSummary before', () => client.getCachedWeekSummary());
  await must('summarizeWeek', () => client.summarizeWeek());
  await must('getCachedWeekSummary', () => client.getCachedWeekSummary());
  const seenIds = (await must('getSeenAchievements', () => client.getSeenAchievements())) ?? [];
  await must('saveSeenAchievements', () => client.saveSeenAchievements([...seenIds, 'first_words']));
  await must('getSeenAchievements after', () => client.getSeenAchievements());
  await must('getCachedLanguageAnalysis before', () => client.getCachedLanguageAnalysis());
  await must('analyzeLanguage', () => client.analyzeLanguage());
  await must('getCachedLanguageAnalysis', () => client.getCachedLanguageAnalysis());
  await must('getCoachHistory', () => client.getCoachHistory());
  await must('fillerTimeline', () => client.fillerTimeline());
  await must('vocabulary', () => client.vocabulary());
}

async function meetings(): Promise<void> {
  const list = (await must('listMeetings', () => client.listMeetings())) ?? [];
  const id = list[0]?.id;
  assert.ok(id, 'the prepared meeting is listed');
  const meeting = await must('getMeeting', () => client.getMeeting(id));
  const speaker = meeting?.segments.find((s) => s.speaker !== 'you')?.speaker ?? 's1';
  await must('renameSpeaker', () => client.renameSpeaker(id, speaker, 'Bea'));
  await must('regenerateNotes', () => client.regenerateNotes(id));
  await must('getMeetingSuggestion', () => client.getMeetingSuggestion());
  await must('dismissMeetingSuggestion', () => client.dismissMeetingSuggestion());
  await must('meetingActive', () => client.meetingActive());
  await must('meetingBridge', () => client.meetingBridge());
  const from = app.events.length;
  await must('startMeeting (a chosen language)', () => client.startMeeting(MEETING_LANGUAGES[1]?.[0]));
  await must('meetingActive while recording', () => client.meetingActive());
  await must('stopMeeting', () => client.stopMeeting());
  await app.event('meeting-done', from);
  await must('startMeeting (no language)', () => client.startMeeting(undefined));
  const second = app.events.length;
  await must('stopMeeting again', () => client.stopMeeting());
  await app.event('meeting-done', second);
  await must('deleteMeeting', () => client.deleteMeeting(id));
}

async function wiki(): Promise<void> {
  const graph = await must('wikiGraph', () => client.wikiGraph());
  const slug = graph?.nodes[0]?.slug;
  assert.ok(slug, 'the prepared wiki pages are in the graph');
  await must('wikiPage', () => client.wikiPage(slug));
  await must('wikiStatus', () => client.wikiStatus());
  await either(() => client.wikiIngestNow());
  await must('wikiDeletePage', () => client.wikiDeletePage(slug));
}

// A native dialog stays until a key closes it: Escape is pressed (on this run's own desktop)
// until the call answers.
async function dismissed<T>(what: string, call: () => Promise<T>): Promise<T | undefined> {
  let settled = false;
  const running = must(what, call).finally(() => (settled = true));
  const end = Date.now() + 30_000;
  while (!settled && Date.now() < end) {
    await new Promise((done) => setTimeout(done, 300));
    if (!settled) spawnSync('xdotool', ['key', 'Escape']);
  }
  return running;
}

async function frameworkServices(): Promise<void> {
  const at = await must('outerPosition', () => outerPosition());
  if (at) await must('setPosition', () => setPosition(at));
  await either(() => checkForUpdate());
  await either(() => downloadAndInstall({ version: '0.3.0', rid: 1 }));
  // The confirmation dialog and the Upload view's chooser, as the views open them.
  const pressed = await dismissed('messageDialog', () =>
    messageDialog('Delete this meeting?', { title: 'Delete meeting', kind: 'warning', okLabel: 'Delete', cancelLabel: 'Cancel' }),
  );
  assert.equal(pressed, 'Cancel', 'closing the dialog answers its cancel label');
  const chosen = await dismissed('openFileDialog', () =>
    openFileDialog({ multiple: false, directory: false, filters: [AUDIO_FILTER] }),
  );
  assert.equal(chosen, null, 'a cancelled chooser answers null');
}

async function accounts(): Promise<void> {
  await must('logout', () => client.logout());
  await must('authStatus signed out', () => client.authStatus());
  await must('accountFirstName signed out', () => client.accountFirstName());
  await must('login', () => client.login(EMAIL, PASSWORD));
  await must('signup', () => client.signup('grace@example.com', PASSWORD));
  await must('loginWithGoogle', () => client.loginWithGoogle());
  await must('deleteAccount', () => client.deleteAccount());
  await must('clearCoachHistory', () => client.clearCoachHistory());
}

test('every command of the client through the real dispatcher', { timeout: 600_000 }, async () => {
  await settingsAndApp();
  await history();
  await insights();
  await meetings();
  await wiki();
  await frameworkServices();
  await accounts();

  // The restart replaces the process: no answer comes, the connection closes, and the restarted
  // binary answers on a new one.
  let starts = app.listenings();
  await client.restartApp().catch(() => {});
  assert.match(String(recording.cmd_restart_app?.[0]?.err), /closed/, 'the restart is not answered');
  await app.reconnect(starts);
  await must('appVersion after the restart', () => client.appVersion());
  starts = app.listenings();
  await relaunch().catch(() => {});
  assert.match(String(recording['plugin:process|restart']?.[0]?.err), /closed/, 'the relaunch is not answered');
  await app.reconnect(starts);
  await must('appVersion after the relaunch', () => client.appVersion());

  const offered = new Set(Object.keys(api));
  const missing = [...offered].filter((w) => !usedWrappers.has(w));
  assert.deepEqual(missing, [], 'every wrapper of the client is called');
  // The client and the dispatcher offer the same commands, each once.
  const names = await app.request({ commands: true });
  assert.ok(Array.isArray(names.ok), `the list of commands: ${JSON.stringify(names)}`);
  const called = Object.keys(recording).filter((n) => !n.startsWith('plugin:'));
  assert.deepEqual([...(names.ok as string[])].sort(), called.sort(), 'the dispatcher serves exactly the client\'s commands');
  assert.equal(new Set(called).size, offered.size, 'one command per wrapper');
  // Absent values are left out of the argument object; a default is sent as its value.
  const argsOf = (cmd: string) => (recording[cmd] ?? []).map((r) => r.args);
  assert.deepEqual(argsOf('cmd_start_meeting'), [{ language: MEETING_LANGUAGES[1]?.[0] }, {}]);
  assert.deepEqual(argsOf('cmd_set_onboarding_done'), [{ done: false }, { done: true }]);
  assert.deepEqual(argsOf('cmd_transcribe_upload').map((a) => Object.keys(a)), [['path', 'saveToHistory'], ['path', 'saveToHistory']]);
  assert.deepEqual(argsOf('cmd_history_list').slice(0, 3), [{}, { texts: 1 }, { texts: 0 }]);
  for (const cmd of ['cmd_get_settings', 'cmd_logout', 'cmd_wiki_graph']) {
    assert.ok(argsOf(cmd).every((a) => JSON.stringify(a) === '{}'), `${cmd} sends an empty argument object`);
  }

  writeFileSync(RECORDING, `${JSON.stringify(recording, null, 1)}\n`);
  assert.deepEqual(problems, [], `mismatches between the pages and the native side:\n${problems.join('\n')}`);
  passed = true;
});
