import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import type { Page } from 'playwright-core';
import { FakeNative, pagesForThisFile, recordedWith, REPO, type OpenedPage } from './harness.js';

const openTestPage = pagesForThisFile();

type Loose = Record<string, unknown>;

const HOSTILE = '<img src=x onerror="window.__pwned=1">';
const STARTED = Date.UTC(2025, 2, 9, 15, 4);
// The settings record the binary answers, with this view's two settings.
const SETTINGS = { ...recordedWith('cmd_get_settings'), meeting_language: 'de', auto_record_meetings: false, theme: 'system' };

function meeting(extra: Loose = {}): Loose {
  return {
    id: 'm1',
    started_at_ms: STARTED,
    duration_ms: 125_000,
    language: 'en',
    segments: [
      { t_ms: 0, speaker: 'you', text: 'Hello all' },
      { t_ms: 5_000, speaker: 's2', text: 'Hi there' },
      { t_ms: 9_000, speaker: 'others', text: 'Morning' },
    ],
    speaker_names: {},
    notes: {
      title: 'Weekly sync',
      tldr: 'Ship it',
      summary: '',
      key_topics: [{ heading: 'Budget', points: ['Up 5%'] }],
      action_items: ['Send deck'],
    },
    notes_error: null,
    not_saved: null,
    ...extra,
  };
}

function entry(extra: Loose = {}): Loose {
  return {
    id: 'm1',
    started_at_ms: STARTED,
    duration_ms: 125_000,
    title: 'Weekly sync',
    has_notes: true,
    action_items: 1,
    segments: 3,
    ...extra,
  };
}

function natives(handlers: Record<string, (args: Loose) => unknown> = {}): FakeNative {
  return new FakeNative({
    cmd_meeting_active: () => false,
    cmd_meeting_bridge: () => null,
    cmd_get_meeting_suggestion: () => null,
    cmd_list_meetings: () => [],
    cmd_get_meeting: () => meeting(),
    cmd_start_meeting: () => null,
    cmd_stop_meeting: () => null,
    cmd_copy_to_clipboard: () => null,
    cmd_get_settings: () => structuredClone(SETTINGS),
    cmd_update_settings: (args) => ({ ...structuredClone(SETTINGS), ...(args.changes as object) }),
    ...handlers,
  });
}

async function open(native: FakeNative): Promise<OpenedPage> {
  const p = await openTestPage('/history.html', { native });
  await p.settled('cmd_list_meetings');
  await p.settled('cmd_meeting_active');
  await p.page.evaluate(() => (document.querySelector('.nav-item[data-view="meeting"]') as HTMLElement).click());
  return p;
}

// What the view shows: the panel, the live state and the texts a user reads.
function view(page: Page): Promise<Loose> {
  return page.evaluate(() => {
    const $ = (id: string) => document.getElementById(id)!;
    const panel = ['meetingIdle', 'meetingSession', 'meetingDetail'].filter((id) => !$(id).hidden);
    return {
      panel: panel.join(','),
      dot: !$('meetingNavDot').hidden,
      timer: $('msessionTimer').textContent,
      state: $('msessionState').textContent,
      status: `${$('meetingStatus').textContent}${$('meetingStatus').classList.contains('error') ? ' (error)' : ''}`,
      stop: `${$('msessionStop').textContent}${($('msessionStop') as HTMLButtonElement).disabled ? ' (disabled)' : ''}`,
      processing: $('meetingSession').classList.contains('msession-processing'),
      banner: $('meetingSuggest').hidden ? null : $('meetingSuggestTitle').textContent,
    };
  });
}

