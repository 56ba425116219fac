// The answers of the page commands as the views read them. Each record is written once, as a
// shape: its TypeScript type is derived from the shape, and the same shape checks a real answer at
// run time (the contract test drives the real binary with it). Fields keep the native side's
// names; keys a view never reads may be missing here, the native side may send more. Pure: no DOM.
// Views import types only, so none of this code lands in the pages.

export interface Shape<T> {
  readonly optional?: boolean;
  // Appends one line per mismatch, each starting with the path of the offending value.
  check(value: unknown, path: string, problems: string[]): void;
  // Carries the type only; never set.
  readonly __type?: T;
}

export type TypeOf<S> = S extends Shape<infer T> ? T : never;

function kindOf(value: unknown): string {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'an array';
  return `a ${typeof value}`;
}

function leaf<T>(expected: string, test: (value: unknown) => boolean): Shape<T> {
  return {
    check(value, path, problems) {
      if (!test(value)) problems.push(`${path}: expected ${expected}, got ${kindOf(value)} ${JSON.stringify(value)}`);
    },
  };
}

export const text = leaf<string>('a string', (v) => typeof v === 'string');
export const number = leaf<number>('a number', (v) => typeof v === 'number' && Number.isFinite(v));
// A JSON number that is a whole number from 0 upward (ids, counts, times in ms).
export const whole = leaf<number>('a whole number', (v) => Number.isSafeInteger(v) && (v as number) >= 0);
export const boolean = leaf<boolean>('a boolean', (v) => typeof v === 'boolean');
// The answer of a command that answers nothing.
export const nothing = leaf<null>('null', (v) => v === null);
export const anything = leaf<unknown>('any value', () => true);

export function oneOf<const L extends readonly string[]>(...labels: L): Shape<L[number]> {
  return leaf(`one of ${labels.join(', ')}`, (v) => typeof v === 'string' && labels.includes(v));
}

export function nullable<T>(shape: Shape<T>): Shape<T | null> {
  return {
    check(value, path, problems) {
      if (value !== null) shape.check(value, path, problems);
    },
  };
}

// A field that may be absent (or null) in an object.
export function optional<T>(shape: Shape<T>): Shape<T | null | undefined> & { optional: true } {
  return {
    optional: true,
    check(value, path, problems) {
      if (value !== null && value !== undefined) shape.check(value, path, problems);
    },
  };
}

