// The onboarding overlay in a real page: which steps a start shows, the account step with its
// checks and the sign-ins, the tour's anchored card, the try-it step's outcomes, the closing keys,
// the end of a run, the replays, hostile texts, and screenshots of every step in both themes.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import type { Page } from 'playwright-core';
import {
  FakeNative,
  historyEntry,
  idOf,
  REPO,
  pageBundle,
  pagesForThisFile,
  type OpenedPage,
  type PageOptions,
} from './harness.js';
import { HOSTILE, RECORD } from './settings-fixture.js';

const openTestPage = pagesForThisFile();

const EMAIL = 'ada@example.org';

interface Account {
  signedIn?: boolean;
  done?: boolean;
  history?: unknown[];
  settings?: Record<string, unknown>;
}

const entry = (name: string, text: string, words: number, error: string | null = null) =>
  historyEntry({
    id: idOf(name),
    timestamp_unix_ms: Date.UTC(2025, 2, 9, 14, 0, 0),
    duration_ms: 2000,
    word_count: words,
    text,
    error,
  });

// The native side of one account, read afresh at every call (a test changes `account.history`
// as a dictation would); a sign-in makes it signed in, as the real one does.
function accountNative(account: Account = {}): FakeNative {
  let email: string | null = account.signedIn ? EMAIL : null;
  const settings = { ...RECORD, onboarding_done: account.done ?? false, ...account.settings };
  // A sign-in answers the signed-in e-mail.
  const signIn = (args: Record<string, unknown>) => {
    email = String(args.email ?? EMAIL);
    return email;
  };
  return new FakeNative({
    cmd_auth_status: () => email,
    cmd_get_settings: () => structuredClone(settings),
    cmd_history_list: () => structuredClone(account.history ?? []),
    cmd_set_onboarding_done: () => null,
    cmd_signup: signIn,
    cmd_login: signIn,
    cmd_login_with_google: signIn,
  });
}

async function overlayPage(native: FakeNative, options: PageOptions = {}): Promise<OpenedPage> {
  const p = await openTestPage('/history.html', { native, onboarding: true, ...options });
  await p.settled('cmd_auth_status');
  return p;
}

interface CardState {
  title: string;
  body: string | null;
  count: string;
  dots: number;
  on: number;
  buttons: string[];
  anchored: boolean;
  anchor: string | null;
}

function card(page: Page): Promise<CardState | null> {
  return page.evaluate(() => {
    const c = document.querySelector<HTMLElement>('.onb-root .onb-card');
    if (!c) return null;
    const body = c.querySelector<HTMLElement>('.onb-body');
    const dots = Array.from(c.querySelectorAll('.onb-dot'));
    return {
      title: c.querySelector('.onb-title')?.textContent ?? '',
      body: body && !body.hidden ? (body.textContent ?? '') : null,
      count: c.querySelector('.onb-count')?.textContent ?? '',
      dots: dots.length,
      on: dots.findIndex((d) => d.classList.contains('onb-dot-on')),
      buttons: Array.from(c.querySelectorAll('#onbActions button')).map((b) => b.id),
      anchored: c.classList.contains('onb-card-anchored'),
      anchor: c.querySelector<HTMLElement>('.onb-pointer')?.dataset.anchor ?? null,
    };
  });
}

async function waitCount(page: Page, count: string): Promise<void> {
  await page.waitForFunction((n) => document.querySelector('.onb-count')?.textContent === n, count);
}

async function waitClosed(page: Page): Promise<void> {
  await page.waitForFunction(
    () => !document.querySelector('.onb-root') && !document.body.classList.contains('onb-open'),
  );
}

function visibleView(page: Page): Promise<string> {
  return page.evaluate(
    () =>
      Array.from(document.querySelectorAll<HTMLElement>('section.view'))
        .filter((s) => !s.hidden)
        .map((s) => s.className.replace('view view-', ''))
        .join(',') ?? '',
  );
}

function message(page: Page): Promise<{ text: string; note: boolean }> {
  return page.$eval('#onbError', (e) => ({ text: e.textContent ?? '', note: e.classList.contains('onb-note') }));
}

async function fillAccount(page: Page, email: string, password: string): Promise<void> {
  await page.fill('#onbEmail', email);
  await page.fill('#onbPassword', password);
}

// Goes on with the main button until the count reads `count`.
async function continueTo(page: Page, count: string): Promise<void> {
  while ((await page.textContent('.onb-count')) !== count) await page.click('#onbNext');
}

