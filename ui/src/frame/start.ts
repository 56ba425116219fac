// The main window's start-up: the views' links, then ten steps. No step waits for an answer:
// every command sent here is under way while the next steps run, and each handles its answer
// when it comes.
import { api, listen, type EventName, type EventRecord } from '../api.js';
import {
  loadCoach,
  maybeAutoAnalyze,
  noteWordTotal,
  updateCoachBadge,
  wireCoach,
} from '../views/coach.js';
import { setupDevView } from '../views/dev.js';
import {
  forgetHomeDrawing,
  loadHomeFillers,
  refreshGreeting,
  refreshHome,
  setupHome,
  wireDaySummaries,
} from '../views/home.js';
import { startLogsTimer } from '../views/logs.js';
import { announceNewAchievements, loadSeenAchievements } from '../views/insights.js';
import { applyMeetingSettings, wireMeeting } from '../views/meeting.js';
import { wireMind } from '../views/mind.js';
import { maybeRunOnboarding, onboardingStepTitles, replayOnboarding } from '../views/onboarding.js';
import {
  applyShortcuts,
  loadSettingsForm,
  refreshAccountSection,
  wireSettings,
  wireThemePicker,
  wireUpdateAndSupport,
} from '../views/settings.js';
import { installKeyForwarding, wireShortcutDialog } from '../views/shortcut.js';
import { wireUpload } from '../views/upload.js';
import { checkAccountAtStart, onAccountChanged } from './account.js';
import { isMac } from './chord.js';
import { all, el, guarded, quietly } from './dom.js';
import { isViewKey } from './keys.js';
import { linkViews } from './links.js';
import { pageState } from './state.js';
import { readItem, THEME_KEY } from './storage.js';
import { applyTheme } from './theme.js';
import { showToast } from './toast.js';
import { showView } from './views.js';

// Why a finished dictation was not typed, and what to do. macOS gates typing behind its
// Accessibility permission; on Linux it needs an X server with the XTEST extension, which a
// Wayland-only session or a server started without it lacks.
export const TYPING_BLOCKED_TOAST = {
  mac: 'Turn on Accessibility for Dictora to type into other apps. Your text is saved in History.',
  linux:
    'Dictora cannot type here: typing into other apps needs an X11 session whose X server offers ' +
    'XTEST. Your text is saved in History.',
} as const;

function typingBlockedToast(): string {
  return isMac() ? TYPING_BLOCKED_TOAST.mac : TYPING_BLOCKED_TOAST.linux;
}

// Subscribes once for this page load; a failed subscription is written to the console.
function subscribe<T>(event: EventName, handler: (e: EventRecord<T>) => void): void {
  listen<T>(event, handler).catch((e: unknown) => console.error(`listen ${event}`, e));
}

function onNavTo(e: EventRecord<unknown>): void {
  showView(e.payload === 'settings' ? 'settings' : 'home');
}

// A dictation that the data folder refused: kept in memory, saved once the folder takes it.
function onHistoryUnsaved(e: EventRecord<unknown>): void {
  const payload = e.payload as { message?: unknown } | null;
  if (payload && typeof payload.message === 'string') showToast(payload.message, 'flame');
  quietly(refreshHome);
}

// A coach analysis that the data folder refused: shown, but not kept.
function onCoachUnsaved(e: EventRecord<unknown>): void {
  if (typeof e.payload === 'string' && e.payload !== '') showToast(e.payload, 'flame');
}

// The session offers no way to type: why, and where the text went.
export function cannotTypeToast(reason: string): string {
  return `Dictora cannot type here: ${reason}. Your text is in History \u2014 copy it from there.`;
}

function onPermissionNeeded(e: EventRecord<unknown>): void {
  const payload = e.payload as { permission?: unknown; reason?: unknown } | null;
  if (!payload || typeof payload !== 'object') return;
  const typing = payload.permission === 'typing' && typeof payload.reason === 'string';
  if (payload.permission !== 'accessibility' && !typing) return;
  if (pageState.accessibilityToastShown) return;
  pageState.accessibilityToastShown = true;
  showToast(typing ? cannotTypeToast(payload.reason as string) : typingBlockedToast(), 'flame');
}

// After a sign-in inside the onboarding overlay: the account card, then Home.
async function onSignedIn(): Promise<void> {
  await refreshAccountSection().catch(() => {});
  await refreshHome().catch(() => {});
}

function wireNavigation(): void {
  for (const item of all('.nav-item')) {
    item.addEventListener('click', () => {
      const key = item.dataset.view;
      if (isViewKey(key)) showView(key);
    });
  }
}

export function start(): void {
  // 0. What the views ask of one another.
  linkViews({
    showView,
    refreshHome,
    forgetHomeDrawing,
    loadHomeFillers,
    noteWordTotal,
    updateCoachBadge,
    maybeAutoAnalyze,
    loadSeenAchievements,
    announceNewAchievements,
    applyMeetingSettings,
    applyShortcuts,
  });

  // 1. Key forwarding to the native side, everywhere but macOS.
  if (!isMac()) guarded('key forwarding', installKeyForwarding);

  // 2. The stored theme, before anything paints.
  applyTheme(readItem(THEME_KEY) ?? 'system');

  // 3. Navigation.
  wireNavigation();
  subscribe('nav-to', onNavTo);

  // 4. Home's scoped names and search; the version label.
  guarded('home setup', setupHome);
  api
    .appVersion()
    .then((version) => {
      const label = el('appVersion');
      if (label) label.textContent = `v${version}`;
    })
    .catch((e: unknown) => console.error('app version', e));

  // 5. Upload, Meeting and the theme picker.
  guarded('upload view', wireUpload);
  guarded('meeting view', wireMeeting);
  guarded('theme picker', wireThemePicker);

  // 6. Home content and the coach.
  guarded('greeting', refreshGreeting);
  guarded('home refresh', refreshHome);
  guarded('coach', loadCoach);
  guarded('home fillers', loadHomeFillers);

  // 7. The account check and the frame's other events.
  subscribe('account-changed', (e) => onAccountChanged(e.payload));
  api
    .authStatus()
    .then((status) => checkAccountAtStart(status))
    .catch((e: unknown) => console.error('account check', e));
  subscribe('history-changed', () => quietly(refreshHome));
  subscribe('history-unsaved', onHistoryUnsaved);
  subscribe('coach-unsaved', onCoachUnsaved);
  subscribe('permission-needed', onPermissionNeeded);

  // 8. Settings, day summaries, logs, shortcuts, updates and support, Coach and Mind Map.
  guarded('settings view', wireSettings);
  guarded('settings form', loadSettingsForm);
  guarded('day summaries', wireDaySummaries);
  guarded('logs timer', startLogsTimer);
  guarded('shortcut dialog', wireShortcutDialog);
  guarded('update and support', wireUpdateAndSupport);
  guarded('coach view', wireCoach);
  guarded('mind map view', wireMind);

  // 9. The onboarding overlay.
  const onboarding = { showView, onSignedIn };
  guarded('onboarding skipped', () => maybeRunOnboarding(onboarding));

  // 10. The Dev view.
  guarded('dev panel unavailable', () =>
    setupDevView({
      showView,
      replayOnboarding: (start, withAccount) => replayOnboarding(onboarding, start, withAccount),
      toast: (text: string) => showToast(text),
      stepTitles: onboardingStepTitles,
    }),
  );
}
