// The Settings view in a real page: the form, the account blocks, the saves of changed keys,
// the update flow, feedback, deletion, and hostile texts from the native side.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import type { Page } from 'playwright-core';
import { FakeNative, pagesForThisFile, recorded, REPO, type OpenedPage, type PageOptions } from './harness.js';
import { HOSTILE, RECORD, settingsNative } from './settings-fixture.js';

const openTestPage = pagesForThisFile();

// The keys the page sent with its n-th update of the settings.
function saved(native: FakeNative, n = -1): Record<string, unknown> {
  const calls = native.callsOf('cmd_update_settings');
  return calls.at(n)?.args.changes as Record<string, unknown>;
}

async function settingsPage(native: FakeNative, options: PageOptions = {}): Promise<OpenedPage> {
  const p = await openTestPage('/history.html', { native, ...options });
  await p.settled('cmd_auth_status', 2);
  await p.page.click('.nav-item[data-view="settings"]');
  await p.settled('cmd_get_settings', 2);
  await p.settled('cmd_auth_status', 3);
  return p;
}

function text(page: Page, selector: string): Promise<string> {
  return page.$eval(selector, (e) => e.textContent ?? '');
}

function statusOf(page: Page, id: string): Promise<{ text: string; error: boolean }> {
  return page.$eval(`#${id}`, (e) => ({
    text: e.textContent ?? '',
    error: e.classList.contains('error'),
  }));
}

async function waitText(page: Page, id: string, wanted: string): Promise<void> {
  await page.waitForFunction(
    ([i, w]) => document.getElementById(i)?.textContent === w,
    [id, wanted] as const,
  );
}