describe('which run a start shows', () => {
  test('first start, signed out: 7 steps; signing up goes on at Home, pointing at its item', async () => {
    const native = accountNative();
    const p = await overlayPage(native);
    await waitCount(p.page, '1 of 7');
    assert.deepEqual(await card(p.page), {
      title: 'Dictora types what you say',
      body: 'Hold a key, talk, release. The text lands wherever your cursor is.',
      count: '1 of 7',
      dots: 7,
      on: 0,
      buttons: ['onbNext'],
      anchored: false,
      anchor: null,
    });
    assert.equal(await p.page.evaluate(() => document.body.classList.contains('onb-open')), true);
    await p.page.click('#onbNext');
    await waitCount(p.page, '2 of 7');
    const account = await card(p.page);
    assert.equal(account?.title, 'Create your account');
    assert.deepEqual(account?.buttons, ['onbSignIn', 'onbCreate']);
    assert.equal(await p.page.$('#onbBack'), null);
    assert.equal(await p.page.getAttribute('#onbPassword', 'placeholder'), 'Password (8+ characters)');
    assert.equal(await p.page.getAttribute('#onbPassword', 'autocomplete'), 'new-password');
    assert.equal(await p.page.getAttribute('#onbEmail', 'autocomplete'), 'username');
    await fillAccount(p.page, `  ${EMAIL} `, 'long enough');
    await p.page.click('#onbCreate');
    await waitCount(p.page, '3 of 7');
    assert.deepEqual(native.callsOf('cmd_signup').map((c) => c.args), [{ email: EMAIL, password: 'long enough' }]);
    const home = await card(p.page);
    assert.equal(home?.title, 'Home');
    assert.equal(home?.anchored, true);
    assert.equal(home?.anchor, 'home');
    assert.deepEqual(home?.buttons, ['onbBack', 'onbNext']);
    assert.equal(await visibleView(p.page), 'home');
    const placed = await p.page.evaluate(() => {
      const item = document.querySelector('.nav-item[data-view="home"]') as HTMLElement;
      const c = document.querySelector('.onb-card') as HTMLElement;
      const pointer = document.querySelector('.onb-pointer') as HTMLElement;
      const r = item.getBoundingClientRect();
      const cr = c.getBoundingClientRect();
      return {
        highlighted: Array.from(document.querySelectorAll('.onb-highlight')).map((e) => (e as HTMLElement).dataset.view),
        left: cr.left,
        top: cr.top,
        wantTop: Math.min(innerHeight - c.offsetHeight - 24, Math.max(16, r.top - 12)),
        pointer: parseFloat(pointer.style.top),
        wantPointer: Math.max(18, r.top + r.height / 2 - cr.top),
      };
    });
    assert.deepEqual(placed.highlighted, ['home']);
    assert.equal(placed.left, 268);
    assert.equal(placed.top, placed.wantTop);
    assert.equal(placed.pointer, placed.wantPointer);
    // The sign-in hook ran: the account section and Home read again.
    assert.ok(native.callsOf('cmd_auth_status').length >= 3);
    await p.close();
  });

  test('a later start signed out: the account step alone; an account with transcripts closes it', async () => {
    const native = accountNative({ done: true, history: [entry('e1', 'old words', 2)] });
    const p = await overlayPage(native);
    await waitCount(p.page, '1 of 1');
    assert.deepEqual((await card(p.page))?.buttons, ['onbSignIn', 'onbCreate']);
    await p.page.click('#onbSignIn');
    assert.equal(await p.page.textContent('#onbSignIn'), 'Create an account instead');
    assert.equal(await p.page.getAttribute('#onbPassword', 'placeholder'), 'Password');
    await fillAccount(p.page, EMAIL, 'x');
    await p.page.press('#onbPassword', 'Enter');
    await waitClosed(p.page);
    assert.deepEqual(native.callsOf('cmd_login').map((c) => c.args), [{ email: EMAIL, password: 'x' }]);
    assert.deepEqual(native.callsOf('cmd_set_onboarding_done').map((c) => c.args), [{ done: true }]);
    assert.equal(await p.page.evaluate(() => document.querySelectorAll('.onb-highlight').length), 0);
    await p.close();
  });

  test('signed out, the keyboard stays in the card: focus starts in the e-mail field', async () => {
    const native = accountNative({ done: true, history: [entry('e1', 'old words', 2)] });
    const p = await overlayPage(native);
    await waitCount(p.page, '1 of 1');
    assert.equal(await p.page.evaluate(() => document.activeElement?.id), 'onbEmail');
    const behind: string[] = [];
    for (let i = 0; i < 12; i++) {
      await p.page.keyboard.press('Tab');
      const reached = await p.page.evaluate(() => {
        const e = document.activeElement;
        return e?.closest('.app') ? e.id || e.className || e.tagName : null;
      });
      if (reached) behind.push(reached);
    }
    assert.deepEqual(behind, []);
    await fillAccount(p.page, EMAIL, 'x');
    await p.page.click('#onbSignIn');
    await p.page.press('#onbPassword', 'Enter');
    await waitClosed(p.page);
    assert.equal(await p.page.evaluate(() => document.querySelector('.app')?.hasAttribute('inert')), false);
    await p.close();
  });

  test('a later start signed out, an account without transcripts: the tour goes on at Home', async () => {
    const native = accountNative({ done: true });
    const p = await overlayPage(native);
    await waitCount(p.page, '1 of 1');
    await p.page.click('#onbSignIn');
    await fillAccount(p.page, EMAIL, 'secret');
    await p.page.click('#onbCreate');
    await waitCount(p.page, '3 of 7');
    assert.equal((await card(p.page))?.title, 'Home');
    assert.equal(native.callsOf('cmd_set_onboarding_done').length, 0);
    await p.page.click('#onbBack');
    await waitCount(p.page, '2 of 7');
    assert.equal((await card(p.page))?.title, 'Create your account');
    await p.close();
  });

  const signedInCases: [string, unknown[], boolean][] = [
    ['no transcripts: 6 steps from the welcome', [], true],
    ['only a failed transcript: no overlay, the flag is set', [entry('f', '', 0, 'timed out')], false],
  ];
  for (const [name, history, shows] of signedInCases) {
    test(`signed in, first run not done, ${name}`, async () => {
      const native = accountNative({ signedIn: true, history });
      const p = await overlayPage(native);
      await p.settled('cmd_history_list');
      if (shows) {
        await waitCount(p.page, '1 of 6');
        assert.equal((await card(p.page))?.title, 'Dictora types what you say');
        await p.page.click('#onbNext');
        await waitCount(p.page, '2 of 6');
        assert.equal((await card(p.page))?.title, 'Home');
      } else {
        await native.calledTimes('cmd_set_onboarding_done', 1);
        assert.deepEqual(native.callsOf('cmd_set_onboarding_done')[0].args, { done: true });
        assert.equal(await p.page.$('.onb-root'), null);
      }
      await p.close();
    });
  }

  test('signed in and done: no overlay', async () => {
    const native = accountNative({ signedIn: true, done: true });
    const p = await overlayPage(native);
    await p.settled('cmd_get_settings');
    await p.settled('cmd_history_list');
    assert.equal(await p.page.$('.onb-root'), null);
    assert.equal(native.callsOf('cmd_set_onboarding_done').length, 0);
    await p.close();
  });

  test('failed reads count as signed out and not done: the whole first run', async () => {
    const native = accountNative();
    for (const cmd of ['cmd_auth_status', 'cmd_get_settings', 'cmd_history_list']) {
      native.on(cmd, () => {
        throw 'offline';
      });
    }
    const p = await overlayPage(native);
    await waitCount(p.page, '1 of 7');
    await p.close();
  });
});