describe('Meeting view', () => {
  test('the bridge port: the notice while another program holds it, one toast each way', async () => {
    const taken =
      'Another program (user nobody) is using port 43917: the browser extension cannot reach Dictora, and may be talking to that program.';
    const native = natives({ cmd_meeting_bridge: () => taken });
    const p = await open(native);
    await p.settled('cmd_meeting_bridge');
    const seen = () =>
      p.page.evaluate(() => {
        const notice = document.getElementById('meetingBridge')!;
        const toasts = Array.from(document.querySelectorAll('.toast-text')).map((t) => t.textContent ?? '');
        document.getElementById('toastStack')?.replaceChildren();
        return { notice: notice.hidden ? null : notice.textContent, toasts };
      });
    assert.deepEqual(await seen(), { notice: taken, toasts: [taken] });
    await p.emit('meeting-bridge', null);
    assert.deepEqual(await seen(), { notice: null, toasts: ['The browser extension reaches Dictora again.'] });
    await p.emit('meeting-bridge', null);
    assert.deepEqual(await seen(), { notice: null, toasts: [] });
    await p.emit('meeting-bridge', taken);
    assert.deepEqual(await seen(), { notice: taken, toasts: [taken] });
  });

  test('start, the status table, end and done', async () => {
    const native = natives();
    const p = await open(native);
    await p.page.clock.pauseAt(Date.UTC(2025, 2, 9, 16, 0, 0));
    await p.page.selectOption('#meetingLanguage', 'fr');
    await p.page.click('#meetingToggle');
    await p.settled('cmd_start_meeting');
    assert.deepEqual(native.callsOf('cmd_start_meeting')[0]!.args, { language: 'fr' });
    await p.page.clock.runFor(65_000);
    assert.deepEqual(await view(p.page), {
      panel: 'meetingSession',
      dot: true,
      timer: '1:05',
      state: 'Recording',
      status: '',
      stop: 'End meeting',
      processing: false,
      banner: null,
    });
    const table: [string, Loose][] = [
      ['recording', { state: 'recording', status: '', dot: true }],
      [
        'recording (mic only — system audio unavailable)',
        { state: 'recording (mic only — system audio unavailable)', status: 'recording (mic only — system audio unavailable) (error)', dot: true },
      ],
      ['Transcription error: 502', { state: 'Transcription error: 502', status: 'Transcription error: 502 (error)', dot: true }],
      ['meeting ended — finishing up and writing notes', { state: 'meeting ended — finishing up and writing notes', dot: true }],
      ['speakers', { state: 'Meeting ended — figuring out who said what…', dot: false, processing: true, stop: 'Ending… (disabled)' }],
      ['notes', { state: 'Meeting ended — writing your notes…', dot: false, processing: true }],
    ];
    for (const [payload, want] of table) {
      await p.emit('meeting-status', payload);
      const got = await view(p.page);
      for (const [key, value] of Object.entries(want)) assert.equal(got[key], value, `${payload}: ${key}`);
      assert.equal(got.panel, 'meetingSession', payload);
    }
    await p.emit('meeting-done', 'm1');
    await p.settled('cmd_get_meeting');
    await p.emit('meeting-status', 'stopped');
    const done = await view(p.page);
    assert.equal(done.panel, 'meetingDetail');
    assert.equal(done.state, 'Meeting ended — writing your notes…');
    await p.close();
  });

  test('a "recording" status before the start reply goes live once; the reply restarts the timer', async () => {
    const native = natives();
    const start = native.hold('cmd_start_meeting');
    const p = await open(native);
    await p.page.clock.pauseAt(Date.UTC(2025, 2, 9, 16, 0, 0));
    await p.emit('meeting-detected', 'Standup — Google Meet');
    assert.equal((await view(p.page)).banner, 'Standup — Google Meet');
    await p.page.click('#meetingSuggestStart');
    await start.called;
    await p.emit('meeting-status', 'recording');
    await p.page.clock.runFor(3_000);
    let v = await view(p.page);
    assert.deepEqual([v.panel, v.timer, v.banner, v.dot], ['meetingSession', '0:03', null, true]);
    await p.emit('meeting-status', 'recording');
    assert.equal((await view(p.page)).timer, '0:03', 'a second status changes only the state line');
    start.answer(null);
    await p.settled('cmd_start_meeting');
    v = await view(p.page);
    assert.deepEqual([v.timer, v.state], ['0:00', 'Recording']);
    await p.close();
  });

  test('refused start, failed end, a failed recording back to the list with its error', async () => {
    let refuse = true;
    const native = natives({
      cmd_start_meeting: () => {
        if (refuse) throw 'a meeting is already recording';
        return null;
      },
      cmd_stop_meeting: () => {
        throw '';
      },
    });
    const p = await open(native);
    await p.page.click('#meetingToggle');
    await p.settled('cmd_start_meeting');
    let v = await view(p.page);
    assert.deepEqual([v.panel, v.status, v.dot], ['meetingIdle', 'a meeting is already recording (error)', false]);
    refuse = false;
    await p.page.click('#meetingToggle');
    await p.settled('cmd_start_meeting', 2);
    assert.equal((await view(p.page)).status, '', 'a new start clears the line');
    await p.page.click('#msessionStop');
    await p.settled('cmd_stop_meeting');
    v = await view(p.page);
    assert.deepEqual([v.state, v.stop, v.dot], ['error', 'End meeting', true]);
    await p.emit('meeting-status', 'Error: no microphone');
    await p.emit('meeting-status', 'stopped');
    v = await view(p.page);
    assert.deepEqual([v.panel, v.status, v.dot], ['meetingIdle', 'Error: no microphone (error)', false]);
    await p.close();
  });

  test('open at page load while recording; "meeting-done" of nothing; transcript events', async () => {
    const native = natives({ cmd_get_meeting_suggestion: () => 'Zoom call' });
    // The answer waits for a paused clock, so that the timer shows its start however slow the machine.
    const active = native.hold('cmd_meeting_active');
    const p = await openTestPage('/history.html', { native });
    await active.called;
    await p.page.clock.pauseAt(Date.UTC(2025, 2, 9, 16, 0, 0));
    active.answer(true);
    await p.settled('cmd_meeting_active');
    await p.settled('cmd_list_meetings');
    await p.page.click('.nav-item[data-view="meeting"]');
    let v = await view(p.page);
    assert.deepEqual([v.panel, v.dot, v.timer, v.banner], ['meetingSession', true, '0:00', 'Zoom call']);
    await p.emit('meeting-transcript', JSON.stringify([{ t_ms: 61_000, speaker: 's7', text: HOSTILE }]));
    const live = () =>
      p.page.evaluate(() =>
        Array.from(document.querySelectorAll('#meetingTranscript .mseg')).map((s) => `${s.className}|${(s as HTMLElement).innerText}`),
      );
    assert.deepEqual(await live(), [`mseg mseg-p3|SPEAKER 7\n1:01\n${HOSTILE}`]);
    await p.emit('meeting-transcript', 'not json');
    assert.equal((await live()).length, 1);
    await p.page.click('#meetingCopy');
    await p.settled('cmd_copy_to_clipboard');
    assert.deepEqual(native.callsOf('cmd_copy_to_clipboard')[0]!.args, { text: `[1:01] Speaker 7: ${HOSTILE}` });
    await p.page.click('#meetingSuggestDismiss');
    assert.equal((await view(p.page)).banner, null);
    await p.emit('meeting-done', '   ');
    v = await view(p.page);
    assert.deepEqual([v.panel, v.dot], ['meetingIdle', false]);
    await p.close();
  });

  test('list, detail, tabs, copy, rename through the prompt, regenerate and delete', async () => {
    let current = meeting({ speaker_names: { s2: 'Ann' } });
    const native = natives({
      cmd_list_meetings: () => [entry(), entry({ id: 'm2', title: 'Quiet', has_notes: false, action_items: 3 })],
      cmd_get_meeting: () => current,
      cmd_meeting_rename_speaker: (args) => {
        current = meeting({ speaker_names: args.name ? { s2: args.name } : {} });
        return current;
      },
      cmd_regenerate_notes: () => {
        throw 'backend busy';
      },
      cmd_delete_meeting: () => null,
      'plugin:dialog|message': (args) => args.okLabel,
    });
    const p = await open(native);
    const rows = await p.page.evaluate(() =>
      Array.from(document.querySelectorAll('#meetingList .mrow')).map((r) => (r as HTMLElement).innerText.replace(/\u202f/g, ' ')),
    );
    assert.deepEqual(rows, [
      'Weekly sync\nMar 9, 11:04 AM · 2 min · 1 action item\n›',
      'Quiet\nMar 9, 11:04 AM · 2 min · 3 action items · no notes\n›',
    ]);
    await p.page.click('#meetingList .mrow >> nth=0');
    await p.settled('cmd_get_meeting');
    const detail = await p.page.evaluate(() => ({
      title: document.getElementById('mdTitle')!.textContent,
      meta: document.getElementById('mdMeta')!.textContent!.replace(/\u202f/g, ' '),
      notes: (document.getElementById('mdNotes') as HTMLElement).innerText,
    }));
    assert.deepEqual(detail, {
      title: 'Weekly sync',
      meta: 'Mar 9, 11:04 AM · 2 min · 3 segments',
      notes: 'TL;DR\n\nShip it\n\nKEY TOPICS\nBudget\nUp 5%\nACTION ITEMS\nSend deck',
    });
    await p.page.click('#mdCopyNotes');
    await p.settled('cmd_copy_to_clipboard');
    assert.equal(
      native.callsOf('cmd_copy_to_clipboard')[0]!.args.text,
      'Weekly sync\n\nTL;DR: Ship it\n\n\n\n## Budget\n- Up 5%\n\n## Action items\n- [ ] Send deck',
    );
    await p.page.click('.mtab[data-tab="transcript"]');
    const labels = await p.page.evaluate(() =>
      Array.from(document.querySelectorAll('#mdTranscript .mseg-speaker')).map(
        (s) => `${s.textContent}:${(s as HTMLElement).title}`,
      ),
    );
    assert.deepEqual(labels, ['You:', 'Ann:Click to name this speaker', 'Others:']);
    // Cancel sends nothing; an answer is sent as typed.
    const prompts: string[] = [];
    let reply: string | null = null;
    p.page.on('dialog', (d) => {
      prompts.push(`${d.message()}|${d.defaultValue()}`);
      void (reply === null ? d.dismiss() : d.accept(reply));
    });
    await p.page.click('#mdTranscript .mseg-rename');
    await p.page.clock.runFor(50);
    assert.equal(native.callsOf('cmd_meeting_rename_speaker').length, 0);
    reply = '  Bea ';
    await p.page.click('#mdTranscript .mseg-rename');
    await p.settled('cmd_meeting_rename_speaker');
    assert.deepEqual(native.callsOf('cmd_meeting_rename_speaker')[0]!.args, { id: 'm1', speaker: 's2', name: '  Bea ' });
    assert.deepEqual(prompts, ['Who is Ann? (leave empty to reset)|Ann', 'Who is Ann? (leave empty to reset)|Ann']);
    assert.equal(await p.page.textContent('#mdTranscript .mseg-rename'), 'Bea');
    assert.equal(await p.page.isVisible('#mdTranscript'), true, 'the tab stays chosen');
    // A meeting without notes: Generate notes fails and says why.
    current = meeting({ notes: null, notes_error: 'timed out' });
    await p.page.click('#mdBack');
    await p.settled('cmd_list_meetings', 2);
    await p.page.click('#meetingList .mrow >> nth=1');
    await p.settled('cmd_get_meeting', 2);
    await p.page.click('.mtab[data-tab="notes"]');
    assert.equal(await p.page.textContent('#mdTitle'), 'Untitled meeting');
    assert.equal(await p.page.textContent('#mdNotes .mhint'), "Notes couldn't be generated: timed out");
    await p.page.click('#mdNotes button');
    await p.settled('cmd_regenerate_notes');
    assert.equal(await p.page.textContent('#mdNotes .mhint'), "Notes couldn't be generated: backend busy");
    assert.equal(await p.page.textContent('#mdNotes button'), 'Generate notes');
    await p.page.click('#mdCopyNotes');
    await p.page.click('#mdDelete');
    await p.settled('cmd_delete_meeting');
    assert.deepEqual(native.callsOf('plugin:dialog|message')[0]!.args, {
      message: "Delete this meeting and its notes? This can't be undone.",
      title: 'Delete meeting',
      kind: 'warning',
      okLabel: 'Delete',
      cancelLabel: 'Cancel',
    });
    assert.equal(native.callsOf('cmd_copy_to_clipboard').length, 1, 'no notes: nothing copied');
    assert.equal((await view(p.page)).panel, 'meetingIdle');
    await p.close();
  });

  test('the language list and the auto-record box save into the settings record', async () => {
    const native = natives();
    const p = await open(native);
    await p.settled('cmd_get_settings');
    const options = await p.page.evaluate(() =>
      Array.from((document.getElementById('meetingLanguage') as HTMLSelectElement).options).map((o) => o.value),
    );
    assert.equal(options.length, 24);
    assert.equal(await p.page.inputValue('#meetingLanguage'), 'de');
    assert.equal(await p.page.isChecked('#meetingAutoRecord'), false);
    const reads = native.callsOf('cmd_get_settings').length;
    await p.page.selectOption('#meetingLanguage', 'ja');
    await p.settled('cmd_update_settings');
    await p.page.click('#meetingAutoRecord');
    await p.settled('cmd_update_settings', 2);
    // Each control sends its own key only: nothing read before, nothing else written.
    assert.deepEqual(native.callsOf('cmd_update_settings').map((c) => c.args), [
      { changes: { meeting_language: 'ja' } },
      { changes: { auto_record_meetings: true } },
    ]);
    assert.equal(native.callsOf('cmd_get_settings').length, reads);
    assert.equal(native.callsOf('cmd_save_settings').length, 0);
    await p.close();
  });

  test('hostile titles, speakers, notes and suggestion titles are shown as text', async () => {
    const native = natives({
      cmd_get_meeting_suggestion: () => HOSTILE,
      cmd_list_meetings: () => [entry({ title: HOSTILE })],
      cmd_get_meeting: () =>
        meeting({
          segments: [{ t_ms: 0, speaker: HOSTILE, text: HOSTILE }],
          speaker_names: { [HOSTILE]: HOSTILE },
          notes: {
            title: HOSTILE,
            tldr: HOSTILE,
            summary: HOSTILE,
            key_topics: [{ heading: HOSTILE, points: [HOSTILE] }],
            action_items: [HOSTILE],
          },
        }),
    });
    const p = await open(native);
    await p.page.click('#meetingList .mrow');
    await p.settled('cmd_get_meeting');
    const found = await p.page.evaluate(() => ({
      images: document.querySelectorAll('img').length,
      pwned: (window as unknown as Loose).__pwned ?? null,
      title: document.getElementById('mdTitle')!.textContent,
      banner: document.getElementById('meetingSuggestTitle')!.textContent,
      speaker: document.querySelector('#mdTranscript .mseg-speaker')!.textContent,
    }));
    assert.deepEqual(found, { images: 0, pwned: null, title: HOSTILE, banner: HOSTILE, speaker: HOSTILE });
    await p.close();
  });

  test('a meeting kept in memory says it is not saved, as plain text, until an edit lands', async () => {
    const notice = 'Not saved: No space left on device \u2014 the meeting is kept in memory and saved with the next one';
    let current = meeting({ not_saved: notice });
    const native = natives({
      cmd_list_meetings: () => [entry()],
      cmd_get_meeting: () => current,
      cmd_meeting_rename_speaker: (args) => {
        const refused = args.name === 'Bea' ? `Not saved: ${HOSTILE}` : null;
        current = meeting({ speaker_names: { s2: args.name }, not_saved: refused });
        return current;
      },
    });
    const p = await open(native);
    const shown = () =>
      p.page.evaluate(() => {
        const line = document.getElementById('mdNotSaved')!;
        return {
          text: line.hidden ? null : line.textContent,
          error: line.classList.contains('error'),
          images: document.querySelectorAll('img').length,
          pwned: (window as unknown as Loose).__pwned ?? null,
        };
      });
    await p.page.click('#meetingList .mrow');
    await p.settled('cmd_get_meeting');
    assert.deepEqual(await shown(), { text: notice, error: true, images: 0, pwned: null });
    const dir = process.env.DICTORA_SCREENSHOTS ?? join(REPO, 'build', 'screenshots');
    mkdirSync(dir, { recursive: true });
    await p.page.screenshot({ path: join(dir, 'meeting-not-saved.png') });
    let reply = 'Bea';
    p.page.on('dialog', (d) => void d.accept(reply));
    await p.page.click('.mtab[data-tab="transcript"]');
    await p.page.click('#mdTranscript .mseg-rename');
    await p.settled('cmd_meeting_rename_speaker');
    assert.deepEqual(await shown(), { text: `Not saved: ${HOSTILE}`, error: true, images: 0, pwned: null });
    reply = 'Cy';
    await p.page.click('#mdTranscript .mseg-rename');
    await p.settled('cmd_meeting_rename_speaker', 2);
    assert.deepEqual(await shown(), { text: null, error: true, images: 0, pwned: null });
    await p.close();
  });
});