describe('the form', () => {
  // The binary answers every key (its defaults fill what settings.json lacks).
  test('fills every control from the record', async () => {
    const native = settingsNative({ ...RECORD, ai_cleanup: true });
    native.on('cmd_get_autolaunch', () => true);
    const p = await settingsPage(native);
    const form = await p.page.evaluate(() => ({
      vocabulary: (document.getElementById('vocabulary') as HTMLTextAreaElement).value,
      boxes: ['beepStart', 'beepStop', 'typeFocused', 'saveHist', 'aiCleanup', 'autoLaunch'].map(
        (id) => (document.getElementById(id) as HTMLInputElement).checked,
      ),
      signedOut: document.getElementById('accountSignedOut')?.hidden,
      signedIn: document.getElementById('accountSignedIn')?.hidden,
      sidebar: document.getElementById('sidebarPtt')?.textContent,
    }));
    assert.deepEqual(form, {
      vocabulary: 'Vilnius',
      boxes: [true, false, true, false, true, true],
      signedOut: false,
      signedIn: true,
      sidebar: 'Ctrl + Alt + K',
    });
    assert.equal(await text(p.page, '#shortcutSummary'), 'Hold CtrlAltK and speak.');
    await p.page.click('#saveSettings');
    await waitText(p.page, 'saveStatus', 'Saved. Hotkey changes apply immediately.');
    assert.equal(saved(native).ai_cleanup, true);
    await p.close();
  });

  test('a save sends only the form\'s keys, so keys another writer changed stay theirs', async () => {
    const native = settingsNative();
    const p = await settingsPage(native);
    // Another writer (the Meeting view, the bridge) changes three keys meanwhile.
    const elsewhere = { meeting_language: 'de', auto_record_meetings: false, dev_panel: true };
    native.writeElsewhere(elsewhere);
    const reads = native.callsOf('cmd_get_settings').length;
    await p.page.fill('#vocabulary', '  Kubernetes ');
    await p.page.click('#beepStop');
    await p.page.click('#saveSettings');
    await waitText(p.page, 'saveStatus', 'Saved. Hotkey changes apply immediately.');
    assert.deepEqual(native.callsOf('cmd_update_settings').map((c) => c.args), [
      {
        changes: {
          vocabulary: '  Kubernetes ',
          beep_on_start: true,
          beep_on_stop: true,
          type_into_focused_app: true,
          save_to_history: false,
          ai_cleanup: true,
          hotkey_push_to_talk: 'Ctrl+Alt+KeyK',
          hotkey_toggle: 'Ctrl+Win+Space',
        },
      },
    ]);
    // No read-then-write on the page side, and no whole record sent.
    assert.equal(native.callsOf('cmd_get_settings').length, reads);
    assert.equal(native.callsOf('cmd_save_settings').length, 0);
    await p.close();
  });

  test('every refill of the form also sets the Meeting view\'s language and auto-record box', async () => {
    const native = settingsNative({ ...RECORD, meeting_language: 'fr', auto_record_meetings: false });
    const p = await settingsPage(native);
    const meeting = () =>
      p.page.evaluate(() => ({
        language: (document.getElementById('meetingLanguage') as HTMLSelectElement).value,
        auto: (document.getElementById('meetingAutoRecord') as HTMLInputElement).checked,
      }));
    assert.deepEqual(await meeting(), { language: 'fr', auto: false });
    // Stored meanwhile by the extension bridge and another window; then a language the list lacks
    // and an empty one.
    const records: [Record<string, unknown>, { language: string; auto: boolean }][] = [
      [{ ...RECORD, meeting_language: 'ja', auto_record_meetings: true }, { language: 'ja', auto: true }],
      [{ ...RECORD, meeting_language: 'tlh', auto_record_meetings: false }, { language: 'ja', auto: false }],
      [{ ...RECORD, meeting_language: '', auto_record_meetings: true }, { language: 'auto', auto: true }],
    ];
    for (const [record, shown] of records) {
      native.on('cmd_get_settings', () => structuredClone(record));
      await p.page.click('.nav-item[data-view="home"]');
      await p.page.click('.nav-item[data-view="settings"]');
      // Each case changes at least one of the two, so the expected pair shows only once this
      // refill has run, however slowly its calls come back.
      await p.page
        .waitForFunction(
          ([language, auto]) =>
            (document.getElementById('meetingLanguage') as HTMLSelectElement).value === language &&
            (document.getElementById('meetingAutoRecord') as HTMLInputElement).checked === auto,
          [shown.language, shown.auto] as const,
        )
        .catch(() => undefined);
      assert.deepEqual(await meeting(), shown, JSON.stringify(record));
    }
    await p.close();
  });

  test('save failures say "Error: " and the error; Save & Restart restarts after saving', async () => {
    const native = settingsNative();
    native.on('cmd_restart_app', () => null);
    const p = await settingsPage(native);
    await p.page.click('#saveAndRestart');
    await waitText(p.page, 'saveStatus', 'Saved. Restarting…');
    await native.calledTimes('cmd_restart_app', 1);
    native.on('cmd_update_settings', () => {
      throw 'disk full';
    });
    await p.page.click('#saveSettings');
    await waitText(p.page, 'saveStatus', 'Error: disk full');
    assert.equal((await statusOf(p.page, 'saveStatus')).error, true);
    native.on('cmd_update_settings', () => {
      throw 'settings unreadable';
    });
    await p.page.click('#saveAndRestart');
    await waitText(p.page, 'saveStatus', 'Error: settings unreadable');
    assert.equal(native.callsOf('cmd_restart_app').length, 1);
    await p.close();
  });

  test('the theme picker applies at once and saves only the theme', async () => {
    const native = settingsNative();
    const p = await settingsPage(native);
    await p.page.click('.theme-option[data-theme="dark"]');
    await native.calledTimes('cmd_update_settings', 1);
    assert.deepEqual(saved(native), { theme: 'dark' });
    const state = await p.page.evaluate(() => ({
      theme: document.documentElement.dataset.theme,
      stored: localStorage.getItem('theme'),
      active: document.querySelector('.theme-option.active')?.getAttribute('data-theme'),
    }));
    assert.deepEqual(state, { theme: 'dark', stored: 'dark', active: 'dark' });
    await p.close();
  });

  test('launch at login: a failed change flips the box back', async () => {
    const native = settingsNative();
    let enabled = false;
    native.on('cmd_set_autolaunch', (a) => {
      enabled = a.enabled as boolean;
      return null;
    });
    native.on('cmd_get_autolaunch', () => enabled);
    const p = await settingsPage(native);
    await p.page.click('#autoLaunch');
    await p.settled('cmd_get_autolaunch', 3);
    assert.equal(await p.page.isChecked('#autoLaunch'), true);
    native.on('cmd_set_autolaunch', () => {
      throw 'no autostart folder';
    });
    await p.page.click('#autoLaunch');
    await p.settled('cmd_set_autolaunch', 2);
    assert.equal(await p.page.isChecked('#autoLaunch'), true);
    await p.close();
  });

  test('a store build shows only the store hint and the hidden check does nothing', async () => {
    const native = settingsNative();
    native.on('cmd_store_build', () => true);
    const p = await settingsPage(native);
    await p.page.waitForFunction(() => document.getElementById('updatesSelf')?.hidden === true);
    assert.equal(await p.page.isVisible('#updatesStore'), true);
    await p.page.$eval('#checkUpdatesBtn', (b) => (b as HTMLButtonElement).click());
    await p.settled('cmd_store_build', 3);
    assert.equal(native.callsOf('cmd_fetch_latest_version').length, 0);
    await p.close();
  });
});