describe('the account step', () => {
  async function accountStep(native: FakeNative): Promise<OpenedPage> {
    const p = await overlayPage(native);
    await waitCount(p.page, '1 of 7');
    await p.page.click('#onbNext');
    await waitCount(p.page, '2 of 7');
    return p;
  }

  test('the checks before anything is sent', async () => {
    const native = accountNative();
    const p = await accountStep(native);
    const cases: [string, string, boolean, string][] = [
      ['', 'long enough', false, 'Enter an email and a password.'],
      ['   ', 'long enough', false, 'Enter an email and a password.'],
      [EMAIL, '', false, 'Enter an email and a password.'],
      [EMAIL, '1234567', false, 'Pick a password with at least 8 characters.'],
    ];
    for (const [email, password, login, text] of cases) {
      if (login) await p.page.click('#onbSignIn');
      await fillAccount(p.page, email, password);
      await p.page.click('#onbCreate');
      assert.deepEqual(await message(p.page), { text, note: false }, `${email}/${password}`);
    }
    assert.equal(native.callsOf('cmd_signup').length + native.callsOf('cmd_login').length, 0);
    // Switching the mode clears the line.
    await p.page.click('#onbSignIn');
    assert.deepEqual(await message(p.page), { text: '', note: false });
    await p.close();
  });

  test('a refused sign-in shows the service text in red and keeps the step and its inputs', async () => {
    const native = accountNative();
    const held = native.hold('cmd_login');
    const p = await accountStep(native);
    await p.page.click('#onbSignIn');
    await fillAccount(p.page, EMAIL, 'nope');
    await p.page.click('#onbCreate');
    await held.called;
    assert.deepEqual(await message(p.page), { text: 'Signing in…', note: true });
    assert.equal(await p.page.isDisabled('#onbCreate'), true);
    // A second submit while one is under way sends nothing.
    await p.page.press('#onbPassword', 'Enter');
    held.fail('invalid email or password');
    await p.page.waitForFunction(() => document.getElementById('onbError')?.textContent === 'invalid email or password');
    assert.deepEqual(await message(p.page), { text: 'invalid email or password', note: false });
    assert.equal(await p.page.isDisabled('#onbCreate'), false);
    assert.equal(await p.page.inputValue('#onbEmail'), EMAIL);
    assert.equal(await p.page.inputValue('#onbPassword'), 'nope');
    assert.equal(native.callsOf('cmd_login').length, 1);
    assert.equal((await card(p.page))?.count, '2 of 7');
    await p.close();
  });

  test('sign-up shows its note while it runs', async () => {
    const native = accountNative();
    const held = native.hold('cmd_signup');
    const p = await accountStep(native);
    await fillAccount(p.page, EMAIL, 'long enough');
    await p.page.click('#onbCreate');
    await held.called;
    assert.deepEqual(await message(p.page), { text: 'Creating your account…', note: true });
    held.fail('User already registered');
    await p.page.waitForFunction(() => document.getElementById('onbError')?.textContent === 'User already registered');
    await p.close();
  });

  test('Google: a note and a disabled button while the browser sign-in runs; failure and success', async () => {
    const native = accountNative();
    let held = native.hold('cmd_login_with_google');
    const p = await accountStep(native);
    await p.page.click('#onbGoogle');
    await held.called;
    assert.deepEqual(await message(p.page), { text: 'Finish signing in in your browser…', note: true });
    assert.equal(await p.page.isDisabled('#onbGoogle'), true);
    held.fail('Google sign-in timed out — try again');
    await p.page.waitForFunction(() => document.getElementById('onbError')?.textContent === 'Google sign-in timed out — try again');
    assert.equal(await p.page.isDisabled('#onbGoogle'), false);
    held = native.hold('cmd_login_with_google');
    await p.page.click('#onbGoogle');
    await held.called;
    held.answer(EMAIL);
    await waitCount(p.page, '3 of 7');
    await p.close();
  });
});

