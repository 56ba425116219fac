// The pages' one link to the native side: the command client (`api`), the event subscription
// (`listen`) and the few framework services the pages call directly. No other module names a
// page command or an argument key.
//
// The transport is the bridge that the application injects into every page of its own origin
// (`window.__dictora`): each call is one message answered once, by the command's JSON value or
// its error text. Nothing here queues, caches, times out or retries a call; any number of calls
// may be outstanding at once.

export type EventName =
  | 'history-changed'
  | 'account-changed'
  | 'nav-to'
  | 'permission-needed'
  | 'mode-change'
  | 'recording-tick'
  | 'meeting-detected'
  | 'meeting-status'
  | 'meeting-transcript'
  | 'meeting-done'
  | 'coach-updated'
  | 'wiki-updated';

export interface EventRecord<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type EventHandler<T = unknown> = (event: EventRecord<T>) => void;

// Removes the handler; later events of that name no longer reach it.
export type Unlisten = () => Promise<void>;

type Args = Record<string, unknown>;

interface NativeBridge {
  invoke(name: string, args: Args): Promise<unknown>;
  listen(name: string, handler: EventHandler): Promise<Unlisten>;
}

declare global {
  interface Window {
    __dictora?: NativeBridge;
  }
}

function bridge(): NativeBridge {
  const b = window.__dictora;
  if (!b) throw new Error('the native bridge is not available');
  return b;
}

// Calls a page command or framework operation by name; resolves with its answer (null when it
// answers nothing) and rejects with its error text.
export function invoke<T = unknown>(name: string, args: Args = {}): Promise<T> {
  try {
    return bridge().invoke(name, args) as Promise<T>;
  } catch (e) {
    return Promise.reject(e instanceof Error ? e.message : String(e));
  }
}

// Subscribes to a backend event; resolves with the function that unsubscribes.
export function listen<T = unknown>(event: EventName, handler: EventHandler<T>): Promise<Unlisten> {
  try {
    return bridge().listen(event, handler as EventHandler);
  } catch (e) {
    return Promise.reject(e instanceof Error ? e.message : String(e));
  }
}

// An argument object without the parameters that were passed as absent values.
function present(args: Args): Args {
  const out: Args = {};
  for (const [key, value] of Object.entries(args)) {
    if (value !== undefined) out[key] = value;
  }
  return out;
}

function call<T>(name: string, args: Args = {}): Promise<T> {
  return invoke<T>(name, present(args));
}

// The whole settings record as the native side keeps it; views replace keys and send it back.
export type Settings = Record<string, unknown>;
export type FeedbackKind = 'idea' | 'bug' | 'other';

