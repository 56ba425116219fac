// The Coach view's two chart cards: filler words over time and vocabulary breadth.
import { api } from '../../api.js';
import { el, formatRate, html, setMarkup, setText, type Markup } from '../../frame/helpers.js';
import { grouped, listOf, plural, type FillerWindow } from '../records.js';
import {
  byCount,
  fillerPoints,
  fillerScale,
  inRange,
  nearestIndex,
  rankGrid,
  rateChange,
  spokenTotal,
  tableWords,
  tickLabel,
  vocabScale,
  wordRate,
  type FillerPoint,
  type RateMark,
  type Scale,
} from './charts-model.js';
import { labelIndices, pointX, shortDate } from './model.js';

export type { VocabProfile, VocabWindow } from '../../answers.js';
import type { VocabProfile, VocabWindow } from '../../answers.js';

const charts = {
  fillers: [] as FillerPoint[],
  fillerDays: 7,
  tableShown: false,
  profile: null as VocabProfile | null,
  everyWord: false,
};

const H = 148;
const PLOT_TOP = 16;
const PLOT_BOTTOM = 120;

const NO_RANGE_ANALYSIS = html`<p class="chart-empty">No analysis in this range yet.</p>`;
const NO_RANGE_FILLERS = html`<p class="chart-empty">No filler words detected in this range — nice.</p>`;
const NO_SPEECH = html`<p class="chart-empty">Not enough speech yet.</p>`;

function markMarkup(mark: RateMark | null, title = ''): Markup | '' {
  if (!mark) return '';
  const t = title ? html` title="${title}"` : '';
  return html`<span class="rate-mark ${mark.cls}"${t}>${mark.text}</span>`;
}

function widthOf(node: HTMLElement, fallback: number): number {
  return node.clientWidth || fallback;
}

function scaleY(scale: Scale, v: number): number {
  return PLOT_TOP + (1 - (v - scale.bottom) / (scale.top - scale.bottom)) * (PLOT_BOTTOM - PLOT_TOP);
}

function gridMarkup(scale: Scale, width: number): Markup {
  return html`${scale.ticks.map((v) => {
    const y = scaleY(scale, v);
    const rule = html`<line class="ch-grid" x1="34" x2="${width - 14}" y1="${y}" y2="${y}"/>`;
    const label = html`<text class="ch-label" x="28" y="${y + 3.5}" text-anchor="end">${tickLabel(v, scale.step)}</text>`;
    return html`${rule}${label}`;
  })}`;
}

function pointsMarkup(xs: number[], ys: number[], lastLabel: string): Markup {
  const n = xs.length;
  const dots = xs.map(
    (x, i) => html`<circle class="ch-point" cx="${x}" cy="${ys[i]}" r="${i === n - 1 ? 4.5 : 3.5}" stroke-width="2"/>`,
  );
  const [x, y] = [xs[n - 1], ys[n - 1]];
  return html`${dots}<text class="ch-value" x="${x - 6}" y="${y - 10}" text-anchor="end">${lastLabel}</text>`;
}

// --- filler card ---------------------------------------------------------------------------------

export async function loadFillerTimeline(): Promise<void> {
  let windows: FillerWindow[] = [];
  try {
    windows = listOf<FillerWindow>(await api.fillerTimeline());
  } catch {
    windows = [];
  }
  charts.fillers = fillerPoints(windows);
  drawFillerCard();
}

function rangeName(days: number): string {
  return days === 0 ? 'all time' : `the last ${days} days`;
}

