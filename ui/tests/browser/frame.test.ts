// The main window's frame in a real page: start-up, version label, navigation, the account reload
// rules, toasts, the confirmation dialog, the theme and escaping.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import type { Page } from 'playwright-core';
import {
  FakeNative,
  loadFrameHelpers,
  pagesForThisFile,
  type OpenedPage,
  type PageOptions,
} from './harness.js';

// The page's objects as the tests reach them.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Loose = any;

const openTestPage = pagesForThisFile();

async function history(options: PageOptions = {}): Promise<OpenedPage> {
  return openTestPage('/history.html', options);
}

// The key of the one visible view and the keys of the active nav items.
function visibleView(page: Page): Promise<{ visible: string[]; active: string[] }> {
  return page.evaluate(() => ({
    visible: Array.from(document.querySelectorAll<HTMLElement>('section.view'))
      .filter((s) => !s.hidden)
      .map((s) => s.className.replace('view view-', '')),
    active: Array.from(document.querySelectorAll<HTMLElement>('.nav-item.active')).map(
      (b) => b.dataset.view as string,
    ),
  }));
}

function storedAccount(page: Page): Promise<string | null> {
  return page.evaluate(() => localStorage.getItem('dictora_account'));
}

function reloadRequests(page: Page): Promise<number> {
  return page.evaluate(() => (window as Loose).__reloadRequests as number);
}

describe('start-up', () => {
  test('sends the version and account reads at once, each with an empty argument object', async () => {
    const native = new FakeNative();
    // The version never answers: nothing else waits for it.
    native.hold('cmd_app_version');
    const p = await history({ native });
    await p.settled('cmd_auth_status');
    // The views' own start-up reads (Home, Coach) go out as well; these two go once each, and
    // the onboarding check, later in the start-up, reads the account for itself.
    const frameReads = native.calls.filter((c) => c.cmd === 'cmd_app_version' || c.cmd === 'cmd_auth_status');
    assert.deepEqual(frameReads, [
      { cmd: 'cmd_app_version', args: {} },
      { cmd: 'cmd_auth_status', args: {} },
      { cmd: 'cmd_auth_status', args: {} },
    ]);
    assert.equal(await p.page.textContent('#appVersion'), '…');
    await p.close();
  });

  test('the skeleton: nine views in order, Home visible and active, the hotkey card waiting', async () => {
    const p = await history();
    await p.settled('cmd_auth_status');
    const skeleton = await p.page.evaluate(() => ({
      title: document.title,
      lang: document.documentElement.lang,
      sections: Array.from(document.querySelectorAll('main.main > section')).map((s) => s.className),
      nav: Array.from(document.querySelectorAll<HTMLElement>('.nav .nav-item')).map((b) => [
        b.textContent?.trim(),
        b.dataset.view,
        b.hidden,
      ]),
      ptt: document.getElementById('sidebarPtt')?.textContent,
      toggle: document.getElementById('sidebarToggle')?.textContent,
      toastStackAfterApp: document.querySelector('.app + #toastStack.toast-stack') !== null,
      badges: [document.getElementById('meetingNavDot')?.hidden, document.getElementById('coachNavBadge')?.hidden],
      styled: document.querySelectorAll('[style]').length,
    }));
    assert.deepEqual(skeleton, {
      title: 'Dictora',
      lang: 'en',
      sections: ['home', 'insights', 'mind', 'coach', 'upload', 'meeting', 'logs', 'dev', 'settings'].map(
        (k) => `view view-${k}`,
      ),
      nav: [
        ['Home', 'home', false],
        ['Upload', 'upload', false],
        ['Meeting', 'meeting', false],
        ['Insights', 'insights', false],
        ['Mind Map', 'mind', false],
        ['Coach', 'coach', false],
        ['Settings', 'settings', false],
        ['Dev', 'dev', true],
      ],
      ptt: '…',
      toggle: '…',
      toastStackAfterApp: true,
      badges: [true, true],
      styled: 0,
    });
    assert.deepEqual(await visibleView(p.page), { visible: ['home'], active: ['home'] });
    await p.close();
  });

  test('the version label reads "v" and the version; a failed read leaves "…"', async () => {
    for (const [answer, label] of [
      [() => '0.2.4', 'v0.2.4'],
      [
        () => {
          throw 'boom';
        },
        '…',
      ],
    ] as const) {
      const p = await history({ native: new FakeNative({ cmd_app_version: answer }) });
      await p.settled('cmd_app_version');
      assert.equal(await p.page.textContent('#appVersion'), label);
      await p.close();
    }
  });

  test('the policy keeps injected inline script from running', async () => {
    const p = await history();
    await p.settled('cmd_auth_status');
    const ran = await p.page.evaluate(() => {
      const s = document.createElement('script');
      s.textContent = 'window.__inline = 1';
      document.body.append(s);
      const div = document.createElement('div');
      div.innerHTML = '<img src="x" onerror="window.__inline = 2">';
      document.body.append(div);
      return (window as Loose).__inline ?? null;
    });
    assert.equal(ran, null);
    await p.close();
  });
});