// The command client: one method per page command, in the native dispatcher's terms. Each
// returns the framework's promise unchanged; answers are typed by the caller where it knows them.
export const api = {
  getSettings: <T = Settings>() => call<T>('cmd_get_settings'),
  saveSettings: <T = unknown>(settings: Settings) => call<T>('cmd_save_settings', { settings }),
  // Puts some keys over the record in the file in one step on the native side, so that a write by
  // anyone else between a read and a save is kept; answers the whole record written.
  updateSettings: <T = Settings>(changes: Settings) => call<T>('cmd_update_settings', { changes }),
  login: <T = unknown>(email: string, password: string) =>
    call<T>('cmd_login', { email, password }),
  signup: <T = unknown>(email: string, password: string) =>
    call<T>('cmd_signup', { email, password }),
  loginWithGoogle: <T = unknown>() => call<T>('cmd_login_with_google'),
  logout: <T = unknown>() => call<T>('cmd_logout'),
  authStatus: () => call<string | null>('cmd_auth_status'),
  accountFirstName: () => call<string | null>('cmd_account_first_name'),
  deleteAccount: <T = unknown>() => call<T>('cmd_delete_account'),
  sendFeedback: <T = unknown>(kind: FeedbackKind, message: string) =>
    call<T>('cmd_send_feedback', { kind, message }),
  startMeeting: <T = unknown>(language?: string) => call<T>('cmd_start_meeting', { language }),
  listMeetings: <T = unknown>() => call<T>('cmd_list_meetings'),
  getMeeting: <T = unknown>(id: string) => call<T>('cmd_get_meeting', { id }),
  deleteMeeting: <T = unknown>(id: string) => call<T>('cmd_delete_meeting', { id }),
  regenerateNotes: <T = unknown>(id: string) => call<T>('cmd_regenerate_notes', { id }),
  renameSpeaker: <T = unknown>(id: string, speaker: string, name: string) =>
    call<T>('cmd_meeting_rename_speaker', { id, speaker, name }),
  getMeetingSuggestion: <T = unknown>() => call<T>('cmd_get_meeting_suggestion'),
  dismissMeetingSuggestion: <T = unknown>() => call<T>('cmd_dismiss_meeting_suggestion'),
  stopMeeting: <T = unknown>() => call<T>('cmd_stop_meeting'),
  meetingActive: () => call<boolean>('cmd_meeting_active'),
  historyList: <T = unknown>() => call<T>('cmd_history_list'),
  historyTotalCount: () => call<number>('cmd_history_total_count'),
  historyTotals: <T = unknown>() => call<T>('cmd_history_totals'),
  dailyStats: <T = unknown>() => call<T>('cmd_daily_stats'),
  canRetry: (id: number) => call<boolean>('cmd_can_retry', { id }),
  retryTranscription: <T = unknown>(id: number) => call<T>('cmd_retry_transcription', { id }),
  transcribeUpload: <T = unknown>(path: string, saveToHistory: boolean) =>
    call<T>('cmd_transcribe_upload', { path, saveToHistory }),
  historySearch: <T = unknown>(query: string) => call<T>('cmd_history_search', { query }),
  copyToClipboard: <T = unknown>(text: string) => call<T>('cmd_copy_to_clipboard', { text }),
  retype: <T = unknown>(text: string) => call<T>('cmd_retype', { text }),
  openSettings: <T = unknown>() => call<T>('cmd_open_settings_window'),
  openHistory: <T = unknown>() => call<T>('cmd_open_history_window'),
  cancelRecording: <T = unknown>() => call<T>('cmd_cancel_recording'),
  hotkeysSuspend: <T = unknown>(suspended: boolean) =>
    call<T>('cmd_hotkeys_suspend', { suspended }),
  windowKey: <T = unknown>(code: string, down: boolean) =>
    call<T>('cmd_window_key', { code, down }),
  log: <T = unknown>(message: string) => call<T>('cmd_log', { message }),
  appVersion: () => call<string>('cmd_app_version'),
  restartApp: <T = unknown>() => call<T>('cmd_restart_app'),
  readLog: (lines: number) => call<string>('cmd_read_log', { lines }),
  getAutoLaunch: () => call<boolean>('cmd_get_autolaunch'),
  setAutoLaunch: <T = unknown>(enabled: boolean) => call<T>('cmd_set_autolaunch', { enabled }),
  setOnboardingDone: <T = unknown>(done = true) => call<T>('cmd_set_onboarding_done', { done }),
  diagnostics: <T = unknown>() => call<T>('cmd_diagnostics'),
  fetchLatestVersion: () => call<string>('cmd_fetch_latest_version'),
  emailSupport: <T = unknown>() => call<T>('cmd_email_support'),
  storeBuild: () => call<boolean>('cmd_store_build'),
  summarizeDay: <T = unknown>(date: string) => call<T>('cmd_summarize_day', { date }),
  summarizeWeek: <T = unknown>() => call<T>('cmd_summarize_week'),
  getCachedDaySummary: <T = unknown>(date: string) =>
    call<T>('cmd_get_cached_day_summary', { date }),
  getCachedWeekSummary: <T = unknown>() => call<T>('cmd_get_cached_week_summary'),
  getSeenAchievements: () => call<string[]>('cmd_get_seen_achievements'),
  saveSeenAchievements: <T = unknown>(ids: string[]) =>
    call<T>('cmd_save_seen_achievements', { ids }),
  analyzeLanguage: <T = unknown>() => call<T>('cmd_analyze_language'),
  getCachedLanguageAnalysis: <T = unknown>() => call<T>('cmd_get_cached_language_analysis'),
  getCoachHistory: <T = unknown>() => call<T>('cmd_get_coach_history'),
  fillerTimeline: <T = unknown>() => call<T>('cmd_filler_timeline'),
  vocabulary: <T = unknown>() => call<T>('cmd_vocabulary'),
  clearCoachHistory: <T = unknown>() => call<T>('cmd_clear_coach_history'),
  wikiGraph: <T = unknown>() => call<T>('cmd_wiki_graph'),
  wikiPage: <T = unknown>(slug: string) => call<T>('cmd_wiki_page', { slug }),
  wikiStatus: <T = unknown>() => call<T>('cmd_wiki_status'),
  wikiIngestNow: <T = unknown>() => call<T>('cmd_wiki_ingest_now'),
  wikiDeletePage: <T = unknown>(slug: string) => call<T>('cmd_wiki_delete_page', { slug }),
  openUrl: <T = unknown>(url: string) => call<T>('cmd_open_url', { url }),
};

export type Api = typeof api;

// --- framework services that the pages call directly ------------------------------------------

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  filters?: FileFilter[];
}

// The audio files the Upload view accepts; the native chooser matches them in any letter case.
export const AUDIO_FILTER: FileFilter = {
  name: 'Audio',
  extensions: ['mp3', 'm4a', 'wav', 'webm', 'ogg', 'oga', 'opus', 'flac', 'mp4', 'mpeg', 'mpga'],
};

// The native file chooser: the chosen path, a list of paths, or null when the user cancelled.
export function openFileDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke('plugin:dialog|open', present({ ...options }));
}

export type MessageKind = 'info' | 'warning';

export interface MessageOptions {
  title?: string;
  kind?: MessageKind;
  okLabel?: string;
  cancelLabel?: string;
}

// The native message dialog with two buttons; resolves with the label of the button pressed
// (closing it any other way answers the cancel label).
export function messageDialog(message: string, options: MessageOptions = {}): Promise<string> {
  return invoke('plugin:dialog|message', present({ message, ...options }));
}

// An update that the self-updater offers: its version and the handle for installing it.
export interface Update {
  version: string;
  rid: number;
  [key: string]: unknown;
}

// Asks the self-updater for an update; null when none is offered.
export function checkForUpdate(): Promise<Update | null> {
  return invoke('plugin:updater|check');
}

// Downloads and installs an update found by checkForUpdate.
export function downloadAndInstall(update: Update): Promise<void> {
  return invoke('plugin:updater|download_and_install', { rid: update.rid });
}

// Restarts the application process.
export function relaunch(): Promise<void> {
  return invoke('plugin:process|restart');
}

export interface PhysicalPosition {
  x: number;
  y: number;
}

// The outer position of this page's own window, in physical pixels.
export function outerPosition(): Promise<PhysicalPosition> {
  return invoke('plugin:window|outer_position');
}

// Moves this page's own window to a position in physical pixels.
export function setPosition(position: PhysicalPosition): Promise<void> {
  return invoke('plugin:window|set_position', { x: position.x, y: position.y });
}
