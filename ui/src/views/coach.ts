// Coach view: the language coach's latest analysis, its score history, the words to learn, the
// page's own automatic analysis and the sidebar badge.
import { api, listen } from '../api.js';
import {
  el,
  escapeHtml,
  formatRate,
  lineIcons,
  links,
  readItem,
  scopedKey,
  setStatus,
  setText,
  writeItem,
} from '../frame/helpers.js';
import { loadFillerTimeline, loadVocabulary, wireCharts } from './coach/charts.js';
import {
  BADGE_WORDS,
  BREAKDOWN_KEYS,
  changeBadge,
  emphasizeAdvice,
  historyY,
  labelIndices,
  pointsInRange,
  pointX,
  scoreColour,
  shortDate,
  shouldAutoAnalyze,
  STATUS_LIMIT,
  type HistoryPoint,
  type LanguageAnalysis,
  type VocabSuggestion,
} from './coach/model.js';
import { cutText, errorText, grouped, listOf } from './records.js';

const BASELINE_KEY = 'quorbin_last_analysis_total_words';
const LEARNED_KEY = 'quorbin_vocab_learned';

const state = {
  shown: null as LanguageAnalysis | null,
  history: [] as HistoryPoint[],
  historyDays: 7,
  baseline: null as number | null,
  baselineRead: false,
  currentTotal: 0,
  newWords: 0,
  running: false,
};

function coachVisible(): boolean {
  const section = document.querySelector<HTMLElement>('section.view-coach');
  return !!section && !section.hidden;
}

function readBaseline(): void {
  if (state.baselineRead) return;
  state.baselineRead = true;
  const text = readItem(scopedKey(BASELINE_KEY));
  const value = text === null || text.trim() === '' ? NaN : Number(text);
  state.baseline = Number.isFinite(value) ? value : null;
}

function storeBaseline(total: number): void {
  state.baseline = total;
  writeItem(scopedKey(BASELINE_KEY), String(total));
}

// The Home refresh's all-time word total; the first one an account shows becomes the baseline.
export function noteWordTotal(total: number): void {
  readBaseline();
  state.currentTotal = total;
  if (state.baseline === null) storeBaseline(total);
  state.newWords = Math.max(0, state.currentTotal - (state.baseline ?? total));
}

// Shows the Coach badge from 1,000 new words.
export function updateCoachBadge(): void {
  const badge = el('coachNavBadge');
  if (badge) badge.hidden = state.newWords < BADGE_WORDS;
}

// Starts the page's own analysis when enough new words were dictated.
export async function maybeAutoAnalyze(): Promise<void> {
  if (state.running) return;
  const shownAt = state.shown ? Number(state.shown.generated_at_unix) : null;
  if (!shouldAutoAnalyze(state.newWords, shownAt, new Date())) return;
  state.running = true;
  const visible = coachVisible();
  const status = el('coachStatus');
  if (visible) setStatus(status, 'Auto-analyzing…');
  try {
    const analysis = await api.analyzeLanguage();
    storeBaseline(state.currentTotal);
    state.newWords = 0;
    updateCoachBadge();
    void links.loadHomeFillers();
    if (visible) {
      renderAnalysis(analysis);
      setStatus(status, '');
      api
        .getCoachHistory()
        .then((points) => {
          state.history = listOf<HistoryPoint>(points);
          renderHistory();
        })
        .catch(() => {});
      reloadCharts();
    }
  } catch (e) {
    if (visible) setStatus(status, cutText(errorText(e) || 'unknown error', STATUS_LIMIT), true);
  } finally {
    state.running = false;
  }
}

function reloadCharts(): void {
  loadFillerTimeline().catch(() => {});
  loadVocabulary().catch(() => {});
}

