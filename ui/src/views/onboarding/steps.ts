// The onboarding overlay's steps and its pure rules: which steps a run shows, the account form's
// checks, where an anchored card stands, and which transcript the try-it step shows. No DOM.
import type { ViewKey } from '../../frame/keys.js';
import { isSuccess, type HistoryEntry } from '../records.js';

export type StepKind = 'account' | 'tryit' | 'done';

export interface Step {
  title: string;
  // Text under the title; an empty body is hidden.
  body: string;
  // The main button's text; "Continue" when absent.
  cta?: string;
  kind?: StepKind;
  // The view shown behind the card.
  view?: ViewKey;
  // The sidebar item the card points at.
  anchor?: ViewKey;
}

export const STEPS: readonly Step[] = [
  {
    title: 'Dictora types what you say',
    body: 'Hold a key, talk, release. The text lands wherever your cursor is.',
    cta: 'Continue',
  },
  {
    kind: 'account',
    title: 'Create your account',
    body: 'Transcription runs on our servers, so dictation needs an account.',
  },
  {
    title: 'Home',
    body: 'Every transcript you dictate, newest first. Searchable.',
    cta: 'Continue',
    view: 'home',
    anchor: 'home',
  },
  {
    title: 'Insights',
    body: 'Words per minute, total words, talk time and transcript count, by day and by week.',
    cta: 'Continue',
    view: 'insights',
    anchor: 'insights',
  },
  {
    title: 'Coach',
    body:
      'A score out of 100 from your own transcripts, with your filler words per 1,000 and how ' +
      'wide your vocabulary is.',
    cta: 'Continue',
    view: 'coach',
    anchor: 'coach',
  },
  { kind: 'tryit', title: 'Try it', body: '', view: 'home' },
  {
    kind: 'done',
    title: 'You are set up',
    body: 'Hold your key to talk, in any app. Your transcripts collect on Home.',
    cta: 'Start using Dictora',
  },
];

// The steps of one run, in table order: the account step only while signed out, every other step
// only on a tour.
export function chooseSteps(signedIn: boolean, tour: boolean): Step[] {
  return STEPS.filter((s) => (s.kind === 'account' ? !signedIn : tour));
}

// The titles of every step but the closing one, in table order.
export function stepTitles(): string[] {
  return STEPS.filter((s) => s.kind !== 'done').map((s) => s.title);
}

// A start index inside a run of `count` steps.
export function clampIndex(index: number, count: number): number {
  if (count <= 0 || !Number.isFinite(index)) return 0;
  return Math.min(Math.max(0, Math.trunc(index)), count - 1);
}

export type AccountMode = 'signup' | 'login';

// The account form's own check before anything is sent: the error text, or null when the
// e-mail (already trimmed) and the password may go to the service.
export function credentialsProblem(
  mode: AccountMode,
  email: string,
  password: string,
): string | null {
  if (email === '' || password === '') return 'Enter an email and a password.';
  if (mode === 'signup' && password.length < 8) {
    return 'Pick a password with at least 8 characters.';
  }
  return null;
}

// Where an anchored card stands (px from the window's top) beside a sidebar item: level with the
// item, but never above 16 px nor so low that the card leaves the window's bottom 24 px.
export function anchoredCardTop(windowHeight: number, cardHeight: number, itemTop: number): number {
  return Math.min(windowHeight - cardHeight - 24, Math.max(16, itemTop - 12));
}

// The pointer's top inside the card: at the item's middle, at least 18 px down.
export function pointerTop(itemTop: number, itemHeight: number, cardTop: number): number {
  return Math.max(18, itemTop + itemHeight / 2 - cardTop);
}

// The newest transcript that worked and has words: the text the try-it step shows, or null.
export function firstHeard(list: readonly HistoryEntry[]): string | null {
  for (const entry of list) {
    if (!entry || !isSuccess(entry) || typeof entry.text !== 'string') continue;
    if (Number(entry.word_count) > 0) return entry.text;
  }
  return null;
}