describe('navigation', () => {
  test('"nav-to" shows Settings for "settings" and Home for anything else', async () => {
    const p = await history();
    await p.settled('cmd_auth_status');
    const cases: [unknown, string][] = [
      ['settings', 'settings'],
      ['home', 'home'],
      ['settings', 'settings'],
      ['insights', 'home'],
      ['settings', 'settings'],
      [null, 'home'],
      ['settings', 'settings'],
      [{ view: 'settings' }, 'home'],
    ];
    for (const [payload, view] of cases) {
      await p.emit('nav-to', payload);
      assert.deepEqual(await visibleView(p.page), { visible: [view], active: [view] }, JSON.stringify(payload));
    }
    await p.close();
  });

  test('a nav item shows its view; entering Coach hides its badge; an unknown key does nothing', async () => {
    const p = await history();
    await p.settled('cmd_auth_status');
    for (const key of ['upload', 'meeting', 'insights', 'mind', 'settings', 'dev', 'home']) {
      await p.page.evaluate((k) => document.querySelector<HTMLElement>(`.nav-item[data-view="${k}"]`)!.click(), key);
      assert.deepEqual(await visibleView(p.page), { visible: [key], active: [key] });
    }
    await p.page.evaluate(() => {
      document.getElementById('coachNavBadge')!.hidden = false;
    });
    await p.page.click('.nav-item[data-view="coach"]');
    assert.deepEqual(await visibleView(p.page), { visible: ['coach'], active: ['coach'] });
    assert.equal(await p.page.evaluate(() => document.getElementById('coachNavBadge')!.hidden), true);
    await p.page.evaluate(() => {
      const b = document.querySelector<HTMLElement>('.nav-item[data-view="upload"]')!;
      b.dataset.view = 'nowhere';
      b.click();
    });
    assert.deepEqual(await visibleView(p.page), { visible: ['coach'], active: ['coach'] });
    await p.close();
  });
});

