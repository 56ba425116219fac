// The Coach view's rules that need no page: score colours, the change badge, advice emphasis,
// the automatic analysis rule and the score-history geometry. Pure: no DOM.
import { escapeHtml, localDateKey } from '../../frame/format.js';
import { trusted, type Markup } from '../../frame/markup.js';

export const AUTO_WORDS = 2500;
export const LATER_DAY_WORDS = 200;
export const BADGE_WORDS = 1000;
export const STATUS_LIMIT = 240;

export type { HistoryPoint, LanguageAnalysis, ScoreBreakdown, VocabSuggestion } from '../../answers.js';
import type { HistoryPoint, LanguageAnalysis, ScoreBreakdown } from '../../answers.js';

export const BREAKDOWN_KEYS: readonly (keyof ScoreBreakdown)[] = ['vocabulary', 'grammar', 'fluency', 'fillers', 'variety'];

export function scoreColour(score: number): string {
  if (score < 35) return '#d04a3a';
  if (score < 55) return '#e58a2f';
  if (score < 75) return '#c9a227';
  return '#3a8c4a';
}

// Whether the page should start an analysis now.
export function shouldAutoAnalyze(newWords: number, shownAtUnix: number | null, now: Date): boolean {
  if (newWords >= AUTO_WORDS) return true;
  if (shownAtUnix === null || newWords < LATER_DAY_WORDS) return false;
  return localDateKey(shownAtUnix * 1000) !== localDateKey(now);
}

export interface ChangeBadge {
  text: string;
  cls: 'up' | 'down' | 'flat';
}

// The change against the analysis shown before; null for the first or the same analysis.
export function changeBadge(previous: LanguageAnalysis | null, next: LanguageAnalysis): ChangeBadge | null {
  if (!previous || previous.generated_at_unix === next.generated_at_unix) return null;
  const d = (Number(next.score) || 0) - (Number(previous.score) || 0);
  let text = d === 0 ? 'no change' : `${d > 0 ? '+' : ''}${d} pts`;
  const k = (Number(next.transcript_count) || 0) - (Number(previous.transcript_count) || 0);
  if (k > 0) text += ` · ${k} new transcript${k === 1 ? '' : 's'}`;
  return { text, cls: d > 0 ? 'up' : d < 0 ? 'down' : 'flat' };
}

const QUOTE_OPEN = '<em class="q">';

// Advice as markup: quoted words in italics between curly quotes, the first sentence in bold. The
// text is escaped before the marks go in, so the marks are the only markup.
export function emphasizeAdvice(text: string): Markup {
  let out = escapeHtml(String(text ?? '').trim());
  out = out.replace(/&#39;([^&]{1,80}?)&#39;/g, `${QUOTE_OPEN}‘$1’</em>`);
  out = out.replace(/(?<!<em class="q">)‘([^’]{1,80}?)’/g, `${QUOTE_OPEN}‘$1’</em>`);
  out = out.replace(/&quot;([^&]{1,80}?)&quot;/g, `${QUOTE_OPEN}“$1”</em>`);
  const first = /^([^\n]*?[.!?])(\s[\s\S]*)$/.exec(out);
  return trusted(first ? `<strong>${first[1]}</strong>${first[2]}` : `<strong>${out}</strong>`);
}

// A YYYY-MM-DD date as the locale's short month and day (Mar 5).
export function shortDate(date: string): string {
  const [y, m, d] = String(date).split('-').map(Number);
  if (!y || !m || !d) return String(date);
  return new Date(y, m - 1, d).toLocaleDateString(undefined, { month: 'short', day: 'numeric' });
}

// Indices that get a date label: all up to 8 points, else the ends and every ceil(n / 6)-th.
export function labelIndices(n: number): number[] {
  if (n <= 8) return Array.from({ length: n }, (_, i) => i);
  const every = Math.ceil(n / 6);
  return Array.from({ length: n }, (_, i) => i).filter((i) => i === 0 || i === n - 1 || i % every === 0);
}

// The horizontal place of point i of n on a plot from `left` that is `span` wide.
export function pointX(i: number, n: number, left: number, span: number): number {
  return n === 1 ? left + 0.5 * span : left + (i / (n - 1)) * span;
}

// The score-history points kept by a range (0 keeps all).
export function pointsInRange(points: readonly HistoryPoint[], days: number, nowUnix: number): HistoryPoint[] {
  return days === 0 ? [...points] : points.filter((p) => nowUnix - p.generated_at_unix <= days * 86_400);
}

export function historyY(score: number): number {
  return 20 + ((100 - score) / 100) * 80;
}
