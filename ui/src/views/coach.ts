// Coach view: the language coach's latest analysis, its score history, the words to learn, the
// page's own automatic analysis and the sidebar badge.
import { api, listen } from '../api.js';
import {
  el,
  insertMarkup,
  links,
  readItem,
  scopedKey,
  setMarkup,
  setStatus,
  setText,
  writeItem,
} from '../frame/helpers.js';
import { loadFillerTimeline, loadVocabulary, wireCharts } from './coach/charts.js';
import {
  breakdownRowMarkup,
  fillerRowMarkup,
  historyMarkup,
  metaMarkup,
  NO_ADVICE,
  NO_FILLERS,
  NO_HISTORY,
  ringMarkup,
  secondaryAdviceMarkup,
  vocabCardMarkup,
  weakPhrasesMarkup,
  type FillerWord,
  type WeakPhrase,
} from './coach/markup.js';
import {
  BADGE_WORDS,
  BREAKDOWN_KEYS,
  emphasizeAdvice,
  pointsInRange,
  scoreColour,
  shouldAutoAnalyze,
  STATUS_LIMIT,
  type HistoryPoint,
  type LanguageAnalysis,
  type VocabSuggestion,
} from './coach/model.js';
import { cutText, errorText, listOf } from './records.js';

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

export function renderAnalysis(a: LanguageAnalysis): void {
  const previous = state.shown;
  const score = Number(a.score) || 0;
  el('coachEmpty')?.setAttribute('hidden', '');
  el('coachContent')?.removeAttribute('hidden');
  const ring = el('coachScoreRing');
  if (ring) {
    ring.querySelector('svg')?.remove();
    insertMarkup(ring, 'afterbegin', ringMarkup(score));
  }
  setText('coachScoreNum', String(score));
  setText('coachSummary', String(a.summary ?? ''));
  const meta = el('coachMeta');
  if (meta) setMarkup(meta, metaMarkup(previous, a));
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
    setMarkup(row, breakdownRowMarkup(key, value));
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
    setMarkup(focus, advice.length ? emphasizeAdvice(String(advice[0])) : NO_ADVICE);
  }
  if (label) label.hidden = advice.length < 2;
  if (list) setMarkup(list, secondaryAdviceMarkup(advice.slice(1)));
}

function renderFillers(a: LanguageAnalysis): void {
  const box = el('coachFillers');
  if (!box) return;
  const words = listOf<FillerWord>(a.top_filler_words);
  if (words.length === 0) {
    setMarkup(box, NO_FILLERS);
    return;
  }
  const corpus = Number(a.corpus_word_count) || 0;
  box.replaceChildren(
    ...words.map((w) => {
      const row = document.createElement('div');
      row.className = 'coach-filler';
      setMarkup(row, fillerRowMarkup(w, corpus));
      return row;
    }),
  );
}

function renderWeak(a: LanguageAnalysis): void {
  const box = el('coachWeak');
  if (!box) return;
  setMarkup(box, weakPhrasesMarkup(listOf<WeakPhrase>(a.weak_phrases)));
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
      setMarkup(card, vocabCardMarkup(s));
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
    setMarkup(chart, NO_HISTORY);
    setText('coachHistoryHint', '');
    return;
  }
  setText('coachHistoryHint', `${kept.length} day${kept.length === 1 ? '' : 's'}`);
  setMarkup(chart, historyMarkup(kept, chart.clientWidth || 580));
}