describe('screenshots', () => {
  // A realistic hour: four speakers, one of them named, notes with every block.
  const fixture = meeting({
    duration_ms: 3_412_000,
    segments: [
      { t_ms: 0, speaker: 'you', text: 'Thanks for joining. Let us start with the budget for the next quarter.' },
      { t_ms: 6_000, speaker: 's1', text: 'We are about five percent over plan, mostly because of the new laptops.' },
      { t_ms: 14_000, speaker: 's2', text: 'Can we move part of that spend into January?' },
      { t_ms: 21_000, speaker: 'others', text: 'Thursday works for the review.' },
      { t_ms: 754_000, speaker: 's3', text: 'I will send the revised sheet after the call.' },
    ],
    speaker_names: { s1: 'Bea' },
    notes: {
      title: 'Quarterly budget review',
      tldr: 'Spending is 5% over plan because of hardware; part of it moves to January and the review is on Thursday.',
      summary: 'The team went through the quarter figures, agreed where the overspend came from and how to spread it.',
      key_topics: [
        { heading: 'Budget', points: ['5% over plan', 'Laptops bought early'] },
        { heading: 'Timeline', points: ['Review moves to Thursday'] },
      ],
      action_items: ['Bea sends the revised sheet', 'Move the January spend in the plan'],
    },
  });
  const list = [
    entry({ title: 'Quarterly budget review', duration_ms: 3_412_000, action_items: 2, segments: 5 }),
    entry({ id: 'm2', started_at_ms: STARTED - 86_400_000, title: 'Untitled meeting', has_notes: false, action_items: 0, segments: 12 }),
    entry({ id: 'm3', started_at_ms: STARTED - 3 * 86_400_000, duration_ms: 20_000, title: 'Design crit', action_items: 0 }),
  ];

  test('the Meeting view with fixtures, light and dark', async () => {
    const dir = process.env.DICTORA_SCREENSHOTS ?? join(REPO, 'build', 'screenshots');
    mkdirSync(dir, { recursive: true });
    for (const scheme of ['light', 'dark'] as const) {
      const native = natives({
        cmd_get_meeting_suggestion: () => 'Weekly sync - Zoom Meeting',
        cmd_list_meetings: () => list,
        cmd_get_meeting: () => fixture,
      });
      const p = await openTestPage('/history.html', { native, colorScheme: scheme, viewport: { width: 1240, height: 900 } });
      await p.settled('cmd_list_meetings');
      await p.page.waitForSelector('#meetingSuggest:not([hidden])');
      await p.page.screenshot({ path: join(dir, `meeting-idle-${scheme}.png`) });

      await p.page.click('#meetingSuggestStart');
      await p.settled('cmd_start_meeting');
      await p.emit('meeting-transcript', JSON.stringify(fixture.segments));
      await p.page.waitForSelector('#meetingTranscript .mseg');
      await p.page.screenshot({ path: join(dir, `meeting-session-${scheme}.png`) });

      await p.emit('meeting-done', 'm1');
      await p.settled('cmd_get_meeting');
      await p.page.waitForSelector('#meetingDetail:not([hidden])');
      await p.page.screenshot({ path: join(dir, `meeting-notes-${scheme}.png`) });
      await p.page.click('.mtab[data-tab="transcript"]');
      await p.page.screenshot({ path: join(dir, `meeting-transcript-${scheme}.png`) });

      // No meetings left, and a refused start: the empty list and the error line.
      native.on('cmd_list_meetings', () => []);
      native.on('cmd_start_meeting', () => {
        throw 'a meeting is already recording';
      });
      await p.page.click('#mdBack');
      await p.settled('cmd_list_meetings', 2);
      await p.page.click('#meetingToggle');
      await p.settled('cmd_start_meeting', 2);
      await p.page.screenshot({ path: join(dir, `meeting-empty-error-${scheme}.png`) });
      await p.close();
    }
  });
});