// Entering the view, start-up and "coach-updated" while visible: the stored analysis and history.
export async function loadCoach(): Promise<void> {
  // The charts need nothing of the analysis: asked for beside it rather than after it.
  reloadCharts();
  const [analysis, points] = await Promise.all([
    api.getCachedLanguageAnalysis(),
    api.getCoachHistory(),
  ]);
  if (analysis && typeof analysis === 'object') renderAnalysis(analysis);
  state.history = listOf<HistoryPoint>(points);
  renderHistory();
}

// Start-up: the range buttons, the chart cards and "coach-updated".
export function wireCoach(): void {
  const buttons = el('coachHistoryBtns');
  buttons?.addEventListener('click', (event) => {
    const button = (event.target as Element).closest<HTMLElement>('button[data-days]');
    if (!button) return;
    for (const b of buttons.querySelectorAll('button')) b.classList.toggle('active', b === button);
    state.historyDays = Number(button.dataset.days) || 0;
    renderHistory();
  });
  el('coachVocabGrid')?.addEventListener('click', onLearnClick);
  wireCharts();
  listen('coach-updated', () => {
    updateCoachBadge();
    void links.loadHomeFillers();
    if (coachVisible()) loadCoach().catch(() => {});
  }).catch((e: unknown) => console.error('listen coach-updated', e));
}

// --- the analysis --------------------------------------------------------------------------------

function ringMarkup(score: number): string {
  const r = 66;
  const c = 2 * Math.PI * r;
  const filled = (Math.max(0, Math.min(100, score)) / 100) * c;
  return (
    '<svg class="coach-ring-svg" viewBox="0 0 140 140" width="140" height="140" aria-hidden="true">' +
    `<circle class="ring-rest" cx="70" cy="70" r="${r}" fill="none" stroke-width="8"/>` +
    `<circle cx="70" cy="70" r="${r}" fill="none" stroke="${scoreColour(score)}" stroke-width="8" ` +
    `stroke-dasharray="${filled.toFixed(2)} ${c.toFixed(2)}" transform="rotate(-90 70 70)"/></svg>`
  );
}

function metaMarkup(previous: LanguageAnalysis | null, a: LanguageAnalysis): string {
  const n = Number(a.transcript_count) || 0;
  const when = new Date((Number(a.generated_at_unix) || 0) * 1000);
  const time = when.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
  let out =
    `Based on <b>${n}</b> transcript${n === 1 ? '' : 's'} · ` +
    `${escapeHtml(when.toLocaleDateString())} ${escapeHtml(time)}`;
  const badge = changeBadge(previous, a);
  if (badge) out += ` <span class="coach-change ${badge.cls}">${escapeHtml(badge.text)}</span>`;
  return out;
}

export function renderAnalysis(a: LanguageAnalysis): void {
  const previous = state.shown;
  const score = Number(a.score) || 0;
  el('coachEmpty')?.setAttribute('hidden', '');
  el('coachContent')?.removeAttribute('hidden');
  const ring = el('coachScoreRing');
  if (ring) {
    ring.querySelector('svg')?.remove();
    ring.insertAdjacentHTML('afterbegin', ringMarkup(score));
  }
  setText('coachScoreNum', String(score));
  setText('coachSummary', String(a.summary ?? ''));
  const meta = el('coachMeta');
  if (meta) meta.innerHTML = metaMarkup(previous, a);
  state.shown = a;
  renderBreakdown(a);
  renderFocus(listOf<string>(a.actionable_advice));
  renderFillers(a);
  renderWeak(a);
  renderWordsToLearn(listOf<VocabSuggestion>(a.vocabulary_suggestions));
  setText('coachEncourage', String(a.encouragement ?? ''));
}

function renderBreakdown(a: LanguageAnalysis): void {
  const box = el('coachBreakdown');
  if (!box) return;
  const rows = BREAKDOWN_KEYS.map((key) => {
    const value = Number(a.breakdown?.[key]) || 0;
    const row = document.createElement('div');
    row.className = 'coach-sub';
    row.innerHTML =
      `<div class="coach-sub-head"><span>${key[0].toUpperCase()}${key.slice(1)}</span>` +
      `<span class="coach-sub-value">${value}</span></div><div class="coach-sub-bar"><div class="coach-sub-fill"></div></div>`;
    const fill = row.querySelector<HTMLElement>('.coach-sub-fill');
    if (fill) {
      fill.style.width = `${Math.max(0, Math.min(100, value))}%`;
      fill.style.background = scoreColour(value);
    }
    return row;
  });
  box.replaceChildren(...rows);
}

