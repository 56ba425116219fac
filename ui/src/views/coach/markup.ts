// The Coach view's markup: the score ring, the analysis' lists, the word cards and the score
// history chart. Pure: every text of an analysis goes in escaped; the SVGs are drawn from numbers.
import { formatRate } from '../../frame/format.js';
import { lineIcons } from '../../frame/icons.js';
import { html, type Markup } from '../../frame/markup.js';
import { grouped } from '../records.js';
import {
  changeBadge,
  emphasizeAdvice,
  historyY,
  labelIndices,
  pointX,
  scoreColour,
  shortDate,
  type HistoryPoint,
  type LanguageAnalysis,
  type VocabSuggestion,
} from './model.js';

export interface FillerWord {
  word: string;
  count: number;
  alternative?: string;
}

export interface WeakPhrase {
  phrase: string;
  better: string;
}

export const NO_FILLERS = html`<p class="coach-none">None detected — well done.</p>`;
export const NO_WEAK_PHRASES = html`<p class="coach-none">None flagged.</p>`;
export const NO_ADVICE = html`No specific issues flagged. Keep recording.`;
export const NO_HISTORY = html`<p class="chart-empty">No data in this timeframe yet.</p>`;

export function ringMarkup(score: number): Markup {
  const r = 66;
  const c = 2 * Math.PI * r;
  const filled = (Math.max(0, Math.min(100, score)) / 100) * c;
  const rest = html`<circle class="ring-rest" cx="70" cy="70" r="${r}" fill="none" stroke-width="8"/>`;
  const arc = html`<circle cx="70" cy="70" r="${r}" fill="none" stroke="${scoreColour(score)}" stroke-width="8"
    stroke-dasharray="${filled.toFixed(2)} ${c.toFixed(2)}" transform="rotate(-90 70 70)"/>`;
  return html`<svg class="coach-ring-svg" viewBox="0 0 140 140" width="140" height="140"
    aria-hidden="true">${rest}${arc}</svg>`;
}

// "Based on n transcripts · date time", and the change against the analysis shown before.
export function metaMarkup(previous: LanguageAnalysis | null, a: LanguageAnalysis): Markup {
  const n = Number(a.transcript_count) || 0;
  const when = new Date((Number(a.generated_at_unix) || 0) * 1000);
  const time = when.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
  const badge = changeBadge(previous, a);
  const change = badge ? html` <span class="coach-change ${badge.cls}">${badge.text}</span>` : '';
  return html`Based on <b>${n}</b> transcript${n === 1 ? '' : 's'} · ${when.toLocaleDateString()} ${time}${change}`;
}

// One score of the breakdown; the bar's width and colour are set on the element.
export function breakdownRowMarkup(key: string, value: number): Markup {
  const name = html`<span>${key[0].toUpperCase()}${key.slice(1)}</span>`;
  const head = html`<div class="coach-sub-head">${name}<span class="coach-sub-value">${value}</span></div>`;
  return html`${head}<div class="coach-sub-bar"><div class="coach-sub-fill"></div></div>`;
}

// The advice after the first, numbered from 2.
export function secondaryAdviceMarkup(advice: readonly string[]): Markup {
  return html`${advice.map((item, i) => {
    const text = html`<div class="coach-secondary-text">${emphasizeAdvice(String(item))}</div>`;
    return html`<div class="card coach-secondary-item"><span class="coach-num">${i + 2}</span>${text}</div>`;
  })}`;
}

// A filler's rate per 1,000 words of the corpus (its count when the corpus is unknown).
export function fillerRowMarkup(w: FillerWord, corpus: number): Markup {
  const count = Number(w.count) || 0;
  const rate = corpus > 0 ? formatRate((count / corpus) * 1000) : `${count}×`;
  const title = corpus > 0 ? html` title="${count} in ${grouped(corpus)} words"` : '';
  const word = html`<span class="coach-filler-word">${w.word}</span>`;
  const line = html`<div class="coach-filler-line">${word}<span class="coach-filler-rate"${title}>${rate}</span></div>`;
  const alternative = w.alternative ? html`<div class="coach-filler-alt">${w.alternative}</div>` : '';
  return html`${line}${alternative}`;
}

export function weakPhrasesMarkup(phrases: readonly WeakPhrase[]): Markup {
  if (phrases.length === 0) return NO_WEAK_PHRASES;
  return html`${phrases.map((p) => {
    const phrase = html`<div class="coach-weak-phrase">"${p.phrase}"</div>`;
    return html`<div class="coach-weak-item">${phrase}<div class="coach-weak-better">→ ${p.better}</div></div>`;
  })}`;
}

// A word to learn; its button's label is set on the element.
export function vocabCardMarkup(s: VocabSuggestion): Markup {
  const learn = html`<button type="button" class="coach-learn-btn"></button>`;
  const head = html`<div class="coach-vocab-head"><b>${s.word}</b> <i>${s.part_of_speech}</i>${learn}</div>`;
  const example = html`<div class="coach-vocab-example"><i>"${s.example}"</i></div>`;
  const why = html`<div class="coach-vocab-why">${lineIcons.bulb}<span>${s.why}</span></div>`;
  return html`${head}<div class="coach-vocab-def">${s.definition}</div>${example}${why}`;
}

// The score history as a line over the 25/50/75 grid, each point with its score, some with dates.
export function historyMarkup(points: readonly HistoryPoint[], width: number): Markup {
  const n = points.length;
  const xs = points.map((_, i) => pointX(i, n, 36, width - 48));
  const ys = points.map((p) => historyY(Number(p.score) || 0));
  const grid = [25, 50, 75].map((g) => {
    const y = historyY(g);
    const rule = html`<line class="ch-grid" x1="36" x2="${width - 12}" y1="${y}" y2="${y}"/>`;
    return html`${rule}<text class="ch-label" x="32" y="${y + 4}" text-anchor="end">${g}</text>`;
  });
  const line =
    n > 1
      ? html`<polyline class="ch-line" stroke-width="1.5" points="${xs.map((x, i) => `${x},${ys[i]}`).join(' ')}"/>`
      : '';
  const labelled = new Set(labelIndices(n));
  const marks = points.map((p, i) => {
    const dot = html`<circle class="ch-point-open" cx="${xs[i]}" cy="${ys[i]}" r="4" stroke-width="1.5"/>`;
    const score = html`<text class="ch-value" x="${xs[i]}" y="${ys[i] - 8}" text-anchor="middle">${p.score}</text>`;
    const date = labelled.has(i)
      ? html`<text class="ch-label" x="${xs[i]}" y="126" text-anchor="middle">${shortDate(p.date_str)}</text>`
      : '';
    return html`${dot}${score}${date}`;
  });
  const plot = html`${grid}${line}${marks}`;
  return html`<svg viewBox="0 0 ${width} 130" width="100%" height="130" aria-hidden="true">${plot}</svg>`;
}
