// The command client and the event subscription in a real page, over the application's bridge.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import type { Page } from 'playwright-core';
import { FakeNative, pagesForThisFile } from './harness.js';

const openTestPage = pagesForThisFile();

// Every wrapper: the arguments a view passes, the command it calls and the argument object sent.
const WRAPPERS: [string, unknown[], string, Record<string, unknown>][] = [
  ['getSettings', [], 'cmd_get_settings', {}],
  ['saveSettings', [{ theme: 'dark', n: 1 }], 'cmd_save_settings', { settings: { theme: 'dark', n: 1 } }],
  ['updateSettings', [{ theme: 'dark' }], 'cmd_update_settings', { changes: { theme: 'dark' } }],
  ['login', ['a@b.c', 'pw'], 'cmd_login', { email: 'a@b.c', password: 'pw' }],
  ['signup', ['a@b.c', 'pw'], 'cmd_signup', { email: 'a@b.c', password: 'pw' }],
  ['loginWithGoogle', [], 'cmd_login_with_google', {}],
  ['logout', [], 'cmd_logout', {}],
  ['authStatus', [], 'cmd_auth_status', {}],
  ['accountFirstName', [], 'cmd_account_first_name', {}],
  ['deleteAccount', [], 'cmd_delete_account', {}],
  ['sendFeedback', ['bug', 'it broke'], 'cmd_send_feedback', { kind: 'bug', message: 'it broke' }],
  ['startMeeting', ['de'], 'cmd_start_meeting', { language: 'de' }],
  ['startMeeting', [], 'cmd_start_meeting', {}],
  ['listMeetings', [], 'cmd_list_meetings', {}],
  ['getMeeting', ['m1'], 'cmd_get_meeting', { id: 'm1' }],
  ['deleteMeeting', ['m1'], 'cmd_delete_meeting', { id: 'm1' }],
  ['regenerateNotes', ['m1'], 'cmd_regenerate_notes', { id: 'm1' }],
  ['renameSpeaker', ['m1', 'S1', 'Ann'], 'cmd_meeting_rename_speaker', { id: 'm1', speaker: 'S1', name: 'Ann' }],
  ['getMeetingSuggestion', [], 'cmd_get_meeting_suggestion', {}],
  ['dismissMeetingSuggestion', [], 'cmd_dismiss_meeting_suggestion', {}],
  ['stopMeeting', [], 'cmd_stop_meeting', {}],
  ['meetingActive', [], 'cmd_meeting_active', {}],
  ['historyList', [], 'cmd_history_list', {}],
  ['historyTotalCount', [], 'cmd_history_total_count', {}],
  ['historyTotals', [], 'cmd_history_totals', {}],
  ['dailyStats', [], 'cmd_daily_stats', {}],
  ['canRetry', [1], 'cmd_can_retry', { id: 1 }],
  ['retryTranscription', [1], 'cmd_retry_transcription', { id: 1 }],
  ['transcribeUpload', ['/tmp/a.mp3', false], 'cmd_transcribe_upload', { path: '/tmp/a.mp3', saveToHistory: false }],
  ['historySearch', ['coffee'], 'cmd_history_search', { query: 'coffee' }],
  ['copyToClipboard', ['hi'], 'cmd_copy_to_clipboard', { text: 'hi' }],
  ['retype', ['hi'], 'cmd_retype', { text: 'hi' }],
  ['openSettings', [], 'cmd_open_settings_window', {}],
  ['openHistory', [], 'cmd_open_history_window', {}],
  ['cancelRecording', [], 'cmd_cancel_recording', {}],
  ['hotkeysSuspend', [true], 'cmd_hotkeys_suspend', { suspended: true }],
  ['windowKey', ['KeyK', true], 'cmd_window_key', { code: 'KeyK', down: true }],
  ['log', ['window key forward failed: x'], 'cmd_log', { message: 'window key forward failed: x' }],
  ['appVersion', [], 'cmd_app_version', {}],
  ['restartApp', [], 'cmd_restart_app', {}],
  ['readLog', [500], 'cmd_read_log', { lines: 500 }],
  ['getAutoLaunch', [], 'cmd_get_autolaunch', {}],
  ['setAutoLaunch', [false], 'cmd_set_autolaunch', { enabled: false }],
  ['setOnboardingDone', [], 'cmd_set_onboarding_done', { done: true }],
  ['setOnboardingDone', [false], 'cmd_set_onboarding_done', { done: false }],
  ['diagnostics', [], 'cmd_diagnostics', {}],
  ['fetchLatestVersion', [], 'cmd_fetch_latest_version', {}],
  ['emailSupport', [], 'cmd_email_support', {}],
  ['storeBuild', [], 'cmd_store_build', {}],
  ['summarizeDay', ['2025-03-09'], 'cmd_summarize_day', { date: '2025-03-09' }],
  ['summarizeWeek', [], 'cmd_summarize_week', {}],
  ['getCachedDaySummary', ['2025-03-09'], 'cmd_get_cached_day_summary', { date: '2025-03-09' }],
  ['getCachedWeekSummary', [], 'cmd_get_cached_week_summary', {}],
  ['getSeenAchievements', [], 'cmd_get_seen_achievements', {}],
  ['saveSeenAchievements', [['first', 'streak3']], 'cmd_save_seen_achievements', { ids: ['first', 'streak3'] }],
  ['analyzeLanguage', [], 'cmd_analyze_language', {}],
  ['getCachedLanguageAnalysis', [], 'cmd_get_cached_language_analysis', {}],
  ['getCoachHistory', [], 'cmd_get_coach_history', {}],
  ['fillerTimeline', [], 'cmd_filler_timeline', {}],
  ['vocabulary', [], 'cmd_vocabulary', {}],
  ['clearCoachHistory', [], 'cmd_clear_coach_history', {}],
  ['wikiGraph', [], 'cmd_wiki_graph', {}],
  ['wikiPage', ['garden'], 'cmd_wiki_page', { slug: 'garden' }],
  ['wikiStatus', [], 'cmd_wiki_status', {}],
  ['wikiIngestNow', [], 'cmd_wiki_ingest_now', {}],
  ['wikiDeletePage', ['garden'], 'cmd_wiki_delete_page', { slug: 'garden' }],
  ['openUrl', ['https://example.com/'], 'cmd_open_url', { url: 'https://example.com/' }],
];