describe('the account', () => {
  test('page-side checks answer in the status line and send nothing', async () => {
    const native = settingsNative();
    const p = await settingsPage(native);
    const cases: [string, string, string, string][] = [
      ['#signInBtn', '   ', 'secret123', 'Enter email and password'],
      ['#signInBtn', 'a@b.c', '', 'Enter email and password'],
      ['#createAccountBtn', 'a@b.c', '1234567', 'Pick a password with at least 8 characters'],
    ];
    for (const [btn, email, password, message] of cases) {
      await p.page.fill('#accountEmail', email);
      await p.page.fill('#accountPassword', password);
      await p.page.click(btn);
      assert.deepEqual(await statusOf(p.page, 'accountStatus'), { text: message, error: true });
    }
    assert.equal(native.callsOf('cmd_login').length + native.callsOf('cmd_signup').length, 0);
    await p.close();
  });

  test('sign-in disables both buttons until it answers; a refusal shows its text', async () => {
    const native = settingsNative();
    const p = await settingsPage(native);
    const held = native.hold('cmd_login');
    await p.page.fill('#accountEmail', '  ana@example.com ');
    await p.page.fill('#accountPassword', '1234567');
    await p.page.click('#signInBtn');
    await held.called;
    assert.deepEqual(native.callsOf('cmd_login')[0].args, {
      email: 'ana@example.com',
      password: '1234567',
    });
    const during = await p.page.evaluate(() => ({
      signIn: (document.getElementById('signInBtn') as HTMLButtonElement).disabled,
      create: (document.getElementById('createAccountBtn') as HTMLButtonElement).disabled,
      google: (document.getElementById('googleSignInBtn') as HTMLButtonElement).disabled,
      status: document.getElementById('accountStatus')?.textContent,
    }));
    assert.deepEqual(during, { signIn: true, create: true, google: false, status: 'Signing in…' });
    held.fail('Invalid login credentials');
    await waitText(p.page, 'accountStatus', 'Invalid login credentials');
    assert.equal(await p.page.isEnabled('#signInBtn'), true);
    assert.equal(await p.page.inputValue('#accountPassword'), '1234567');
    await p.close();
  });

  test('a sign-in shows the signed-in block; sign-out goes back', async () => {
    const native = settingsNative();
    let who: string | null = null;
    native.on('cmd_auth_status', () => who);
    native.on('cmd_login', () => {
      who = 'ana@example.com';
      return who;
    });
    native.on('cmd_logout', () => {
      who = null;
      return null;
    });
    const p = await settingsPage(native);
    await p.page.fill('#accountEmail', 'ana@example.com');
    await p.page.fill('#accountPassword', 'secret123');
    await p.page.click('#signInBtn');
    await p.page.waitForSelector('#accountSignedIn:not([hidden])');
    assert.equal(await text(p.page, '#accountEmailLabel'), 'ana@example.com');
    assert.equal(await text(p.page, '#acctAvatar'), 'A');
    assert.equal(await p.page.isVisible('#deleteAccountCard'), true);
    assert.equal(await p.page.inputValue('#accountPassword'), '');
    await p.page.click('#signOutBtn');
    await p.page.waitForSelector('#accountSignedOut:not([hidden])');
    assert.equal(await p.page.isVisible('#deleteAccountCard'), false);
    await p.close();
  });

  test('account deletion asks twice; anything but the OK labels deletes nothing', async () => {
    const native = settingsNative();
    native.on('cmd_auth_status', () => 'ana@example.com');
    const answers: string[] = [];
    native.on('plugin:dialog|message', () => answers.shift() ?? 'Cancel');
    native.on('cmd_delete_account', () => {
      throw 'network down';
    });
    const p = await settingsPage(native);
    for (const script of [['Keep my account'], ['Continue', 'Cancel']]) {
      answers.push(...script);
      const before = native.callsOf('plugin:dialog|message').length;
      await p.page.click('#deleteAccountBtn');
      await p.settled('plugin:dialog|message', before + script.length);
    }
    assert.equal(native.callsOf('cmd_delete_account').length, 0);
    assert.equal(await text(p.page, '#deleteStatus'), '');
    answers.push('Continue', 'Delete for good');
    await p.page.click('#deleteAccountBtn');
    await waitText(p.page, 'deleteStatus', 'network down');
    assert.equal(await p.page.isEnabled('#deleteAccountBtn'), true);
    const dialogs = native.callsOf('plugin:dialog|message').slice(-2).map((c) => c.args);
    assert.deepEqual(dialogs, [
      {
        message: 'Delete your Dictora account?',
        title: 'Delete account',
        kind: 'warning',
        okLabel: 'Continue',
        cancelLabel: 'Keep my account',
      },
      {
        message:
          'This cannot be undone. Your account, transcripts, stats, Coach history, meetings and mind map will be deleted for good.\n\nDelete the account?',
        title: 'Are you sure?',
        kind: 'warning',
        okLabel: 'Delete for good',
        cancelLabel: 'Cancel',
      },
    ]);
    await p.close();
  });

  test('clicks while the delete dialog is open open no second dialog', async () => {
    const native = settingsNative();
    native.on('cmd_auth_status', () => 'ana@example.com');
    const p = await settingsPage(native);
    const dialog = native.hold('plugin:dialog|message');
    await p.page.click('#deleteAccountBtn');
    await dialog.called;
    await p.page.click('#deleteAccountBtn');
    await p.page.click('#deleteAccountBtn');
    dialog.answer('Keep my account');
    await p.settled('plugin:dialog|message');
    assert.equal(native.callsOf('plugin:dialog|message').length, 1);
    // Once answered, the button asks again.
    native.on('plugin:dialog|message', () => 'Keep my account');
    await p.page.click('#deleteAccountBtn');
    await p.settled('plugin:dialog|message', 2);
    assert.equal(native.callsOf('cmd_delete_account').length, 0);
    await p.close();
  });
});