describe('account tracking', () => {
  // stored account (undefined: absent), what cmd_auth_status answers, stored after, reload?
  const startCases: [string | undefined, string | null, string | null, boolean][] = [
    [undefined, null, null, false],
    [undefined, 'ann@example.com', 'ann@example.com', false],
    ['ann@example.com', 'ann@example.com', 'ann@example.com', false],
    ['', null, '', false],
    ['ann@example.com', 'bob@example.com', 'bob@example.com', true],
    ['ann@example.com', null, '', true],
    ['', 'ann@example.com', 'ann@example.com', true],
  ];
  for (const [stored, status, after, reloads] of startCases) {
    test(`at start: stored ${JSON.stringify(stored)}, signed in ${JSON.stringify(status)}`, async () => {
      const native = new FakeNative({ cmd_auth_status: () => status });
      const storage: Record<string, string> = stored === undefined ? {} : { dictora_account: stored };
      const p = await history({ native, storage });
      if (reloads) {
        // The second load finds the account it stored and stays.
        await native.calledTimes('cmd_auth_status', 2);
        await p.loaded(2);
      }
      await p.settled('cmd_auth_status');
      assert.equal(await reloadRequests(p.page), 0);
      assert.equal(await storedAccount(p.page), after);
      assert.equal(p.loads(), reloads ? 2 : 1);
      await p.close();
    });
  }

  test('a failed account read changes nothing', async () => {
    const native = new FakeNative({
      cmd_auth_status: () => {
        throw 'offline';
      },
    });
    const p = await history({ native, storage: { dictora_account: 'ann@example.com' } });
    await p.settled('cmd_auth_status');
    assert.equal(await reloadRequests(p.page), 0);
    assert.equal(await storedAccount(p.page), 'ann@example.com');
    await p.close();
  });

  test('broken storage counts as no account seen: a signed-in user is never reloaded', async () => {
    const native = new FakeNative({ cmd_auth_status: () => 'ann@example.com' });
    const p = await history({ native, brokenStorage: true });
    await p.settled('cmd_auth_status');
    assert.equal(await reloadRequests(p.page), 0);
    assert.equal(p.loads(), 1);
    assert.equal(await p.page.textContent('#appVersion'), 'v0.2.4');
    assert.equal(await p.page.evaluate(() => document.documentElement.dataset.theme ?? null), null);
    await p.close();
  });

  test('"account-changed" stores the account ("" for nobody) and reloads', async () => {
    for (const [payload, stored] of [
      ['bob@example.com', 'bob@example.com'],
      [null, ''],
    ] as const) {
      const native = new FakeNative({ cmd_auth_status: () => 'ann@example.com' });
      const p = await history({ native, storage: { dictora_account: 'ann@example.com' } });
      await p.settled('cmd_auth_status');
      native.on('cmd_auth_status', () => payload);
      await p.emit('account-changed', payload);
      await p.loaded(2);
      await p.settled('cmd_auth_status');
      assert.equal(await reloadRequests(p.page), 0);
      assert.equal(await storedAccount(p.page), stored);
      assert.equal(p.loads(), 2);
      await p.close();
    }
  });

  test('while the onboarding overlay is open the reload waits, then happens once', async () => {
    const native = new FakeNative();
    const p = await history({ native, storage: { dictora_account: '' } });
    await p.settled('cmd_auth_status');
    await p.page.evaluate(() => document.body.classList.add('onb-open'));
    await p.emit('account-changed', 'ann@example.com');
    await p.emit('account-changed', 'ann@example.com');
    await p.page.evaluate(() => document.body.classList.add('onb-step'));
    assert.equal(await reloadRequests(p.page), 0);
    assert.equal(await storedAccount(p.page), 'ann@example.com');
    native.on('cmd_auth_status', () => 'ann@example.com');
    const requested = await p.page.evaluate(async () => {
      document.body.classList.remove('onb-open');
      // Let every class observer run.
      for (let i = 0; i < 5; i++) await Promise.resolve();
      return (window as Loose).__reloadRequests as number;
    });
    assert.equal(requested, 1);
    await p.loaded(2);
    await p.settled('cmd_auth_status');
    assert.equal(await reloadRequests(p.page), 0);
    await p.close();
  });
});

describe('events of the frame', () => {
  // The cause named is the platform's own: the macOS permission, or Linux's X server with XTEST.
  const platforms: [string, string | undefined, string][] = [
    [
      'Linux',
      undefined,
      'Dictora cannot type here: typing into other apps needs an X11 session whose X server ' +
        'offers XTEST. Your text is saved in History.',
    ],
    [
      'macOS',
      'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/605.1.15 (KHTML, like Gecko)',
      'Turn on Accessibility for Dictora to type into other apps. Your text is saved in History.',
    ],
  ];
  for (const [platform, userAgent, text] of platforms) {
    test(`"permission-needed" for accessibility shows one toast per page load (${platform})`, async () => {
      const p = await history({ userAgent });
      await p.settled('cmd_auth_status');
      await p.emit('permission-needed', { permission: 'microphone' });
      await p.emit('permission-needed', { permission: 'accessibility' });
      await p.emit('permission-needed', { permission: 'accessibility' });
      await p.emit('permission-needed', { permission: 'accessibility' });
      await p.emit('permission-needed', 'accessibility');
      const toasts = await p.page.evaluate(() =>
        Array.from(document.querySelectorAll('#toastStack .toast')).map((t) => [
          t.querySelector('.toast-text')?.textContent,
          t.querySelector('.toast-icon svg') !== null,
        ]),
      );
      assert.deepEqual(toasts, [[text, true]]);
      await p.close();
    });
  }

  test('"history-changed" is heard; the page stays as it is', async () => {
    const p = await history();
    await p.settled('cmd_auth_status');
    await p.emit('history-changed', null);
    assert.deepEqual(await visibleView(p.page), { visible: ['home'], active: ['home'] });
    await p.close();
  });
});