// The page's objects as the tests reach them.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Loose = any;

// Makes the page's own api module (by the name its page preloads) reachable as window.m.
async function loadApi(page: Page): Promise<void> {
  await page.evaluate(async () => {
    const link = document.querySelector<HTMLLinkElement>('link[rel="modulepreload"]');
    (window as unknown as { m: unknown }).m = await import(link!.href);
  });
}

test('every wrapper sends its command with exactly the argument object of the table', async () => {
  const names = [...new Set(WRAPPERS.map(([name]) => name))];
  assert.equal(names.length, 65, 'the table lists the 65 wrappers');
  const native = new FakeNative();
  for (const [, , cmd] of WRAPPERS) native.on(cmd, () => null);
  // The indicator page makes no calls of its own, so every call seen is one of the table's.
  const p = await openTestPage('/indicator.html', { native });
  await loadApi(p.page);
  const exported = await p.page.evaluate(() => Object.keys((window as Loose).m.api));
  assert.deepEqual(exported, names, 'the client offers exactly these wrappers, in order');
  native.calls.length = 0;
  await p.page.evaluate(
    async (table) => {
      for (const [name, args] of table) await (window as Loose).m.api[name as string](...(args as unknown[]));
    },
    WRAPPERS.map(([name, args]) => [name, args]),
  );
  assert.deepEqual(
    native.calls,
    WRAPPERS.map(([, , cmd, args]) => ({ cmd, args })),
  );
  await p.close();
});

test('answers and error texts reach the caller; unknown commands reject', async () => {
  const native = new FakeNative({
    cmd_history_list: () => [{ id: 'e1', text: '</script>\u2028' }],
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
    ['ok', [{ id: 'e1', text: '</script>\u2028' }]],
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
  second.answer({ slug: 'garden' });
  first.answer({ id: 'm1' });
  assert.deepEqual(await running, [{ id: 'm1' }, { slug: 'garden' }, '0.2.4']);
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