function renderFocus(advice: string[]): void {
  const focus = el('coachFocusText');
  const label = el('coachSecondaryLabel');
  const list = el('coachSecondaryList');
  if (focus) {
    focus.innerHTML = advice.length
      ? emphasizeAdvice(String(advice[0]))
      : 'No specific issues flagged. Keep recording.';
  }
  if (label) label.hidden = advice.length < 2;
  if (list) {
    list.innerHTML = advice
      .slice(1)
      .map(
        (item, i) =>
          `<div class="card coach-secondary-item"><span class="coach-num">${i + 2}</span>` +
          `<div class="coach-secondary-text">${emphasizeAdvice(String(item))}</div></div>`,
      )
      .join('');
  }
}

function renderFillers(a: LanguageAnalysis): void {
  const box = el('coachFillers');
  if (!box) return;
  const words = listOf<{ word: string; count: number; alternative?: string }>(a.top_filler_words);
  if (words.length === 0) {
    box.innerHTML = '<p class="coach-none">None detected — well done.</p>';
    return;
  }
  const corpus = Number(a.corpus_word_count) || 0;
  box.replaceChildren(
    ...words.map((w) => {
      const row = document.createElement('div');
      row.className = 'coach-filler';
      const count = Number(w.count) || 0;
      const rate = corpus > 0 ? formatRate((count / corpus) * 1000) : `${count}×`;
      const title = corpus > 0 ? ` title="${escapeHtml(`${count} in ${grouped(corpus)} words`)}"` : '';
      row.innerHTML =
        `<div class="coach-filler-line"><span class="coach-filler-word">${escapeHtml(w.word)}</span>` +
        `<span class="coach-filler-rate"${title}>${escapeHtml(rate)}</span></div>` +
        (w.alternative ? `<div class="coach-filler-alt">${escapeHtml(w.alternative)}</div>` : '');
      return row;
    }),
  );
}

function renderWeak(a: LanguageAnalysis): void {
  const box = el('coachWeak');
  if (!box) return;
  const phrases = listOf<{ phrase: string; better: string }>(a.weak_phrases);
  box.innerHTML = phrases.length
    ? phrases
        .map(
          (p) =>
            `<div class="coach-weak-item"><div class="coach-weak-phrase">"${escapeHtml(p.phrase)}"</div>` +
            `<div class="coach-weak-better">→ ${escapeHtml(p.better)}</div></div>`,
        )
        .join('')
    : '<p class="coach-none">None flagged.</p>';
}

// --- words to learn ------------------------------------------------------------------------------

function learnedSet(): Set<string> {
  try {
    const parsed: unknown = JSON.parse(readItem(scopedKey(LEARNED_KEY)) ?? '[]');
    return new Set(Array.isArray(parsed) ? parsed.filter((w): w is string => typeof w === 'string') : []);
  } catch {
    return new Set();
  }
}

function styleLearnCard(card: HTMLElement, learned: boolean): void {
  card.classList.toggle('learned', learned);
  const button = card.querySelector<HTMLButtonElement>('.coach-learn-btn');
  if (!button) return;
  button.textContent = learned ? '✓ Learned' : 'Mark learned';
  button.title = learned ? 'Mark as not learned' : 'Mark as learned';
}

function countLearned(): void {
  const cards = Array.from(document.querySelectorAll<HTMLElement>('#coachVocabGrid .coach-vocab-card'));
  const learned = cards.filter((c) => c.classList.contains('learned')).length;
  setText('coachVocabHint', learned > 0 ? `${learned}/${cards.length} learned` : `${cards.length} words`);
}