describe('try it and the closing step', () => {
  async function tryItStep(native: FakeNative): Promise<OpenedPage> {
    const p = await overlayPage(native);
    await waitCount(p.page, '1 of 6');
    await continueTo(p.page, '5 of 6');
    return p;
  }

  test('waits with the hands-free chord; empty or failed dictations leave it waiting; words show', async () => {
    const account: Account = { signedIn: true, settings: { hotkey_toggle: 'Ctrl+Alt+KeyJ' } };
    const native = accountNative(account);
    const p = await tryItStep(native);
    await p.page.waitForSelector('#onbKey');
    assert.equal(await p.page.textContent('.onb-title'), 'Press Ctrl+Alt+J to start, then press it again to stop');
    assert.equal(await p.page.$$eval('#onbKey .key-hot', (caps) => caps.length), 3);
    assert.equal(await p.page.textContent('.onb-waiting'), 'Waiting for your first words…');
    assert.equal(await p.page.$$eval('.onb-listening span', (s) => s.length), 3);
    assert.deepEqual((await card(p.page))?.buttons, ['onbSkip']);
    assert.equal((await card(p.page))?.body, null);
    assert.equal(await visibleView(p.page), 'home');

    const reads = native.callsOf('cmd_history_list').length;
    account.history = [entry('a', '', 0), entry('b', 'lost words', 2, 'network down')];
    await p.emit('history-changed', null);
    await native.calledTimes('cmd_history_list', reads + 1);
    await p.settled('cmd_history_list', reads + 1);
    assert.equal(await p.page.$('.onb-heard'), null);

    account.history = [entry('c', 'Hello from the try-it step', 5), entry('a', '', 0)];
    await p.emit('history-changed', null);
    await p.page.waitForSelector('.onb-heard');
    assert.equal(await p.page.textContent('.onb-title'), 'Try it');
    assert.equal(await p.page.textContent('.onb-heard-label'), 'You said');
    assert.equal(await p.page.textContent('.onb-heard-text'), 'Hello from the try-it step');
    assert.equal(await p.page.textContent('.onb-fine'), 'That text was also typed into whatever window had focus.');
    assert.deepEqual((await card(p.page))?.buttons, ['onbNext']);
    // A later dictation replaces it.
    account.history = [entry('d', 'A second go', 3), entry('c', 'Hello from the try-it step', 5)];
    await p.emit('history-changed', null);
    await p.page.waitForFunction(() => document.querySelector('.onb-heard-text')?.textContent === 'A second go');
    await p.close();
  });

  test('"Skip for now" moves on; the closing step shows the user\'s chords; its button ends the run', async () => {
    const native = accountNative({
      signedIn: true,
      settings: { hotkey_push_to_talk: 'Ctrl+Alt+KeyK', hotkey_toggle: 'Ctrl+Win+Space' },
    });
    const p = await tryItStep(native);
    await p.page.click('#onbSkip');
    await waitCount(p.page, '6 of 6');
    await p.page.waitForSelector('.onb-body .key-hot');
    assert.equal(
      await p.page.textContent('.onb-body'),
      'Hold Ctrl+Alt+K to talk in any app, or press Ctrl+Win+Space for hands-free. Your transcripts collect on Home.',
    );
    assert.equal(await p.page.textContent('#onbNext'), 'Start using Dictora');
    await p.page.click('#onbNext');
    await waitClosed(p.page);
    assert.deepEqual(native.callsOf('cmd_set_onboarding_done').map((c) => c.args), [{ done: true }]);
    // The run's subscription is gone: a dictation now reads nothing for the overlay.
    const reads = native.callsOf('cmd_history_list').length;
    await p.emit('history-changed', null);
    await p.settled('cmd_history_list', reads + 1);
    await new Promise((r) => setTimeout(r, 100));
    assert.equal(native.callsOf('cmd_history_list').length, reads + 1, 'only Home reads the history');
    await p.close();
  });

  test('unreadable settings keep the default chords and the static closing text', async () => {
    const native = accountNative({ signedIn: true });
    const p = await overlayPage(native);
    await waitCount(p.page, '1 of 6');
    native.on('cmd_get_settings', () => {
      throw 'settings unreadable';
    });
    await continueTo(p.page, '5 of 6');
    await p.page.waitForSelector('#onbKey');
    assert.equal(await p.page.textContent('#onbKey'), 'Ctrl+Win+Space');
    const reads = native.callsOf('cmd_get_settings').length;
    await p.page.click('#onbSkip');
    await waitCount(p.page, '6 of 6');
    await p.settled('cmd_get_settings', reads + 1);
    assert.equal(await p.page.textContent('.onb-body'), 'Hold your key to talk, in any app. Your transcripts collect on Home.');
    await p.close();
  });

  test('an answer that arrives after the user moved on changes nothing on the new step', async () => {
    const native = accountNative({ signedIn: true });
    const p = await overlayPage(native);
    await waitCount(p.page, '1 of 6');
    await continueTo(p.page, '4 of 6');
    const held = native.hold('cmd_get_settings');
    await p.page.click('#onbNext');
    await held.called;
    await p.page.click('#onbSkip');
    await waitCount(p.page, '6 of 6');
    held.answer({ ...RECORD, hotkey_toggle: 'Ctrl+Alt+KeyJ' });
    await p.page.waitForSelector('.onb-body .key-hot');
    assert.equal(await p.page.textContent('.onb-title'), 'You are set up');
    await p.close();
  });
});