export function drawFillerCard(): void {
  const card = el('fillerHistoryCard');
  if (!card) return;
  card.hidden = charts.fillers.length === 0;
  if (card.hidden) return;
  const points = inRange(charts.fillers, charts.fillerDays, Date.now() / 1000);
  const chart = el('fillerHistoryChart');
  const rate = el('fhRate');
  const delta = el('fhDelta');
  const table = el('fhTable');
  if (!chart || !rate || !delta || !table) return;
  hideFillerTip();
  if (points.length === 0) {
    rate.textContent = '—';
    delta.replaceChildren();
    setMarkup(chart, NO_RANGE_ANALYSIS);
    for (const id of ['fhWords', 'fhTable', 'fhNote']) el(id)?.replaceChildren();
    return;
  }
  const first = points[0];
  const last = points[points.length - 1];
  rate.textContent = formatRate(last.rate);
  const mark = rateChange(first.rate, last.rate);
  setMarkup(delta, html`${markMarkup(mark, mark ? `Compared with ${shortDate(first.date)}` : '')}`);
  const range = rangeName(charts.fillerDays);
  const mean = Math.round(points.reduce((s, p) => s + p.words, 0) / points.length);
  setText(
    'fhNote',
    points.length === 1
      ? `One measurement in ${range}. A new point is added automatically every ~2,000 words you dictate.`
      : `${points.length} measurements across ${range} · ~${grouped(mean)} words each, counted exactly and never overlapping.`,
  );
  setMarkup(chart, fillerChartMarkup(points, widthOf(chart, 580)));
  drawFillerWords(points);
  drawFillerTable(points, table);
  table.hidden = !charts.tableShown;
}

function fillerXs(n: number, width: number): number[] {
  return Array.from({ length: n }, (_, i) => pointX(i, n, 34, width - 48));
}

export function fillerChartMarkup(points: readonly FillerPoint[], width: number): Markup {
  const n = points.length;
  const scale = fillerScale(Math.max(...points.map((p) => p.rate)));
  const xs = fillerXs(n, width);
  const ys = points.map((p) => scaleY(scale, p.rate));
  const parts: Markup[] = [gridMarkup(scale, width)];
  if (n > 1) {
    const line = xs.map((x, i) => `${x},${ys[i]}`).join(' ');
    const base = scaleY(scale, 0);
    parts.push(
      html`<polygon class="ch-area" points="${xs[0]},${base} ${line} ${xs[n - 1]},${base}"/>`,
      html`<polyline class="ch-line" stroke-width="2" stroke-linejoin="round" stroke-linecap="round" points="${line}"/>`,
    );
  }
  parts.push(html`<line class="ch-guide" x1="0" x2="0" y1="${PLOT_TOP}" y2="${PLOT_BOTTOM}" visibility="hidden"/>`);
  parts.push(pointsMarkup(xs, ys, formatRate(points[n - 1].rate)));
  const labelled = new Set(labelIndices(n));
  points.forEach((p, i) => {
    if (labelled.has(i)) {
      parts.push(html`<text class="ch-label" x="${xs[i]}" y="142" text-anchor="middle">${shortDate(p.date)}</text>`);
    }
  });
  return html`<svg viewBox="0 0 ${width} ${H}" width="100%" aria-hidden="true">${parts}</svg>`;
}

function onFillerPointer(event: PointerEvent): void {
  const chart = el('fillerHistoryChart');
  const tip = el('fhTooltip');
  const svg = chart?.querySelector('svg');
  if (!chart || !tip || !svg) return;
  const points = inRange(charts.fillers, charts.fillerDays, Date.now() / 1000);
  if (points.length === 0) return;
  const box = svg.getBoundingClientRect();
  const width = svg.viewBox.baseVal.width || 580;
  const x = ((event.clientX - box.left) / (box.width || 1)) * width;
  const xs = fillerXs(points.length, width);
  const i = nearestIndex(xs, x);
  const p = points[i];
  const guide = svg.querySelector<SVGLineElement>('.ch-guide');
  guide?.setAttribute('x1', String(xs[i]));
  guide?.setAttribute('x2', String(xs[i]));
  guide?.setAttribute('visibility', 'visible');
  const top = byCount(p.counts)
    .slice(0, 3)
    .map(([w, c]) => `${w} ${c}`)
    .join(' · ');
  const counts = html`<div>${p.total} fillers in ${grouped(p.words)} words</div>`;
  const words = top ? html`<div class="chart-tip-words">${top}</div>` : '';
  setMarkup(
    tip,
    html`<b>${shortDate(p.date)}</b><div>${formatRate(p.rate)} per 1,000 words</div>${counts}${words}`,
  );
  tip.hidden = false;
  const px = (xs[i] / width) * box.width;
  const centre = Math.min(Math.max(px, 60), Math.max(60, box.width - 60));
  tip.style.left = `${centre}px`;
}

