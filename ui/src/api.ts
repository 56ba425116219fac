// The pages' one link to the native side: the command client (`api`), the event subscription
// (`listen`) and the few framework services the pages call directly. No other module names a
// page command or an argument key.
//
// The transport is the bridge that the application injects into every page of its own origin
// (`window.__dictora`): each call is one message answered once, by the command's JSON value or
// its error text. Nothing here queues, caches, times out or retries a call; any number of calls
// may be outstanding at once.
import type { Answer, Command } from './answers.js';

export type EventName =
  | 'history-changed'
  | 'history-unsaved'
  | 'account-changed'
  | 'nav-to'
  | 'permission-needed'
  | 'mode-change'
  | 'recording-tick'
  | 'meeting-detected'
  | 'meeting-status'
  | 'meeting-transcript'
  | 'meeting-done'
  | 'meeting-bridge'
  | 'coach-updated'
  | 'coach-unsaved'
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

function call<C extends Command>(name: C, args: Args = {}): Promise<Answer<C>> {
  return invoke<Answer<C>>(name, present(args));
}

// The whole settings record as the native side keeps it; views replace keys and send it back.
export type Settings = Record<string, unknown>;
export type FeedbackKind = 'idea' | 'bug' | 'other';

// The command client: one method per page command, in the native dispatcher's terms. Each
// returns the framework's promise unchanged, typed by the command's answer (answers.ts).
export const api = {
  getSettings: () => call('cmd_get_settings'),
  saveSettings: (settings: Settings) => call('cmd_save_settings', { settings }),
  // Puts some keys over the record in the file in one step on the native side, so that a write by
  // anyone else between a read and a save is kept; answers the whole record written.
  updateSettings: (changes: Settings) => call('cmd_update_settings', { changes }),
  login: (email: string, password: string) => call('cmd_login', { email, password }),
  signup: (email: string, password: string) => call('cmd_signup', { email, password }),
  loginWithGoogle: () => call('cmd_login_with_google'),
  logout: () => call('cmd_logout'),
  authStatus: () => call('cmd_auth_status'),
  authSaveStatus: () => call('cmd_auth_save_status'),
  accountFirstName: () => call('cmd_account_first_name'),
  deleteAccount: () => call('cmd_delete_account'),
  sendFeedback: (kind: FeedbackKind, message: string) =>
    call('cmd_send_feedback', { kind, message }),
  startMeeting: (language?: string) => call('cmd_start_meeting', { language }),
  listMeetings: () => call('cmd_list_meetings'),
  getMeeting: (id: string) => call('cmd_get_meeting', { id }),
  deleteMeeting: (id: string) => call('cmd_delete_meeting', { id }),
  regenerateNotes: (id: string) => call('cmd_regenerate_notes', { id }),
  renameSpeaker: (id: string, speaker: string, name: string) =>
    call('cmd_meeting_rename_speaker', { id, speaker, name }),
  getMeetingSuggestion: () => call('cmd_get_meeting_suggestion'),
  dismissMeetingSuggestion: () => call('cmd_dismiss_meeting_suggestion'),
  stopMeeting: () => call('cmd_stop_meeting'),
  meetingActive: () => call('cmd_meeting_active'),
  // What the user is told while another program holds the extension bridge's port; null while
  // the bridge serves.
  meetingBridge: () => call('cmd_meeting_bridge'),
  // Every entry; with `texts`, only the newest that many keep their texts (a view that shows a
  // page of them, or only dates and counts them, needs no more).
  historyList: (texts?: number) => call('cmd_history_list', { texts }),
  historyTotalCount: () => call('cmd_history_total_count'),
  historyTotals: () => call('cmd_history_totals'),
  historySaveStatus: () => call('cmd_history_save_status'),
  dailyStats: () => call('cmd_daily_stats'),
  // History ids are the native side's unsigned integers, sent as JSON numbers.
  canRetry: (id: number) => call('cmd_can_retry', { id }),
  retryTranscription: (id: number) => call('cmd_retry_transcription', { id }),
  transcribeUpload: (path: string, saveToHistory: boolean) =>
    call('cmd_transcribe_upload', { path, saveToHistory }),
  historySearch: (query: string) => call('cmd_history_search', { query }),
  copyToClipboard: (text: string) => call('cmd_copy_to_clipboard', { text }),
  retype: (text: string) => call('cmd_retype', { text }),
  // Why nothing can be typed now (GNOME's typing permission not given), and asking for it again.
  typingProblem: () => call('cmd_typing_problem'),
  allowTyping: () => call('cmd_allow_typing'),
  openSettings: () => call('cmd_open_settings_window'),
  openHistory: () => call('cmd_open_history_window'),
  cancelRecording: () => call('cmd_cancel_recording'),
  // The session kind for the Shortcut section, and GNOME's custom shortcut for hands-free.
  desktopSession: () => call('cmd_desktop_session'),
  addGnomeShortcut: () => call('cmd_add_gnome_shortcut'),
  hotkeysSuspend: (suspended: boolean) => call('cmd_hotkeys_suspend', { suspended }),
  windowKey: (code: string, down: boolean) => call('cmd_window_key', { code, down }),
  log: (message: string) => call('cmd_log', { message }),
  appVersion: () => call('cmd_app_version'),
  restartApp: () => call('cmd_restart_app'),
  readLog: (lines: number) => call('cmd_read_log', { lines }),
  getAutoLaunch: () => call('cmd_get_autolaunch'),
  setAutoLaunch: (enabled: boolean) => call('cmd_set_autolaunch', { enabled }),
  setOnboardingDone: (done = true) => call('cmd_set_onboarding_done', { done }),
  diagnostics: () => call('cmd_diagnostics'),
  fetchLatestVersion: () => call('cmd_fetch_latest_version'),
  emailSupport: () => call('cmd_email_support'),
  storeBuild: () => call('cmd_store_build'),
  summarizeDay: (date: string) => call('cmd_summarize_day', { date }),
  summarizeWeek: () => call('cmd_summarize_week'),
  getCachedDaySummary: (date: string) => call('cmd_get_cached_day_summary', { date }),
  getCachedWeekSummary: () => call('cmd_get_cached_week_summary'),
  getSeenAchievements: () => call('cmd_get_seen_achievements'),
  saveSeenAchievements: (ids: string[]) => call('cmd_save_seen_achievements', { ids }),
  analyzeLanguage: () => call('cmd_analyze_language'),
  getCachedLanguageAnalysis: () => call('cmd_get_cached_language_analysis'),
  getCoachHistory: () => call('cmd_get_coach_history'),
  fillerTimeline: () => call('cmd_filler_timeline'),
  vocabulary: () => call('cmd_vocabulary'),
  clearCoachHistory: () => call('cmd_clear_coach_history'),
  wikiGraph: () => call('cmd_wiki_graph'),
  wikiPage: (slug: string) => call('cmd_wiki_page', { slug }),
  wikiStatus: () => call('cmd_wiki_status'),
  wikiIngestNow: () => call('cmd_wiki_ingest_now'),
  wikiDeletePage: (slug: string) => call('cmd_wiki_delete_page', { slug }),
  openUrl: (url: string) => call('cmd_open_url', { url }),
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