describe('feedback and support', () => {
  test('feedback: too short sends nothing; the text is sent trimmed with the chosen kind', async () => {
    const native = settingsNative();
    const held = native.hold('cmd_send_feedback');
    const p = await settingsPage(native);
    for (const short of [' abcd ', ' 😀😀😀😀 ']) {
      await p.page.fill('#feedbackText', short);
      await p.page.click('#sendFeedbackBtn');
      assert.deepEqual(await statusOf(p.page, 'feedbackStatus'), {
        text: 'Write a sentence or two first.',
        error: true,
      });
    }
    assert.equal(native.callsOf('cmd_send_feedback').length, 0);
    await p.page.click('.seg-option[data-kind="bug"]');
    await p.page.fill('#feedbackText', '  abcde  ');
    await p.page.click('#sendFeedbackBtn');
    await held.called;
    assert.equal(await p.page.isDisabled('#sendFeedbackBtn'), true);
    assert.deepEqual(native.callsOf('cmd_send_feedback')[0].args, { kind: 'bug', message: 'abcde' });
    held.answer(null);
    await waitText(p.page, 'feedbackStatus', 'Thank you — got it.');
    assert.equal(await p.page.inputValue('#feedbackText'), '');
    assert.equal(await p.page.isEnabled('#sendFeedbackBtn'), true);
    assert.equal(await text(p.page, '.seg-option.active'), 'Bug');
    await p.close();
  });

  test('the support button names the address to write to when no mail program opens', async () => {
    const native = settingsNative();
    native.on('cmd_email_support', () => {
      throw 'no opener';
    });
    const p = await settingsPage(native);
    assert.equal(await text(p.page, '#emailSupportBtn'), 'Email support@quorbin.app');
    await p.page.click('#emailSupportBtn');
    await waitText(p.page, 'emailSupportStatus', 'Write to support@quorbin.app');
    assert.equal((await statusOf(p.page, 'emailSupportStatus')).error, false);
    await p.close();
  });
});

const CHECK_FAILED =
  "Couldn't check for updates right now — try again, or download the latest version from https://quorbin.app/";
const INSTALL_FAILED =
  "Update couldn't be installed — try again, or download the latest version from https://quorbin.app/";