describe('shared helpers', () => {
  test('toasts stand 4,000 ms, leave in 400 ms, stack newest last, and never replace each other', async () => {
    const p = await history();
    await p.settled('cmd_auth_status');
    await loadFrameHelpers(p.page);
    await p.page.clock.pauseAt(Date.UTC(2025, 2, 9, 16, 0, 0));
    const classes = () =>
      p.page.evaluate(() =>
        Array.from(document.querySelectorAll('#toastStack .toast')).map(
          (t) => `${t.querySelector('.toast-text')!.textContent}:${t.className}`,
        ),
      );
    for (let i = 1; i <= 5; i++) {
      await p.page.evaluate((n) => (window as Loose).__frame.showToast(`t${n}`, 'mic'), i);
      await p.page.clock.runFor(200);
    }
    // 1,000 ms after the first: all five stand, shown.
    assert.deepEqual(await classes(), [1, 2, 3, 4, 5].map((n) => `t${n}:toast toast-show`));
    await p.page.clock.runFor(3000); // t1 at 4,000 ms
    assert.deepEqual(await classes(), [
      't1:toast toast-leave',
      ...[2, 3, 4, 5].map((n) => `t${n}:toast toast-show`),
    ]);
    await p.page.clock.runFor(399);
    assert.equal((await classes()).length, 5);
    await p.page.clock.runFor(1); // t1 removed at 4,400 ms, when t3 (from 400 ms) leaves
    assert.deepEqual(await classes(), [
      't2:toast toast-leave',
      't3:toast toast-leave',
      't4:toast toast-show',
      't5:toast toast-show',
    ]);
    await p.page.clock.runFor(800); // t5 appeared at 800 ms: removed at 5,200 ms
    assert.deepEqual(await classes(), []);
    await p.close();
  });

  test('a toast shows its text as text and its icon only when the icon exists', async () => {
    const p = await history();
    await p.settled('cmd_auth_status');
    await loadFrameHelpers(p.page);
    const hostile = '<img src=x onerror="window.__pwned=1"> & "quotes" \'too\'';
    const shown = await p.page.evaluate((text) => {
      const f = (window as Loose).__frame;
      f.showToast(text, 'no-such-icon');
      f.showToast('plain', 'trophy');
      return Array.from(document.querySelectorAll('#toastStack .toast')).map((t) => [
        t.querySelector('.toast-text')!.textContent,
        t.querySelector('.toast-text')!.children.length,
        t.querySelector('.toast-icon')!.innerHTML !== '',
      ]);
    }, hostile);
    assert.deepEqual(shown, [
      [hostile, 0, false],
      ['plain', 0, true],
    ]);
    assert.equal(await p.page.evaluate(() => (window as Loose).__pwned ?? null), null);
    await p.close();
  });

  test('confirmDialog sends its labels and is true only for the OK label', async () => {
    // question, options, what the dialog answers, the message options sent, the result
    const cases: [string, unknown, unknown, Record<string, unknown>, boolean][] = [
      [
        'Delete this meeting?',
        { title: 'Delete meeting', kind: 'warning', okLabel: 'Delete', cancelLabel: 'Cancel' },
        'Delete',
        { title: 'Delete meeting', kind: 'warning', okLabel: 'Delete', cancelLabel: 'Cancel' },
        true,
      ],
      [
        'Delete this meeting?',
        { title: 'Delete meeting', kind: 'warning', okLabel: 'Delete', cancelLabel: 'Cancel' },
        'Cancel',
        { title: 'Delete meeting', kind: 'warning', okLabel: 'Delete', cancelLabel: 'Cancel' },
        false,
      ],
      ['Sure?', 'A title', 'Yes', { title: 'A title', okLabel: 'Yes', cancelLabel: 'No' }, true],
      ['Sure?', {}, 'No', { okLabel: 'Yes', cancelLabel: 'No' }, false],
      ['Sure?', { okLabel: 'Go' }, 'No', { okLabel: 'Go', cancelLabel: 'No' }, false],
      ['Sure?', { okLabel: 'Go' }, 'Go', { okLabel: 'Go', cancelLabel: 'No' }, true],
      ['Sure?', { okLabel: 'Go' }, true, { okLabel: 'Go', cancelLabel: 'No' }, false],
    ];
    const native = new FakeNative();
    const p = await history({ native });
    await p.settled('cmd_auth_status');
    await loadFrameHelpers(p.page);
    for (const [question, options, answer, sent, result] of cases) {
      native.on('plugin:dialog|message', () => answer);
      native.calls.length = 0;
      const got = await p.page.evaluate(
        ([q, o]) => (window as Loose).__frame.confirmDialog(q, o),
        [question, options] as const,
      );
      assert.equal(got, result, JSON.stringify([options, answer]));
      assert.deepEqual(native.calls, [{ cmd: 'plugin:dialog|message', args: { message: question, ...sent } }]);
    }
    native.on('plugin:dialog|message', () => {
      throw 'no display';
    });
    assert.equal(await p.page.evaluate(() => (window as Loose).__frame.confirmDialog('Q?', {})), false);
    await p.close();
  });

  test('the theme: stored "light" or "dark" wins over the system; anything else follows it', async () => {
    // stored theme, system scheme, data-theme, --bg, --text
    const cases: [string | undefined, 'light' | 'dark', string | null, string, string][] = [
      ['dark', 'light', 'dark', '#0f0f10', '#f4f4f5'],
      ['light', 'dark', 'light', '#fbfbfa', '#1c1c1a'],
      ['system', 'dark', null, '#0f0f10', '#f4f4f5'],
      ['system', 'light', null, '#fbfbfa', '#1c1c1a'],
      [undefined, 'dark', null, '#0f0f10', '#f4f4f5'],
      ['purple', 'light', null, '#fbfbfa', '#1c1c1a'],
    ];
    for (const [theme, scheme, attr, bg, text] of cases) {
      const p = await history({ colorScheme: scheme, storage: theme === undefined ? {} : { theme } });
      await p.settled('cmd_auth_status');
      const got = await p.page.evaluate(() => {
        const root = getComputedStyle(document.documentElement);
        const dot = document.getElementById('meetingNavDot')!;
        dot.hidden = false;
        return {
          attr: document.documentElement.dataset.theme ?? null,
          bg: root.getPropertyValue('--bg').trim(),
          text: root.getPropertyValue('--text').trim(),
          live: getComputedStyle(dot).backgroundColor,
        };
      });
      assert.deepEqual(got, { attr, bg, text, live: 'rgb(239, 68, 68)' }, `${theme} on ${scheme}`);
      await p.close();
    }
  });

  test('applyTheme marks exactly the theme option of its value', async () => {
    const p = await history();
    await p.settled('cmd_auth_status');
    await loadFrameHelpers(p.page);
    const marks = await p.page.evaluate(() => {
      // A picker of its own beside the page's (the Settings view has one too).
      const picker = document.createElement('div');
      for (const value of ['system', 'light', 'dark']) {
        const b = document.createElement('button');
        b.className = 'theme-option';
        b.dataset.theme = value;
        picker.append(b);
      }
      document.body.append(picker);
      const active = () =>
        Array.from(picker.querySelectorAll<HTMLElement>('.theme-option.active')).map((b) => b.dataset.theme);
      const f = (window as Loose).__frame;
      const out: unknown[] = [];
      for (const value of ['dark', 'system', 'light', 'Dark', 'auto']) {
        f.applyTheme(value);
        out.push([value, document.documentElement.dataset.theme ?? null, active()]);
      }
      return out;
    });
    assert.deepEqual(marks, [
      ['dark', 'dark', ['dark']],
      ['system', null, ['system']],
      ['light', 'light', ['light']],
      ['Dark', null, []],
      ['auto', null, []],
    ]);
    await p.close();
  });
});