export function renderWordsToLearn(suggestions: VocabSuggestion[]): void {
  const section = el('coachVocabSection');
  const grid = el('coachVocabGrid');
  if (!section || !grid) return;
  section.hidden = suggestions.length === 0;
  const learned = learnedSet();
  grid.replaceChildren(
    ...suggestions.map((s) => {
      const card = document.createElement('div');
      card.className = 'card coach-vocab-card';
      card.dataset.word = String(s.word ?? '');
      card.innerHTML =
        `<div class="coach-vocab-head"><b>${escapeHtml(s.word)}</b> <i>${escapeHtml(s.part_of_speech)}</i>` +
        '<button type="button" class="coach-learn-btn"></button></div>' +
        `<div class="coach-vocab-def">${escapeHtml(s.definition)}</div>` +
        `<div class="coach-vocab-example"><i>"${escapeHtml(s.example)}"</i></div>` +
        `<div class="coach-vocab-why">${lineIcons.bulb}<span>${escapeHtml(s.why)}</span></div>`;
      styleLearnCard(card, learned.has(card.dataset.word ?? ''));
      return card;
    }),
  );
  countLearned();
}

function onLearnClick(event: MouseEvent): void {
  const button = (event.target as Element).closest('.coach-learn-btn');
  const card = button?.closest<HTMLElement>('.coach-vocab-card');
  if (!card) return;
  const word = card.dataset.word ?? '';
  const learned = learnedSet();
  const now = !learned.has(word);
  if (now) learned.add(word);
  else learned.delete(word);
  writeItem(scopedKey(LEARNED_KEY), JSON.stringify([...learned]));
  styleLearnCard(card, now);
  countLearned();
}

// --- score history -------------------------------------------------------------------------------

function renderHistory(): void {
  const card = el('coachHistoryCard');
  const chart = el('coachHistoryChart');
  if (!card || !chart) return;
  card.hidden = state.history.length === 0;
  if (card.hidden) return;
  const kept = pointsInRange(state.history, state.historyDays, Date.now() / 1000);
  if (kept.length === 0) {
    chart.innerHTML = '<p class="chart-empty">No data in this timeframe yet.</p>';
    setText('coachHistoryHint', '');
    return;
  }
  setText('coachHistoryHint', `${kept.length} day${kept.length === 1 ? '' : 's'}`);
  chart.innerHTML = historyMarkup(kept, chart.clientWidth || 580);
}

export function historyMarkup(points: readonly HistoryPoint[], width: number): string {
  const n = points.length;
  const xs = points.map((_, i) => pointX(i, n, 36, width - 48));
  const ys = points.map((p) => historyY(Number(p.score) || 0));
  const parts = [`<svg viewBox="0 0 ${width} 130" width="100%" height="130" aria-hidden="true">`];
  for (const g of [25, 50, 75]) {
    const y = historyY(g);
    parts.push(
      `<line class="ch-grid" x1="36" x2="${width - 12}" y1="${y}" y2="${y}"/>` +
        `<text class="ch-label" x="32" y="${y + 4}" text-anchor="end">${g}</text>`,
    );
  }
  if (n > 1) {
    parts.push(`<polyline class="ch-line" stroke-width="1.5" points="${xs.map((x, i) => `${x},${ys[i]}`).join(' ')}"/>`);
  }
  const labelled = new Set(labelIndices(n));
  points.forEach((p, i) => {
    parts.push(
      `<circle class="ch-point-open" cx="${xs[i]}" cy="${ys[i]}" r="4" stroke-width="1.5"/>` +
        `<text class="ch-value" x="${xs[i]}" y="${ys[i] - 8}" text-anchor="middle">${escapeHtml(p.score)}</text>`,
    );
    if (labelled.has(i)) {
      parts.push(`<text class="ch-label" x="${xs[i]}" y="126" text-anchor="middle">${escapeHtml(shortDate(p.date_str))}</text>`);
    }
  });
  parts.push('</svg>');
  return parts.join('');
}