describe('the update flow', () => {
  interface Case {
    name: string;
    latest: () => unknown;
    dialog?: string;
    check?: () => unknown;
    install?: () => unknown;
    status: string;
    error?: boolean;
    restarted?: boolean;
  }
  const fail = (text: string) => () => {
    throw text;
  };
  const cases: Case[] = [
    { name: 'older', latest: () => 'v0.2.3', status: "You're on the latest version (v0.2.4)" },
    { name: 'equal in fewer parts', latest: () => '0.2.4.0', status: "You're on the latest version (v0.2.4)" },
    { name: 'empty', latest: () => '', status: CHECK_FAILED, error: true },
    { name: 'failed', latest: fail('offline'), status: CHECK_FAILED, error: true },
    {
      name: 'declined',
      latest: () => 'v0.2.10',
      dialog: 'Later',
      status: 'v0.2.10 available — click again to install',
    },
    {
      name: 'updater finds nothing',
      latest: () => '0.3',
      dialog: 'Update now',
      check: () => null,
      status: "You're on the latest version (v0.2.4)",
    },
    {
      name: 'install fails',
      latest: () => '0.3',
      dialog: 'Update now',
      check: () => ({ version: '0.3.0', rid: 7 }),
      install: fail('signature mismatch'),
      status: INSTALL_FAILED,
      error: true,
    },
    {
      name: 'installs and restarts',
      latest: () => '0.3',
      dialog: 'Update now',
      check: () => ({ version: '0.3.0', rid: 7 }),
      install: () => null,
      status: 'Installed. Restarting…',
      restarted: true,
    },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const native = settingsNative();
      native.on('cmd_fetch_latest_version', c.latest);
      native.on('plugin:dialog|message', () => c.dialog ?? 'Later');
      if (c.check) native.on('plugin:updater|check', c.check);
      if (c.install) native.on('plugin:updater|download_and_install', c.install);
      native.on('plugin:process|restart', () => null);
      const p = await settingsPage(native);
      const held = native.hold('cmd_app_version');
      await p.page.click('#checkUpdatesBtn');
      await held.called;
      assert.equal(await p.page.isDisabled('#checkUpdatesBtn'), true);
      assert.equal(await text(p.page, '#checkUpdatesStatus'), 'Checking…');
      held.answer('v0.2.4');
      await waitText(p.page, 'checkUpdatesStatus', c.status);
      await p.page.waitForFunction(
        () => !(document.getElementById('checkUpdatesBtn') as HTMLButtonElement).disabled,
      );
      assert.equal((await statusOf(p.page, 'checkUpdatesStatus')).error, c.error ?? false);
      assert.equal(native.callsOf('plugin:dialog|message').length, c.dialog ? 1 : 0);
      if (c.dialog) {
        assert.deepEqual(native.callsOf('plugin:dialog|message')[0].args, {
          message: `Update v${c.name === 'declined' ? '0.2.10' : '0.3'} is available. Install now? Dictora will restart.`,
          title: 'Update available',
          kind: 'info',
          okLabel: 'Update now',
          cancelLabel: 'Later',
        });
      }
      if (c.install) {
        assert.deepEqual(native.callsOf('plugin:updater|download_and_install')[0].args, { rid: 7 });
      }
      assert.equal(native.callsOf('plugin:process|restart').length, c.restarted ? 1 : 0);
      await p.close();
    });
  }
});

describe('hostile texts', () => {
  for (const evil of HOSTILE) {
    test(`stay plain text: ${evil}`, async () => {
      const native = settingsNative({ ...RECORD, vocabulary: evil, hotkey_push_to_talk: evil });
      native.on('cmd_auth_status', () => evil);
      native.on('cmd_fetch_latest_version', () => evil);
      native.on('cmd_send_feedback', () => {
        throw evil;
      });
      native.on('cmd_logout', () => {
        throw evil;
      });
      const p = await settingsPage(native);
      await p.page.waitForSelector('#accountSignedIn:not([hidden])');
      assert.equal(await text(p.page, '#accountEmailLabel'), evil);
      assert.equal(await p.page.inputValue('#vocabulary'), evil);
      await p.page.click('#signOutBtn');
      await waitText(p.page, 'accountStatusIn', evil);
      await p.page.fill('#feedbackText', 'hello there');
      await p.page.click('#sendFeedbackBtn');
      await waitText(p.page, 'feedbackStatus', evil);
      await p.page.click('#checkUpdatesBtn');
      await p.settled('cmd_fetch_latest_version');
      const state = await p.page.evaluate(() => ({
        pwned: (window as unknown as { __pwned?: number }).__pwned,
        injected: document.querySelectorAll('.view-settings img, .view-settings script, .sidebar img, .view-settings svg[onload]').length,
      }));
      assert.deepEqual(state, { pwned: undefined, injected: 0 });
      await p.close();
    });
  }
});

