// The Dev view's texts, built from command answers. No DOM here.

import type { Diagnostics as DiagnosticsAnswer, LanguageAnalysis, VocabProfile as VocabAnswer } from '../../answers.js';

// The texts are made from whatever of the answers' fields came, so they take any value for each.
type Lenient<T> = { [K in keyof T]?: unknown };
export type Diagnostics = Lenient<DiagnosticsAnswer>;
export type Analysis = Lenient<LanguageAnalysis>;
export type VocabProfile = Lenient<VocabAnswer>;

export const LABEL_WIDTH = 15;
export const INSTALL_MARKER = '--- install ---';

function text(value: unknown): string {
  return value === undefined || value === null ? '' : String(value);
}

function line(label: string, value: string): string {
  return `${label.padEnd(LABEL_WIDTH, ' ')}${value}`;
}

// The install details, one field a line, each label padded to a fixed column.
export function diagnosticsText(d: Diagnostics): string {
  const signedIn = d.signed_in_as === null || d.signed_in_as === undefined ? 'nobody' : text(d.signed_in_as);
  return [
    line('version', text(d.version)),
    line('platform', text(d.platform)),
    line('signed in as', signedIn),
    line('backend', text(d.backend_url)),
    line('history', `${text(d.history_entries)} entries (${text(d.history_errors)} errors)`),
    line('meetings', text(d.meetings)),
    line('onboarding', d.onboarding_done === true ? 'done' : 'not done'),
    line('settings', text(d.settings_path)),
    line('logs', text(d.log_dir)),
    ...(typeof d.meeting_bridge === 'string' ? [line('meet bridge', d.meeting_bridge)] : []),
  ].join('\n');
}

export function diagnosticsFailedText(error: unknown): string {
  return `diagnostics failed: ${text(error)}`;
}

export function analysisText(a: Analysis): string {
  return (
    `score ${text(a.score)} · ${text(a.transcript_count)} transcripts · ` +
    `${text(a.corpus_word_count)} words\n${text(a.summary)}`
  );
}

export function vocabularyText(v: VocabProfile): string {
  const windows = Array.isArray(v.windows) ? v.windows.length : 0;
  return [
    `${text(v.distinct_words)} different words across ${text(v.total_words)}`,
    `${windows} full ${text(v.window_words)}-word windows · ${text(v.used_once)} used once`,
    `half of everything = ${text(v.coverage_50)} words`,
  ].join('\n');
}

export function latestVersionText(answer: unknown): string {
  return `latest published: ${text(answer)}`;
}

export function runFailedText(error: unknown): string {
  return `failed: ${text(error)}`;
}

// The log tail as the card shows it; a log of nothing but white space counts as empty.
export function logTailText(answer: unknown): string {
  const trimmed = text(answer).trim();
  return trimmed === '' ? '(log is empty)' : trimmed;
}

export function stepLabel(index: number, title: string): string {
  return `${index + 1}. ${title}`;
}

// The report: what the user wrote, an empty line, the marker and the install details.
export function feedbackMessage(written: string, diagnostics: string): string {
  return `${written}\n\n${INSTALL_MARKER}\n${diagnostics}`;
}