function hideFillerTip(): void {
  const tip = el('fhTooltip');
  if (tip) tip.hidden = true;
  el('fillerHistoryChart')?.querySelector('.ch-guide')?.setAttribute('visibility', 'hidden');
}

function drawFillerWords(points: readonly FillerPoint[]): void {
  const box = el('fhWords');
  if (!box) return;
  const last = points[points.length - 1];
  const words = byCount(last.counts).slice(0, 6).map(([w]) => w);
  if (words.length === 0) {
    setMarkup(box, NO_RANGE_FILLERS);
    return;
  }
  let s = 0.001;
  for (const w of words) for (const p of points) s = Math.max(s, wordRate(p, w));
  const n = points.length;
  const range = charts.fillerDays === 0 ? 'all time' : `${charts.fillerDays} days`;
  const rows = words.map((w) => {
    const rates = points.map((p) => wordRate(p, w));
    const ys = rates.map((r) => 22 - (r / s) * 17);
    const trend = ys.map((y, k) => `${(k / (n - 1)) * 102 + 3},${y}`).join(' ');
    const line = n > 1 ? html`<polyline class="ch-trend" stroke-width="2" points="${trend}"/>` : '';
    const dot = html`<circle class="ch-dot" cx="105" cy="${ys[n - 1]}" r="3"/>`;
    const spark = html`<svg class="fh-spark" viewBox="0 0 108 26" preserveAspectRatio="none"
      aria-hidden="true">${line}${dot}</svg>`;
    const rate = html`<span class="fh-rate">${formatRate(rates[n - 1])}</span>`;
    const figures = html`${rate}<span class="fh-count">${last.counts.get(w) ?? 0}×</span>`;
    const change = html`<span class="fh-change">${markMarkup(rateChange(rates[0], rates[n - 1]))}</span>`;
    return html`<div class="fh-row"><span class="fh-word">${w}</span>${spark}${figures}${change}</div>`;
  });
  setMarkup(box, html`<div class="fh-head">Per word · rate per 1,000 words · change across ${range}</div>${rows}`);
}

function drawFillerTable(points: readonly FillerPoint[], table: HTMLElement): void {
  const words = tableWords(points);
  const head = ['Date', 'Per 1,000', 'Total', ...words].map((h) => html`<th>${h}</th>`);
  const rows = [...points].reverse().map((p) => {
    const cells = [shortDate(p.date), formatRate(p.rate), p.total, ...words.map((w) => p.counts.get(w) ?? 0)];
    return html`<tr>${cells.map((c) => html`<td>${c}</td>`)}</tr>`;
  });
  setMarkup(table, html`<table><thead><tr>${head}</tr></thead><tbody>${rows}</tbody></table>`);
}

// --- vocabulary card -----------------------------------------------------------------------------

export async function loadVocabulary(): Promise<void> {
  const card = el('vocabCard');
  let profile: VocabProfile | null = null;
  try {
    profile = (await api.vocabulary()) ?? null;
  } catch {
    profile = null;
  }
  const windows = listOf<VocabWindow>(profile?.windows);
  if (!card) return;
  if (!profile || windows.length === 0) {
    card.hidden = true;
    return;
  }
  card.hidden = false;
  charts.profile = profile;
  drawVocabCard(profile, windows);
}

