// Settings view: account, shortcuts, theme, launch at login, updates, feedback, help, the
// dictation options and account deletion. Every change of the settings record sends only the
// changed keys; the native side puts them over the file under its one writer lock.
import {
  api,
  checkForUpdate,
  downloadAndInstall,
  relaunch,
  type FeedbackKind,
  type Settings,
} from '../api.js';
import { defaultHandsFree, defaultPushToTalk } from '../frame/chord.js';
import {
  all,
  applyTheme,
  chordCaps,
  chordText,
  confirmDialog,
  el,
  feedbackLongEnough,
  html,
  links,
  oneAtATime,
  pageState,
  quietly,
  setMarkup,
  setStatus,
  writeItem,
  THEME_KEY,
} from '../frame/helpers.js';
import { PRODUCT_SITE, SUPPORT_ADDRESS } from './settings/product.js';
import { isNewerVersion, normaliseVersion } from './settings/version.js';

const CHECK_FAILED_TEXT = `Couldn't check for updates right now — try again, or download the latest version from ${PRODUCT_SITE}`;
const INSTALL_FAILED_TEXT = `Update couldn't be installed — try again, or download the latest version from ${PRODUCT_SITE}`;

let feedbackKind: FeedbackKind = 'idea';

function input(id: string): HTMLInputElement | null {
  return el<HTMLInputElement>(id);
}

function setChecked(id: string, checked: boolean): void {
  const box = input(id);
  if (box) box.checked = checked;
}

function isChecked(id: string): boolean {
  return input(id)?.checked ?? false;
}

function button(id: string): HTMLButtonElement | null {
  return el<HTMLButtonElement>(id);
}

function onClick(id: string, handler: () => unknown): void {
  el(id)?.addEventListener('click', () => {
    void handler();
  });
}

function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

// --- the form ----------------------------------------------------------------------------------

function chordOrDefault(value: unknown, fallback: string): string {
  return typeof value === 'string' && value !== '' ? value : fallback;
}

export async function loadSettingsForm(): Promise<void> {
  try {
    const r = await api.getSettings();
    const vocabulary = el<HTMLTextAreaElement>('vocabulary');
    if (vocabulary) vocabulary.value = typeof r.vocabulary === 'string' ? r.vocabulary : '';
    setChecked('beepStart', r.beep_on_start === true);
    setChecked('beepStop', r.beep_on_stop === true);
    setChecked('typeFocused', r.type_into_focused_app === true);
    setChecked('saveHist', r.save_to_history === true);
    setChecked('aiCleanup', r.ai_cleanup !== false);
    try {
      setChecked('autoLaunch', (await api.getAutoLaunch()) === true);
    } catch (e) {
      console.error('autolaunch read failed', e);
    }
    try {
      if ((await api.storeBuild()) === true) {
        const self = el('updatesSelf');
        const store = el('updatesStore');
        if (self) self.hidden = true;
        if (store) store.hidden = false;
      }
    } catch (e) {
      console.error('store build check failed', e);
    }
    pageState.currentPushToTalk = chordOrDefault(r.hotkey_push_to_talk, defaultPushToTalk());
    pageState.currentHandsFree = chordOrDefault(r.hotkey_toggle, defaultHandsFree());
    links.applyMeetingSettings(r);
    const theme = typeof r.theme === 'string' && r.theme ? r.theme : 'system';
    applyTheme(theme);
    writeItem(THEME_KEY, theme);
    applyShortcuts(pageState.currentPushToTalk, pageState.currentHandsFree);
    await showSessionBackends();
    await refreshAccountSection();
  } catch (e) {
    console.error('settings form', e);
  }
}

// How this desktop session types, hears the chord and sees meeting windows, in one line, and
// which windows meeting detection cannot see, when there are some.
async function showSessionBackends(): Promise<void> {
  const line = el('sessionBackends');
  const note = el('meetingWindowsNote');
  if (!line && !note) return;
  try {
    const session = (await api.diagnostics()).session;
    if (line) {
      line.textContent = session
        ? `Typing: ${session.typing}. Hotkey: ${session.hotkey}. Meeting windows: ${session.meeting_windows}.`
        : '';
    }
    if (note) {
      note.textContent = session?.meeting_windows_note ?? '';
      note.hidden = note.textContent === '';
    }
  } catch (e) {
    console.error('session backends', e);
  }
  await showTypingProblem();
}