describe('replays', () => {
  async function replay(p: OpenedPage, startAt: number, withAccount: boolean): Promise<void> {
    await p.page.evaluate(
      await pageBundle(
        "export { replayOnboarding } from './src/views/onboarding.ts'; export { showView } from './src/frame/views.ts';",
        '__onb',
      ),
    );
    await p.page.evaluate(
      ([s, a]) => {
        const m = (window as unknown as { __onb: Record<string, (...x: unknown[]) => unknown> }).__onb;
        void m.replayOnboarding({ showView: m.showView, onSignedIn: async () => {} }, s, a);
      },
      [startAt, withAccount] as const,
    );
  }

  const cases: [number, boolean, string, string][] = [
    [2, false, '3 of 6', 'Insights'],
    [1, true, '2 of 7', 'Create your account'],
    [40, true, '7 of 7', 'You are set up'],
  ];
  for (const [startAt, withAccount, count, title] of cases) {
    test(`from step ${startAt}, ${withAccount ? 'with' : 'without'} the account step: ${title}`, async () => {
      const native = accountNative({ signedIn: true, done: true });
      const p = await overlayPage(native);
      await p.settled('cmd_get_settings');
      await replay(p, startAt, withAccount);
      await waitCount(p.page, count);
      assert.equal((await card(p.page))?.title, title);
      if (title === 'Insights') assert.equal(await visibleView(p.page), 'insights');
      await p.close();
    });
  }
});