describe('the Shortcuts section in each session', () => {
  const COMMAND = "'/opt/my apps/dictora' --chord ";

  test('X11 adds nothing; sway and Hyprland get their config lines', async () => {
    const x11 = settingsNative();
    x11.on('cmd_desktop_session', () => ({ kind: 'x11', command: COMMAND }));
    let p = await settingsPage(x11);
    assert.equal(await p.page.$eval('#shortcutDesktop', (e) => (e as HTMLElement).hidden), true);
    assert.equal(await p.page.$eval('#gnomeShortcutRow', (e) => (e as HTMLElement).hidden), true);
    await p.close();

    const sway = settingsNative();
    sway.on('cmd_desktop_session', () => ({ kind: 'wlroots-wayland', command: COMMAND }));
    p = await settingsPage(sway);
    const lines = await p.page.$$eval('#shortcutDesktop pre', (all) => all.map((e) => e.textContent));
    assert.deepEqual(lines, [
      `bindsym --no-repeat Ctrl+Mod4+d exec ${COMMAND}press\nbindsym --release Ctrl+Mod4+d exec ${COMMAND}release\nbindsym Ctrl+Mod4+space exec ${COMMAND}toggle`,
      `bind = CTRL SUPER, D, exec, ${COMMAND}press\nbindr = CTRL SUPER, D, exec, ${COMMAND}release\nbind = CTRL SUPER, space, exec, ${COMMAND}toggle`,
    ]);
    assert.match(await text(p.page, '#shortcutDesktop'), /bind them in your config/);
    assert.equal(await p.page.$eval('#gnomeShortcutRow', (e) => (e as HTMLElement).hidden), true);
    await p.close();
  });

  test('GNOME gets the button and the words on holding; a click writes the shortcut', async () => {
    const native = settingsNative();
    native.on('cmd_desktop_session', () => ({ kind: 'gnome-wayland', command: COMMAND }));
    native.on('cmd_add_gnome_shortcut', () => ({ binding: '<Control><Super>space' }));
    const p = await settingsPage(native);
    assert.equal(await p.page.$eval('#gnomeShortcutRow', (e) => (e as HTMLElement).hidden), false);
    assert.match(
      await text(p.page, '#shortcutDesktop'),
      /Holding the chord for push-to-talk works on X11, KDE Plasma, sway and Hyprland; on GNOME press the shortcut to start and again to stop\./,
    );
    await p.page.click('#addGnomeShortcut');
    await waitText(p.page, 'gnomeShortcutStatus', 'Added: press <Control><Super>space to start and again to stop.');
    assert.equal(native.callsOf('cmd_add_gnome_shortcut').length, 1);
    native.on('cmd_add_gnome_shortcut', () => {
      throw "GNOME's keyboard shortcut settings are not installed";
    });
    await p.page.click('#addGnomeShortcut');
    await waitText(p.page, 'gnomeShortcutStatus', "GNOME's keyboard shortcut settings are not installed");
    assert.deepEqual(await statusOf(p.page, 'gnomeShortcutStatus'), {
      text: "GNOME's keyboard shortcut settings are not installed",
      error: true,
    });
    await p.close();
  });
});