// Why Dictora cannot type now and what to do, with the button that asks the desktop again (GNOME
// asks with a dialog); hidden while it can type. The reason shown, or null when there is none
// (or it could not be read).
async function showTypingProblem(): Promise<string | null> {
  const row = el('typingProblemRow');
  const line = el('typingProblem');
  if (!row || !line) return null;
  try {
    const problem = await api.typingProblem();
    row.hidden = problem === null;
    line.textContent = problem ?? '';
    return problem;
  } catch (e) {
    console.error('typing problem', e);
    return null;
  }
}

const ANSWER_POLL_MS = 1000;

// The desktop's dialog waits for the user, however long they take: while the row still says
// what it said just after the press (the dialog is up) and Settings is open, it is read again
// each second, so that it goes once typing is allowed, or shows why not.
async function followTheAnswer(): Promise<void> {
  const asked = await showTypingProblem();
  let now = asked;
  const shown = (): boolean =>
    document.querySelector<HTMLElement>('section.view-settings')?.hidden === false;
  while (now !== null && now === asked && shown()) {
    await new Promise((resolve) => window.setTimeout(resolve, ANSWER_POLL_MS));
    now = await showTypingProblem();
  }
}

// The button asks once per press.
function wireAllowTyping(): void {
  const button = el<HTMLButtonElement>('allowTyping');
  button?.addEventListener('click', () => {
    button.disabled = true;
    api
      .allowTyping()
      .catch((e: unknown) => console.error('allow typing', e))
      .finally(() => {
        button.disabled = false;
        void followTheAnswer();
      });
  });
}

// Sets the page's two chords and every display of them.
export function applyShortcuts(ptt: string, handsFree: string): void {
  pageState.currentPushToTalk = ptt;
  pageState.currentHandsFree = handsFree;
  links.forgetHomeDrawing();
  quietly(links.refreshHome);
  const summary = el('shortcutSummary');
  if (summary) setMarkup(summary, html`Hold ${chordCaps(ptt)} and speak.`);
  const sidebarPtt = el('sidebarPtt');
  const sidebarToggle = el('sidebarToggle');
  if (sidebarPtt) sidebarPtt.textContent = chordText(ptt);
  if (sidebarToggle) sidebarToggle.textContent = chordText(handsFree);
}

// --- the account -------------------------------------------------------------------------------

function showAccount(email: string | null): void {
  const signedOut = el('accountSignedOut');
  const signedIn = el('accountSignedIn');
  if (signedOut) signedOut.hidden = email !== null;
  if (signedIn) signedIn.hidden = email === null;
}

export async function refreshAccountSection(): Promise<void> {
  let email: string | null;
  try {
    const status = await api.authStatus();
    email = typeof status === 'string' ? status : null;
  } catch (e) {
    console.error('auth status failed', e);
    showAccount(null);
    return;
  }
  showAccount(email);
  const deleteCard = el('deleteAccountCard');
  if (deleteCard) deleteCard.hidden = email === null;
  if (email === null) return;
  const label = el('accountEmailLabel');
  const avatar = el('acctAvatar');
  if (label) label.textContent = email;
  if (avatar) avatar.textContent = email.charAt(0).toUpperCase() || '?';
  await showSessionSaveProblem();
}

// A session held in memory only, because the data folder refused session.json: said as plain
// text under the account.
async function showSessionSaveProblem(): Promise<void> {
  const line = el('accountNotSaved');
  if (!line) return;
  let problem: string | null = null;
  try {
    const answer = await api.authSaveStatus();
    problem = typeof answer === 'string' && answer !== '' ? answer : null;
  } catch (e) {
    console.error('session save status failed', e);
  }
  line.textContent = problem ?? '';
  line.hidden = problem === null;
}

async function signInOrUp(mode: 'login' | 'signup'): Promise<void> {
  const status = el('accountStatus');
  const emailBox = input('accountEmail');
  const passwordBox = input('accountPassword');
  const email = (emailBox?.value ?? '').trim();
  const password = passwordBox?.value ?? '';
  if (!email || !password) {
    setStatus(status, 'Enter email and password', true);
    return;
  }
  if (mode === 'signup' && password.length < 8) {
    setStatus(status, 'Pick a password with at least 8 characters', true);
    return;
  }
  const buttons = [button('signInBtn'), button('createAccountBtn')];
  for (const b of buttons) if (b) b.disabled = true;
  setStatus(status, mode === 'signup' ? 'Creating account…' : 'Signing in…');
  try {
    if (mode === 'signup') await api.signup(email, password);
    else await api.login(email, password);
    if (passwordBox) passwordBox.value = '';
    setStatus(status, '');
    await refreshAccountSection();
  } catch (e) {
    setStatus(status, errorText(e), true);
  } finally {
    for (const b of buttons) if (b) b.disabled = false;
  }
}