describe('hostile texts', () => {
  test('the heard text and the service error go in as text: nothing is injected, no handler runs', async () => {
    for (const evil of HOSTILE) {
      const account: Account = { signedIn: true };
      const p = await overlayPage(accountNative(account));
      await waitCount(p.page, '1 of 6');
      await continueTo(p.page, '5 of 6');
      account.history = [entry('x', evil, 4)];
      await p.emit('history-changed', null);
      await p.page.waitForSelector('.onb-heard');
      assert.equal(await p.page.textContent('.onb-heard-text'), evil);
      assert.equal(await p.page.$$eval('.onb-heard-text *', (n) => n.length), 0);
      await p.close();

      const q = await overlayPage(accountNative({ done: true }));
      q.native.on('cmd_login', () => {
        throw evil;
      });
      await waitCount(q.page, '1 of 1');
      await q.page.click('#onbSignIn');
      await fillAccount(q.page, EMAIL, 'x');
      await q.page.click('#onbCreate');
      await q.page.waitForFunction((t) => document.getElementById('onbError')?.textContent === t, evil);
      assert.equal(await q.page.$$eval('#onbError *', (n) => n.length), 0);
      assert.equal(await q.page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned), undefined);
      await q.close();
    }
  });
});

describe('screenshots', () => {
  test('every step, light and dark', async () => {
    const dir = process.env.DICTORA_SCREENSHOTS ?? join(REPO, 'build', 'screenshots');
    mkdirSync(dir, { recursive: true });
    for (const scheme of ['light', 'dark'] as const) {
      const account: Account = {};
      const p = await overlayPage(accountNative(account), { colorScheme: scheme });
      const shot = (name: string) => p.page.screenshot({ path: join(dir, `onboarding-${name}-${scheme}.png`) });
      await waitCount(p.page, '1 of 7');
      await shot('1-welcome');
      await p.page.click('#onbNext');
      await waitCount(p.page, '2 of 7');
      await fillAccount(p.page, EMAIL, '1234');
      await p.page.click('#onbCreate');
      await shot('2-account-error');
      await fillAccount(p.page, EMAIL, 'long enough');
      await p.page.click('#onbCreate');
      for (const [count, name] of [['3 of 7', '3-home'], ['4 of 7', '4-insights'], ['5 of 7', '5-coach']]) {
        await waitCount(p.page, count);
        await shot(name);
        await p.page.click('#onbNext');
      }
      await waitCount(p.page, '6 of 7');
      await p.page.waitForSelector('#onbKey');
      await shot('6-tryit-waiting');
      account.history = [entry('h', 'Remind me to water the plants on Thursday.', 8)];
      await p.emit('history-changed', null);
      await p.page.waitForSelector('.onb-heard');
      await shot('6-tryit-heard');
      await p.page.click('#onbNext');
      await waitCount(p.page, '7 of 7');
      await p.page.waitForSelector('.onb-body .key-hot');
      await shot('7-done');
      await p.close();
    }
    // A small window: the cards still fit.
    const p = await overlayPage(accountNative({ done: true }), { viewport: { width: 760, height: 540 } });
    await waitCount(p.page, '1 of 1');
    await p.page.screenshot({ path: join(dir, 'onboarding-account-small-light.png') });
    await p.close();
  });
});