function drawVocabCard(profile: VocabProfile, windows: VocabWindow[]): void {
  const last = windows[windows.length - 1];
  const prev = windows.length > 1 ? windows[windows.length - 2] : null;
  setText('vocabDistinct', String(last.distinct));
  const delta = el('vocabDelta');
  if (delta) {
    delta.className = 'vocab-delta';
    delta.textContent = '';
    if (prev) {
      const h = (Number(last.distinct) || 0) - (Number(prev.distinct) || 0);
      delta.textContent = `${h > 0 ? '↑' : h < 0 ? '↓' : '→'} ${Math.abs(h)} vs previous ${grouped(profile.window_words)} words`;
      delta.classList.add(h > 0 ? 'good' : h < 0 ? 'bad' : 'flat');
    }
  }
  const chart = el('vocabChart');
  if (chart) setMarkup(chart, vocabChartMarkup(windows, widthOf(chart, 580)));
  const fresh = Number(last.fresh) || 0;
  setText(
    'vocabNote',
    `${grouped(profile.distinct_words)} different words across ${spokenTotal(Number(profile.total_words) || 0)} spoken. ` +
      `Each point is one ${grouped(profile.window_words)}-word stretch, so the points compare like for like. ` +
      `${fresh} ${plural(fresh, 'word')} in the latest stretch you had never used before.`,
  );
  const curve = el('vocabCurve');
  if (curve) setMarkup(curve, rankCurveMarkup(listOf(profile.curve), widthOf(curve, 300)));
  const c50 = Number(profile.coverage_50) || 0;
  setText(
    'vocabCurveNote',
    c50 === 0
      ? ''
      : `Half of everything you say comes from just ${c50} ${plural(c50, 'word')}; ` +
          `${grouped(profile.coverage_90)} cover 90%. The faster this drops, the more you lean on the same handful.`,
  );
  drawVocabLists();
}

export function vocabChartMarkup(windows: readonly VocabWindow[], width: number): Markup {
  const n = windows.length;
  const values = windows.map((w) => Number(w.distinct) || 0);
  const scale = vocabScale(values);
  const xs = fillerXs(n, width);
  const ys = values.map((v) => scaleY(scale, v));
  const points = xs.map((x, i) => `${x},${ys[i]}`).join(' ');
  const line = n > 1 ? html`<polyline class="ch-line" stroke-width="2" stroke-linejoin="round" points="${points}"/>` : '';
  const first = html`<text class="ch-label" x="34" y="140">${windows[0].end_date}</text>`;
  const last = html`<text class="ch-label" x="${width - 14}" y="140" text-anchor="end">${windows[n - 1].end_date}</text>`;
  const plot = html`${gridMarkup(scale, width)}${line}${pointsMarkup(xs, ys, String(values[n - 1]))}${first}${last}`;
  return html`<svg viewBox="0 0 ${width} ${H}" width="${width}" height="${H}" aria-hidden="true">${plot}</svg>`;
}

function onVocabPointer(event: PointerEvent): void {
  const target = event.target as Element;
  const tip = el('vocabTooltip');
  const chart = el('vocabChart');
  const windows = listOf<VocabWindow>(charts.profile?.windows);
  if (!tip || !chart) return;
  const dots = Array.from(chart.querySelectorAll('.ch-point'));
  const i = dots.indexOf(target);
  if (i < 0 || !windows[i]) {
    tip.hidden = true;
    return;
  }
  const w = windows[i];
  setMarkup(
    tip,
    html`<b>${w.distinct} different words</b><div>${w.fresh} never used before</div><div>${w.end_date}</div>`,
  );
  tip.hidden = false;
  const cx = Number(target.getAttribute('cx')) || 0;
  const cy = Number(target.getAttribute('cy')) || 0;
  tip.style.left = `${Math.min(cx, chart.clientWidth - 140)}px`;
  tip.style.top = `${cy - 66}px`;
}