async function signInWithGoogle(): Promise<void> {
  const status = el('accountStatus');
  const google = button('googleSignInBtn');
  if (google) google.disabled = true;
  setStatus(status, 'Finish signing in with Google in your browser…');
  try {
    await api.loginWithGoogle();
    setStatus(status, '');
    await refreshAccountSection();
  } catch (e) {
    setStatus(status, errorText(e), true);
  } finally {
    if (google) google.disabled = false;
  }
}

async function signOut(): Promise<void> {
  const status = el('accountStatusIn');
  try {
    await api.logout();
    setStatus(status, '');
    await refreshAccountSection();
  } catch (e) {
    setStatus(status, errorText(e), true);
  }
}

async function deleteAccount(): Promise<void> {
  const first = await confirmDialog('Delete your Dictora account?', {
    title: 'Delete account',
    kind: 'warning',
    okLabel: 'Continue',
    cancelLabel: 'Keep my account',
  });
  if (!first) return;
  const second = await confirmDialog(
    'This cannot be undone. Your account, transcripts, stats, Coach history, meetings and mind map will be deleted for good.\n\nDelete the account?',
    { title: 'Are you sure?', kind: 'warning', okLabel: 'Delete for good', cancelLabel: 'Cancel' },
  );
  if (!second) return;
  const btn = button('deleteAccountBtn');
  const status = el('deleteStatus');
  if (btn) btn.disabled = true;
  setStatus(status, 'Deleting account…');
  try {
    await api.deleteAccount();
  } catch (e) {
    setStatus(status, errorText(e), true);
    if (btn) btn.disabled = false;
  }
}

// --- options, theme, launch at login -----------------------------------------------------------

function formChanges(): Settings {
  return {
    vocabulary: el<HTMLTextAreaElement>('vocabulary')?.value ?? '',
    beep_on_start: isChecked('beepStart'),
    beep_on_stop: isChecked('beepStop'),
    type_into_focused_app: isChecked('typeFocused'),
    save_to_history: isChecked('saveHist'),
    ai_cleanup: isChecked('aiCleanup'),
    hotkey_push_to_talk: pageState.currentPushToTalk,
    hotkey_toggle: pageState.currentHandsFree,
  };
}

async function saveForm(restart: boolean): Promise<void> {
  const status = el('saveStatus');
  try {
    // Only the form's keys: a key written meanwhile by anyone else stays as they wrote it.
    await api.updateSettings(formChanges());
    if (!restart) {
      setStatus(status, 'Saved. Hotkey changes apply immediately.');
      return;
    }
    setStatus(status, 'Saved. Restarting…');
    await api.restartApp();
  } catch (e) {
    setStatus(status, `Error: ${errorText(e)}`, true);
  }
}

async function chooseTheme(theme: string): Promise<void> {
  applyTheme(theme);
  writeItem(THEME_KEY, theme);
  try {
    await api.updateSettings({ theme });
  } catch (e) {
    // The theme shows at once; that it was not kept must show too.
    console.error('save theme failed', e);
    setStatus(el('saveStatus'), `Error: ${errorText(e)}`, true);
  }
}

async function toggleAutoLaunch(box: HTMLInputElement): Promise<void> {
  const wanted = box.checked;
  try {
    await api.setAutoLaunch(wanted);
    box.checked = (await api.getAutoLaunch()) === true;
  } catch (e) {
    console.error('autolaunch toggle failed', e);
    box.checked = !wanted;
  }
}

export function wireThemePicker(): void {
  for (const option of all('#themePicker .theme-option')) {
    option.addEventListener('click', () => void chooseTheme(option.dataset.theme ?? 'system'));
  }
}

// --- feedback ----------------------------------------------------------------------------------

function chooseFeedbackKind(option: HTMLElement): void {
  const kind = option.dataset.kind;
  feedbackKind = kind === 'idea' || kind === 'bug' ? kind : 'other';
  for (const o of all('#feedbackKind .seg-option')) o.classList.toggle('active', o === option);
}

