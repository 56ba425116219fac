// Scales and marks of the filler and vocabulary charts. Pure: no DOM.
import type { FillerWindow } from '../records.js';

// The spacing of grid lines over a span, for about `count` steps.
export function niceStep(span: number, count: number): number {
  const n = Math.max(span, 2 ** -52) / Math.max(count, 1);
  const p = 10 ** Math.floor(Math.log10(n));
  const a = n / p;
  return p * (a <= 1 ? 1 : a <= 2 ? 2 : a <= 5 ? 5 : 10);
}

export interface RateMark {
  text: string;
  cls: 'flat' | 'good' | 'bad';
}

// The change from a first to a last rate; null when there is no first rate.
export function rateChange(first: number, last: number): RateMark | null {
  if (!(first > 0)) return null;
  const c = ((last - first) / first) * 100;
  if (Math.abs(c) < 3) return { text: '→ steady', cls: 'flat' };
  return { text: `${c < 0 ? '▼' : '▲'} ${Math.round(Math.abs(c))}%`, cls: c < 0 ? 'good' : 'bad' };
}

export interface Scale {
  bottom: number;
  top: number;
  step: number;
  ticks: number[];
}

function ticks(bottom: number, span: number, step: number): number[] {
  return Array.from({ length: Math.round(span / step) + 1 }, (_, k) => bottom + k * step);
}

// The filler chart's scale from its largest rate.
export function fillerScale(largest: number): Scale {
  const m = Math.max(largest, 1);
  const step = niceStep(m, 4);
  const top = Math.ceil(m / step) * step;
  return { bottom: 0, top, step, ticks: ticks(0, top, step) };
}

// The vocabulary chart's scale from its distinct counts.
export function vocabScale(values: readonly number[]): Scale {
  const lo = Math.min(...values);
  const hi = Math.max(...values);
  const g = Math.max(4, (hi - lo) * 0.35);
  const step = niceStep(hi - lo + 2 * g, 4);
  const bottom = Math.max(0, Math.floor((lo - g) / step) * step);
  const top = Math.ceil((hi + g) / step) * step;
  const span = Math.max(step, top - bottom);
  return { bottom, top: bottom + span, step, ticks: ticks(bottom, span, step) };
}

// A scale value as its label: one decimal for steps below 1.
export function tickLabel(value: number, step: number): string {
  return step < 1 ? value.toFixed(1) : String(Math.round(value));
}

// A filler window as the charts keep it.
export interface FillerPoint {
  date: string;
  time: number;
  words: number;
  counts: Map<string, number>;
  total: number;
  rate: number;
}

export function fillerPoints(windows: readonly FillerWindow[]): FillerPoint[] {
  return windows
    .map((w) => ({
      date: String(w.end_date ?? ''),
      time: Number(w.end_unix) || 0,
      words: Number(w.words) || 0,
      counts: new Map((w.counts ?? []).map((c) => [String(c.word), Number(c.count) || 0] as const)),
      total: Number(w.total) || 0,
      rate: Number(w.rate) || 0,
    }))
    .sort((a, b) => a.time - b.time);
}

export function inRange<T extends { time: number }>(points: readonly T[], days: number, nowUnix: number): T[] {
  return days === 0 ? [...points] : points.filter((p) => nowUnix - p.time <= days * 86_400);
}

// A word's rate per 1,000 words in a window.
export function wordRate(point: FillerPoint, word: string): number {
  return point.words > 0 ? ((point.counts.get(word) ?? 0) / point.words) * 1000 : 0;
}

// The words of a window ordered by count, most frequent first (ties keep their order).
export function byCount(counts: Map<string, number>): [string, number][] {
  return [...counts].sort((a, b) => b[1] - a[1]);
}

// The table's word columns: every filler of the windows, by summed count, ties by first sight.
export function tableWords(points: readonly FillerPoint[]): string[] {
  const sums = new Map<string, number>();
  for (const p of points) for (const [w, c] of p.counts) sums.set(w, (sums.get(w) ?? 0) + c);
  return byCount(sums).map(([w]) => w);
}

// The nearest point to a chart x; the earlier one on a tie.
export function nearestIndex(xs: readonly number[], x: number): number {
  let best = 0;
  for (let i = 1; i < xs.length; i++) if (Math.abs(xs[i] - x) < Math.abs(xs[best] - x)) best = i;
  return best;
}

// "999", "1k", "2k": the spoken total of the vocabulary note.
export function spokenTotal(words: number): string {
  return words >= 1000 ? `${Math.round(words / 1000)}k` : String(words);
}

// The rank curve's grid values: powers of ten up to the first above 1.4 times the largest count.
export function rankGrid(largest: number): number[] {
  const m = Math.max(largest, 1);
  const lg = Math.max(Math.log10(m), 0.001);
  const out: number[] = [];
  for (let k = 0; k <= Math.ceil(lg); k++) {
    const v = 10 ** k;
    if (v > m * 1.4) break;
    out.push(v);
  }
  return out;
}