describe('the windows meeting detection sees', () => {
  const DIAGNOSTICS = recorded('cmd_diagnostics');
  const NOTE = 'Meeting detection sees only windows running through XWayland: calls in native Wayland apps are not noticed.';
  const session = (over: { meeting_windows: string; meeting_windows_note: string }) => ({
    ...DIAGNOSTICS,
    session: { ...DIAGNOSTICS.session!, ...over },
  });
  const cases = [
    { name: 'every window', over: { meeting_windows: 'all windows', meeting_windows_note: '' }, note: null },
    { name: 'XWayland windows only', over: { meeting_windows: 'cannot see native Wayland windows', meeting_windows_note: NOTE }, note: NOTE },
    ...HOSTILE.map((evil) => ({
      name: `a hostile note: ${evil}`,
      over: { meeting_windows: 'cannot see native Wayland windows', meeting_windows_note: evil },
      note: evil,
    })),
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const native = settingsNative();
      native.on('cmd_diagnostics', () => session(c.over));
      const p = await settingsPage(native);
      await p.settled('cmd_diagnostics');
      const shown = await p.page.$eval('#meetingWindowsNote', (e) => ({
        hidden: (e as HTMLElement).hidden,
        text: e.textContent,
        children: e.children.length,
      }));
      assert.deepEqual(shown, c.note === null ? { hidden: true, text: '', children: 0 } : { hidden: false, text: c.note, children: 0 });
      assert.match(await text(p.page, '#sessionBackends'), new RegExp(`Meeting windows: ${c.over.meeting_windows}\\.$`));
      assert.equal(await p.page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned), undefined);
      await p.close();
    });
  }
});

describe('typing blocked on this desktop', () => {
  // The reason comes from the native side (a desktop's refusal): plain text, with the button that
  // asks again, pressed here from the keyboard; the row goes once the desktop allows it.
  for (const reason of ['GNOME refused remote interaction: turn it on in the dialog', ...HOSTILE]) {
    test(`the reason as text and Allow typing by keyboard: ${reason}`, async () => {
      const native = settingsNative();
      let problem: string | null = reason;
      native.on('cmd_typing_problem', () => problem);
      native.on('cmd_allow_typing', () => {
        problem = null;
        return null;
      });
      const p = await settingsPage(native);
      await p.page.waitForFunction(() => !document.getElementById('typingProblemRow')?.hidden);
      const shown = await p.page.$eval('#typingProblem', (e) => ({
        text: e.textContent,
        children: e.children.length,
      }));
      assert.deepEqual(shown, { text: reason, children: 0 });
      await p.page.focus('#allowTyping');
      await p.page.keyboard.press('Enter');
      await native.calledTimes('cmd_allow_typing', 1);
      await p.page.waitForFunction(() => document.getElementById('typingProblemRow')?.hidden === true);
      assert.equal(await p.page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned), undefined);
      await p.close();
    });
  }

  // GNOME's dialog waits for the user: the press answers at once, the row says the desktop is
  // asking, and it follows the dialog's answer without another press: a refusal shows its
  // reason, and once allowed the row goes.
  test('the row follows the desktop dialog after the press until it is answered', async () => {
    const native = settingsNative();
    const refused = 'the desktop refused: press Allow typing to ask again';
    const asking = 'waiting for your answer in the desktop dialog';
    let problem: string | null = refused;
    native.on('cmd_typing_problem', () => problem);
    native.on('cmd_allow_typing', () => {
      problem = asking;
      return null;
    });
    const p = await settingsPage(native);
    const shows = (want: string) =>
      p.page.waitForFunction(
        (t) => !document.getElementById('typingProblemRow')?.hidden && document.getElementById('typingProblem')?.textContent === t,
        want,
      );
    await shows(refused);
    await p.page.focus('#allowTyping');
    await p.page.keyboard.press('Enter');
    await shows(asking);
    problem = refused;
    await shows(refused);
    await p.page.focus('#allowTyping');
    await p.page.keyboard.press('Enter');
    await native.calledTimes('cmd_allow_typing', 2);
    await shows(asking);
    problem = null;
    await p.page.waitForFunction(() => document.getElementById('typingProblemRow')?.hidden === true);
    await p.close();
  });
});

describe('screenshots', () => {
  test('the blocked-typing row under the dictation settings, light and dark', async () => {
    const dir = process.env.DICTORA_SCREENSHOTS ?? join(REPO, 'build', 'screenshots');
    mkdirSync(dir, { recursive: true });
    for (const scheme of ['light', 'dark'] as const) {
      const native = settingsNative();
      native.on('cmd_typing_problem', () => 'GNOME refused remote interaction: turn it on in the dialog');
      const p = await settingsPage(native, { colorScheme: scheme, viewport: { width: 1240, height: 760 } });
      await p.page.waitForFunction(() => !document.getElementById('typingProblemRow')?.hidden);
      await p.page.$eval('#typingProblemRow', (e) => e.scrollIntoView({ block: 'center' }));
      await p.page.screenshot({ path: join(dir, `settings-typing-blocked-${scheme}.png`) });
      await p.close();
    }
  });
});