async function sendFeedback(): Promise<void> {
  const status = el('feedbackStatus');
  const box = el<HTMLTextAreaElement>('feedbackText');
  const text = (box?.value ?? '').trim();
  if (!feedbackLongEnough(text)) {
    setStatus(status, 'Write a sentence or two first.', true);
    return;
  }
  const btn = button('sendFeedbackBtn');
  if (btn) btn.disabled = true;
  setStatus(status, 'Sending…');
  try {
    await api.sendFeedback(feedbackKind, text);
    if (box) box.value = '';
    setStatus(status, 'Thank you — got it.');
  } catch (e) {
    setStatus(status, errorText(e), true);
  } finally {
    if (btn) btn.disabled = false;
  }
}

export function wireSettings(): void {
  onClick('signInBtn', () => signInOrUp('login'));
  onClick('createAccountBtn', () => signInOrUp('signup'));
  onClick('googleSignInBtn', signInWithGoogle);
  onClick('signOutBtn', signOut);
  onClick('deleteAccountBtn', oneAtATime(deleteAccount));
  onClick('saveSettings', () => saveForm(false));
  onClick('saveAndRestart', () => saveForm(true));
  onClick('sendFeedbackBtn', sendFeedback);
  wireAllowTyping();
  for (const option of all('#feedbackKind .seg-option')) {
    option.addEventListener('click', () => chooseFeedbackKind(option));
  }
  const autoLaunch = input('autoLaunch');
  autoLaunch?.addEventListener('change', () => void toggleAutoLaunch(autoLaunch));
  // The account form never submits itself: Enter in its fields does nothing.
  el('accountSignedOut')?.addEventListener('submit', (e) => e.preventDefault());
}

// --- updates and support -----------------------------------------------------------------------

async function isStoreBuild(): Promise<boolean> {
  try {
    return (await api.storeBuild()) === true;
  } catch {
    return false;
  }
}

async function checkForUpdates(): Promise<void> {
  if (await isStoreBuild()) return;
  const btn = button('checkUpdatesBtn');
  const status = el('checkUpdatesStatus');
  const say = (text: string, failure = false) => setStatus(status, text, failure);
  if (btn) btn.disabled = true;
  say('Checking…');
  try {
    await runUpdateCheck(say);
  } finally {
    if (btn) btn.disabled = false;
  }
}

// The check and, when the user agrees, the install; resolves when the check has ended.
async function runUpdateCheck(say: (text: string, failure?: boolean) => void): Promise<void> {
  let current: string;
  try {
    current = normaliseVersion(await api.appVersion());
  } catch (e) {
    console.error('update install failed', e);
    say(INSTALL_FAILED_TEXT, true);
    return;
  }
  let latest: string;
  try {
    latest = normaliseVersion(await api.fetchLatestVersion());
  } catch (e) {
    console.error('update check failed', e);
    say(CHECK_FAILED_TEXT, true);
    return;
  }
  if (!latest) {
    say(CHECK_FAILED_TEXT, true);
    return;
  }
  if (!isNewerVersion(latest, current)) {
    say(`You're on the latest version (v${current})`);
    return;
  }
  try {
    const agreed = await confirmDialog(
      `Update v${latest} is available. Install now? Dictora will restart.`,
      { title: 'Update available', kind: 'info', okLabel: 'Update now', cancelLabel: 'Later' },
    );
    if (!agreed) {
      say(`v${latest} available — click again to install`);
      return;
    }
    say(`Downloading v${latest}…`);
    const update = await checkForUpdate();
    if (!update) {
      say(`You're on the latest version (v${current})`);
      return;
    }
    await downloadAndInstall(update);
    say('Installed. Restarting…');
    await relaunch();
  } catch (e) {
    console.error('update install failed', e);
    say(INSTALL_FAILED_TEXT, true);
  }
}

async function emailSupport(): Promise<void> {
  const status = el('emailSupportStatus');
  try {
    await api.emailSupport();
    setStatus(status, 'Opening your email app…');
  } catch (e) {
    console.error('support email failed', e);
    setStatus(status, `Write to ${SUPPORT_ADDRESS}`);
  }
}

export function wireUpdateAndSupport(): void {
  onClick('checkUpdatesBtn', checkForUpdates);
  onClick('emailSupportBtn', emailSupport);
  const support = el('emailSupportBtn');
  if (support) support.textContent = `Email ${SUPPORT_ADDRESS}`;
}