export function list<T>(shape: Shape<T>): Shape<T[]> {
  return {
    check(value, path, problems) {
      if (!Array.isArray(value)) {
        problems.push(`${path}: expected an array, got ${kindOf(value)}`);
        return;
      }
      value.forEach((item, i) => shape.check(item, `${path}[${i}]`, problems));
    },
  };
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// An object whose keys are data (speaker labels, ...), every value of one shape.
export function dictionary<T>(shape: Shape<T>): Shape<Record<string, T>> {
  return {
    check(value, path, problems) {
      if (!isObject(value)) {
        problems.push(`${path}: expected an object, got ${kindOf(value)}`);
        return;
      }
      for (const [key, item] of Object.entries(value)) shape.check(item, `${path}.${key}`, problems);
    },
  };
}

type Fields = Record<string, Shape<unknown>>;
type OptionalKeys<F extends Fields> = {
  [K in keyof F]: F[K] extends { optional: true } ? K : never;
}[keyof F];
type Flat<T> = { [K in keyof T]: T[K] } & {};
export type RecordOf<F extends Fields> = Flat<
  { [K in Exclude<keyof F, OptionalKeys<F>>]: TypeOf<F[K]> } & {
    [K in OptionalKeys<F>]?: TypeOf<F[K]>;
  }
>;

export function record<F extends Fields>(fields: F): Shape<RecordOf<F>> {
  return {
    check(value, path, problems) {
      if (!isObject(value)) {
        problems.push(`${path}: expected an object, got ${kindOf(value)}`);
        return;
      }
      for (const [key, shape] of Object.entries(fields)) {
        if (!(key in value) && !shape.optional) {
          problems.push(`${path}.${key}: missing`);
          continue;
        }
        shape.check(value[key], `${path}.${key}`, problems);
      }
    },
  };
}

// The mismatches of `value` against `shape`, one line each; empty when it fits.
export function problemsOf(shape: Shape<unknown>, value: unknown, path = 'answer'): string[] {
  const problems: string[] = [];
  shape.check(value, path, problems);
  return problems;
}

// --- the records ---------------------------------------------------------------------------------

export const settingsShape = record({
  microphone_id: nullable(text),
  hotkey_push_to_talk: text,
  hotkey_toggle: text,
  vocabulary: text,
  beep_on_start: boolean,
  beep_on_stop: boolean,
  type_into_focused_app: boolean,
  save_to_history: boolean,
  ai_cleanup: boolean,
  language: text,
  auto_record_meetings: boolean,
  theme: text,
  meeting_language: text,
  onboarding_done: boolean,
  dev_panel: boolean,
  hands_free_double_tap: boolean,
});
export type SettingsRecord = TypeOf<typeof settingsShape>;

export const historyEntryShape = record({
  id: whole,
  timestamp_unix_ms: whole,
  duration_ms: whole,
  word_count: whole,
  text: text,
  error: nullable(text),
  // Kept in memory only: the data folder refused the save (full, read-only).
  unsaved: optional(boolean),
});
export type HistoryEntry = TypeOf<typeof historyEntryShape>;

// The entries history.json does not hold yet, why, and the sentence the pages show.
export const historySaveStatusShape = record({
  unsaved: whole,
  reason: nullable(text),
  message: nullable(text),
});
export type HistorySaveStatus = TypeOf<typeof historySaveStatusShape>;

export const historyTotalsShape = record({ count: whole, words: whole, duration_ms: whole });
export type HistoryTotals = TypeOf<typeof historyTotalsShape>;

export const dailyStatShape = record({ date: text, count: whole, words: whole });
export type DailyStat = TypeOf<typeof dailyStatShape>;

// kind: "x11", "gnome-wayland", "kde-wayland", "wlroots-wayland" or "other-wayland"; command: this
// executable, quoted, then " --chord " (the chord goes after it).
export const desktopSessionShape = record({ kind: text, command: text });
export type DesktopSession = TypeOf<typeof desktopSessionShape>;
export const gnomeShortcutShape = record({ binding: text });

const wordCount = record({ word: text, count: whole, alternative: optional(text) });
export type WordCount = TypeOf<typeof wordCount>;

export const fillerWindowShape = record({
  end_unix: whole,
  end_date: text,
  words: whole,
  total: whole,
  rate: number,
  counts: list(wordCount),
});
export type FillerWindow = TypeOf<typeof fillerWindowShape>;

export const daySummaryShape = record({
  count: whole,
  text: text,
  generated_at_unix: whole,
});
export type DaySummary = TypeOf<typeof daySummaryShape>;

const segmentShape = record({ t_ms: whole, speaker: text, text: text });
export type Segment = TypeOf<typeof segmentShape>;

const topicShape = record({ heading: text, points: list(text) });
export type Topic = TypeOf<typeof topicShape>;

const notesShape = record({
  title: text,
  tldr: text,
  summary: text,
  key_topics: list(topicShape),
  action_items: list(text),
});
export type MeetingNotes = TypeOf<typeof notesShape>;

export const meetingShape = record({
  id: text,
  started_at_ms: whole,
  duration_ms: whole,
  segments: list(segmentShape),
  speaker_names: dictionary(text),
  notes: nullable(notesShape),
  notes_error: nullable(text),
  // The notice shown while the meeting is only in memory: the folder refused it.
  not_saved: nullable(text),
});
export type Meeting = TypeOf<typeof meetingShape>;

export const meetingIndexEntryShape = record({
  id: text,
  started_at_ms: whole,
  duration_ms: whole,
  title: text,
  has_notes: boolean,
  action_items: whole,
  segments: whole,
});
export type MeetingIndexEntry = TypeOf<typeof meetingIndexEntryShape>;

const breakdownShape = record({
  vocabulary: number,
  grammar: number,
  fluency: number,
  fillers: number,
  variety: number,
});
export type ScoreBreakdown = TypeOf<typeof breakdownShape>;

const vocabSuggestionShape = record({
  word: text,
  part_of_speech: text,
  definition: text,
  example: text,
  why: text,
});
export type VocabSuggestion = TypeOf<typeof vocabSuggestionShape>;

export const analysisShape = record({
  score: number,
  breakdown: breakdownShape,
  summary: text,
  top_filler_words: list(wordCount),
  weak_phrases: list(record({ phrase: text, better: text })),
  actionable_advice: list(text),
  encouragement: text,
  transcript_count: whole,
  generated_at_unix: whole,
  vocabulary_suggestions: optional(list(vocabSuggestionShape)),
  corpus_word_count: optional(whole),
});
export type LanguageAnalysis = TypeOf<typeof analysisShape>;

export const coachPointShape = record({ score: number, date_str: text, generated_at_unix: whole });
export type HistoryPoint = TypeOf<typeof coachPointShape>;

const counted = record({ word: text, count: whole });
export const vocabProfileShape = record({
  total_words: whole,
  distinct_words: whole,
  used_once: whole,
  coverage_50: whole,
  coverage_90: whole,
  windows: list(record({ end_date: text, distinct: whole, fresh: whole })),
  window_words: whole,
  top_content: list(counted),
  top_overall: list(counted),
  rare_content: list(text),
  curve: list(record({ rank: whole, count: whole })),
});
export type VocabProfile = TypeOf<typeof vocabProfileShape>;
export type VocabWindow = VocabProfile['windows'][number];

// The backends chosen for the desktop session, in the user's words too.
export const sessionBackendsShape = record({
  typer: text,
  typer_reason: text,
  chord: text,
  titles: text,
  titles_unseen: text,
  overlay: text,
  typing: text,
  hotkey: text,
  meeting_windows: text,
  meeting_windows_note: text,
});
export type SessionBackends = TypeOf<typeof sessionBackendsShape>;

export const diagnosticsShape = record({
  version: text,
  platform: text,
  signed_in_as: nullable(text),
  meeting_bridge: nullable(text),
  backend_url: text,
  history_entries: whole,
  history_errors: whole,
  meetings: whole,
  onboarding_done: boolean,
  settings_path: text,
  log_dir: text,
  session: optional(sessionBackendsShape),
});
export type Diagnostics = TypeOf<typeof diagnosticsShape>;

const graphNodeShape = record({
  slug: text,
  title: text,
  kind: text,
  tags: list(text),
  words: whole,
  degree: whole,
});
export type GraphNode = TypeOf<typeof graphNodeShape>;
const graphEdgeShape = record({ a: whole, b: whole });
export type GraphEdge = TypeOf<typeof graphEdgeShape>;
export const graphShape = record({ nodes: list(graphNodeShape), edges: list(graphEdgeShape) });
export type Graph = TypeOf<typeof graphShape>;

export const wikiPageShape = record({
  slug: text,
  title: text,
  kind: text,
  tags: list(text),
  sources: list(text),
  updated: text,
  body: text,
});
export type WikiPage = TypeOf<typeof wikiPageShape>;

// No view reads the status; an object is all that is promised.
export const wikiStatusShape = dictionary(anything);
export type WikiStatus = TypeOf<typeof wikiStatusShape>;

// --- every command's answer ----------------------------------------------------------------------

export const ANSWERS = {
  cmd_get_settings: settingsShape,
  cmd_save_settings: nothing,
  cmd_update_settings: settingsShape,
  cmd_login: text,
  cmd_signup: text,
  cmd_login_with_google: text,
  cmd_logout: nothing,
  cmd_auth_status: nullable(text),
  cmd_auth_save_status: nullable(text),
  cmd_account_first_name: nullable(text),
  cmd_delete_account: nothing,
  cmd_send_feedback: nothing,
  cmd_start_meeting: nothing,
  cmd_list_meetings: list(meetingIndexEntryShape),
  cmd_get_meeting: meetingShape,
  cmd_delete_meeting: nothing,
  cmd_regenerate_notes: meetingShape,
  cmd_meeting_rename_speaker: meetingShape,
  cmd_get_meeting_suggestion: nullable(text),
  cmd_dismiss_meeting_suggestion: nothing,
  cmd_stop_meeting: nothing,
  cmd_meeting_active: boolean,
  cmd_meeting_bridge: nullable(text),
  cmd_history_list: list(historyEntryShape),
  cmd_history_total_count: whole,
  cmd_history_totals: historyTotalsShape,
  cmd_history_save_status: historySaveStatusShape,
  cmd_daily_stats: list(dailyStatShape),
  cmd_can_retry: boolean,
  cmd_retry_transcription: text,
  cmd_transcribe_upload: text,
  cmd_history_search: list(historyEntryShape),
  cmd_copy_to_clipboard: nothing,
  cmd_retype: nothing,
  cmd_allow_typing: nothing,
  cmd_typing_problem: nullable(text),
  cmd_open_settings_window: nothing,
  cmd_open_history_window: nothing,
  cmd_cancel_recording: nothing,
  cmd_desktop_session: desktopSessionShape,
  cmd_add_gnome_shortcut: gnomeShortcutShape,
  cmd_hotkeys_suspend: nothing,
  cmd_window_key: nothing,
  cmd_log: nothing,
  cmd_app_version: text,
  cmd_restart_app: nothing,
  cmd_read_log: text,
  cmd_get_autolaunch: boolean,
  cmd_set_autolaunch: nothing,
  cmd_set_onboarding_done: nothing,
  cmd_diagnostics: diagnosticsShape,
  cmd_fetch_latest_version: text,
  cmd_email_support: nothing,
  cmd_store_build: boolean,
  cmd_summarize_day: daySummaryShape,
  cmd_summarize_week: daySummaryShape,
  cmd_get_cached_day_summary: nullable(daySummaryShape),
  cmd_get_cached_week_summary: nullable(daySummaryShape),
  cmd_get_seen_achievements: list(text),
  cmd_save_seen_achievements: nothing,
  cmd_analyze_language: analysisShape,
  cmd_get_cached_language_analysis: nullable(analysisShape),
  cmd_get_coach_history: list(coachPointShape),
  cmd_filler_timeline: list(fillerWindowShape),
  cmd_vocabulary: vocabProfileShape,
  cmd_clear_coach_history: nothing,
  cmd_wiki_graph: graphShape,
  cmd_wiki_page: wikiPageShape,
  cmd_wiki_status: wikiStatusShape,
  cmd_wiki_ingest_now: text,
  cmd_wiki_delete_page: nothing,
  cmd_open_url: nothing,
} as const;

export type Command = keyof typeof ANSWERS;
export type Answer<C extends Command> = TypeOf<(typeof ANSWERS)[C]>;