export function rankCurveMarkup(curve: readonly { rank: number; count: number }[], width: number): Markup {
  const n = curve.length;
  if (n === 0) return html``;
  const m = Math.max(1, ...curve.map((c) => Number(c.count) || 0));
  const lg = Math.max(Math.log10(m), 0.001);
  const y = (c: number) => 12 + (1 - Math.log10(Math.max(1, c)) / lg) * 96;
  const tick = (v: number) => html`<text class="ch-label" x="25" y="${y(v) + 3}" text-anchor="end">${v}</text>`;
  const grid = rankGrid(m).map(
    (v) =>
      html`<line class="ch-grid" x1="30" x2="${width - 10}" y1="${y(v)}" y2="${y(v)}"/>${tick(v)}`,
  );
  const barWidth = Math.max(1, (width - 40) / n - 1);
  const bars = curve.map((c, i) => {
    const x = pointX(i, n, 30, width - 40);
    const top = Math.min(y(Number(c.count) || 0), 107);
    return html`<rect class="ch-bar" x="${x - barWidth / 2}" y="${top}" width="${barWidth}" height="${108 - top}" rx="1"/>`;
  });
  const last = html`<text class="ch-label" x="${width - 10}" y="126" text-anchor="end">rank ${n}</text>`;
  const ends = html`<text class="ch-label" x="30" y="126">most used</text>${last}`;
  return html`<svg viewBox="0 0 ${width} 132" width="${width}" height="132" aria-hidden="true">${grid}${bars}${ends}</svg>`;
}

function drawVocabLists(): void {
  const box = el('vocabLists');
  const profile = charts.profile;
  if (!box || !profile) return;
  const list = listOf<{ word: string; count: number }>(charts.everyWord ? profile.top_overall : profile.top_content).slice(0, 8);
  const heading = charts.everyWord ? 'Every word, most used first' : 'Words you lean on';
  const items = list.map(
    (w) => html`<li><span>${w.word}</span><span class="vocab-count">${w.count}</span></li>`,
  );
  const words = list.length ? html`<ul class="vocab-list">${items}</ul>` : NO_SPEECH;
  setMarkup(box, html`<div class="chart-sub">${heading}</div>${words}${rareMarkup(profile)}`);
}

function rareMarkup(profile: VocabProfile): Markup | '' {
  const rare = listOf<string>(profile.rare_content);
  if (rare.length === 0) return '';
  const chips = rare.slice(0, 12).map((word) => html`<span class="vocab-chip">${word}</span>`);
  const once = `${grouped(profile.used_once)} of your words appear exactly once.`;
  const note = html`<p class="chart-note">${once} Bringing a few back is the cheapest way to widen the line above.</p>`;
  return html`<div class="chart-sub">Used once, then never again</div><div class="vocab-chips">${chips}</div>${note}`;
}

// --- wiring --------------------------------------------------------------------------------------

export function wireCharts(): void {
  const buttons = el('fillerTimeframeBtns');
  buttons?.addEventListener('click', (event) => {
    const button = (event.target as Element).closest<HTMLElement>('button[data-days]');
    if (!button) return;
    for (const b of buttons.querySelectorAll('button')) b.classList.toggle('active', b === button);
    charts.fillerDays = Number(button.dataset.days) || 0;
    drawFillerCard();
  });
  const tableToggle = el('fhTableToggle');
  tableToggle?.addEventListener('click', () => {
    charts.tableShown = !charts.tableShown;
    tableToggle.setAttribute('aria-pressed', String(charts.tableShown));
    tableToggle.classList.toggle('active', charts.tableShown);
    const table = el('fhTable');
    if (table) table.hidden = !charts.tableShown;
  });
  const wordsToggle = el('vocabWordsToggle');
  wordsToggle?.addEventListener('click', () => {
    charts.everyWord = !charts.everyWord;
    wordsToggle.textContent = charts.everyWord ? 'Content' : 'Words';
    wordsToggle.setAttribute('aria-pressed', String(charts.everyWord));
    wordsToggle.classList.toggle('active', charts.everyWord);
    drawVocabLists();
  });
  const filler = el('fillerHistoryChart');
  filler?.addEventListener('pointermove', onFillerPointer);
  filler?.addEventListener('pointerleave', hideFillerTip);
  const vocab = el('vocabChart');
  vocab?.addEventListener('pointerover', onVocabPointer);
  vocab?.addEventListener('pointerleave', () => {
    const tip = el('vocabTooltip');
    if (tip) tip.hidden = true;
  });
  window.addEventListener('resize', () => {
    const card = el('fillerHistoryCard');
    if (card && !card.hidden && card.offsetParent !== null) drawFillerCard();
  });
}
