// Home view: greeting, totals, transcript list and search, filler card, day summaries.
import { api } from '../api.js';
import {
  chordCaps,
  chordHotKeys,
  el,
  formatTalkTime,
  html,
  links,
  localDateKey,
  pageState,
  quietly,
  readItem,
  scopedKey,
  setMarkup,
  setText,
  showToast,
  writeItem,
  type Markup,
} from '../frame/helpers.js';
import {
  dayLabel,
  firstActiveDay,
  formatWordTotal,
  greetingKey,
  homeFillerItems,
  isTeaching,
  listSignature,
  PAGE_SIZE,
  selectPage,
  splitSummary,
  timeGreeting,
  type FirstActiveDay,
  type ListSelection,
} from './home/model.js';
import { dayHeaderMarkup, emptyStateMarkup, entryMarkup, READY_CARD, showMoreMarkup } from './home/markup.js';
import {
  cutText,
  errorText,
  figuresOf,
  isSuccess,
  listOf,
  totalsOf,
  wordsPerMinute,
  type DailyStat,
  type FillerWindow,
  type HistoryEntry,
} from './records.js';

const FIRST_DICTATION_FLAG = 'dictora_first_dictation_shown';

const state = {
  listLimit: PAGE_SIZE,
  expanded: new Set<string>(),
  lastSignature: null as string | null,
  lastQuery: null as string | null,
  greetingKey: null as string | null,
  firstNameAsked: false,
  firstName: null as string | null,
  firstActive: undefined as FirstActiveDay,
  statsRequested: false,
  lastSuccessCount: null as number | null,
  firstDictationKey: FIRST_DICTATION_FLAG,
  // Refreshes are numbered; one that a later refresh has overtaken at the render step is dropped.
  started: 0,
  rendered: 0,
  // The entries the list shows now, by id, for its buttons.
  shown: new Map<string, HistoryEntry>(),
};

// Start-up: computes the view's scoped storage names and wires the search and the list.
export function setupHome(): void {
  state.firstDictationKey = scopedKey(FIRST_DICTATION_FLAG);
  const search = el<HTMLInputElement>('search');
  search?.addEventListener('input', () => {
    if (search.value.trim() === '') state.listLimit = PAGE_SIZE;
    refreshHome().catch((e: unknown) => console.error('home search', e));
  });
  el('list')?.addEventListener('click', onListClick);
  el('list')?.addEventListener('keydown', onListKey);
}

// Start-up: the greeting line.
export async function refreshGreeting(): Promise<void> {
  writeTimeGreeting();
}

// New chords: the greeting and the list (its empty-state hint names them) are drawn again by the
// next refresh, even when the history has not changed.
export function forgetHomeDrawing(): void {
  state.greetingKey = null;
  state.lastSignature = null;
}

// Re-reads the history and the totals and brings the whole view (but the filler card) up to date.
export async function refreshHome(): Promise<void> {
  const seq = ++state.started;
  const query = el<HTMLInputElement>('search')?.value.trim() ?? '';
  // The texts of the entries the page shows; the rest are only counted and dated.
  const limit = state.listLimit;
  const list = listOf<HistoryEntry>(await api.historyList(limit));
  const totals = await api
    .historyTotals()
    .then(totalsOf)
    .catch(() => null);
  await links.loadSeenAchievements(list, totals);
  const figures = figuresOf(list, totals);
  links.noteWordTotal(figures.words);
  links.updateCoachBadge();
  quietly(links.maybeAutoAnalyze);
  fillStats(figures.words, figures.durationMs);
  updateGreeting(figures.count > 0);
  checkFirstDictation(figures.count);
  links.announceNewAchievements(list, totals);
  const selection: ListSelection = query
    ? { entries: listOf<HistoryEntry>(await api.historySearch(query)), remaining: 0 }
    : selectPage(list, limit);
  if (seq < state.rendered) return;
  state.rendered = seq;
  const signature = listSignature(selection);
  if (signature === state.lastSignature && query === state.lastQuery) return;
  state.lastSignature = signature;
  state.lastQuery = query;
  renderList(selection);
}

function fillStats(words: number, durationMs: number): void {
  setText('statWords', formatWordTotal(words));
  setText('statWpm', String(wordsPerMinute(words, durationMs)));
  setText('statTime', formatTalkTime(durationMs));
}

// --- greeting ------------------------------------------------------------------------------------

function writeTimeGreeting(): void {
  const heading = el('greeting');
  const sub = el('greetingSub');
  if (heading) {
    heading.classList.remove('greet-start');
    heading.textContent = timeGreeting(new Date().getHours());
  }
  if (sub) sub.hidden = true;
}

function writeTeachingGreeting(hasDictations: boolean): void {
  const heading = el('greeting');
  const sub = el('greetingSub');
  const lead = state.firstName ? html`Hey ${state.firstName}, hold` : html`Hold`;
  const tail = hasDictations ? ' to dictate anywhere' : ' and start talking';
  if (heading) {
    heading.classList.add('greet-start');
    setMarkup(heading, html`${lead} ${chordHotKeys(pageState.currentPushToTalk)}${tail}`);
  }
  if (sub) {
    const handsFree = chordCaps(pageState.currentHandsFree);
    const letGo = 'Let go and your words are typed where your cursor is.';
    setMarkup(sub, html`${letGo} For hands-free, press ${handsFree} to start and again to stop.`);
    sub.hidden = false;
  }
}

function askGreetingFacts(hasDictations: boolean): void {
  if (!state.firstNameAsked) {
    state.firstNameAsked = true;
    api
      .accountFirstName()
      .then((name) => {
        state.firstName = typeof name === 'string' && name.trim() !== '' ? name : null;
        state.greetingKey = null;
        updateGreeting(hasDictations);
      })
      .catch(() => {});
  }
  if (!state.statsRequested) {
    state.statsRequested = true;
    api
      .dailyStats()
      .then((rows) => {
        state.firstActive = firstActiveDay(listOf<DailyStat>(rows));
        state.greetingKey = null;
        updateGreeting(hasDictations);
      })
      .catch(() => {});
  }
}

function updateGreeting(hasDictations: boolean): void {
  askGreetingFacts(hasDictations);
  const now = new Date();
  if (hasDictations && state.firstActive === null) state.firstActive = localDateKey(now);
  const teaching = isTeaching(hasDictations, state.firstActive, now);
  const key = greetingKey(teaching, {
    hasDictations,
    firstName: state.firstName,
    pushToTalk: pageState.currentPushToTalk,
    handsFree: pageState.currentHandsFree,
  });
  if (key === state.greetingKey) return;
  state.greetingKey = key;
  if (teaching) writeTeachingGreeting(hasDictations);
  else writeTimeGreeting();
}

// --- first-dictation card ------------------------------------------------------------------------

function checkFirstDictation(successCount: number): void {
  if (state.lastSuccessCount === null) {
    state.lastSuccessCount = successCount;
    return;
  }
  if (state.lastSuccessCount > 0 || successCount === 0) return;
  state.lastSuccessCount = successCount;
  if (readItem(state.firstDictationKey) !== null) return;
  writeItem(state.firstDictationKey, '1');
  if (document.body.classList.contains('onb-open')) return;
  showReadyCard();
}

function showReadyCard(): void {
  const card = document.createElement('div');
  card.className = 'ready-card';
  card.setAttribute('role', 'dialog');
  card.setAttribute('aria-label', "You're ready to type everywhere");
  setMarkup(card, READY_CARD);
  for (const button of card.querySelectorAll('button')) {
    button.addEventListener('click', () => card.remove());
  }
  document.body.append(card);
}

// --- transcript list -----------------------------------------------------------------------------

function renderList(selection: ListSelection): void {
  const list = el('list');
  if (!list) return;
  state.shown = new Map(selection.entries.map((e) => [String(e.id), e]));
  if (selection.entries.length === 0) {
    setMarkup(list, emptyStateMarkup(pageState.currentPushToTalk, pageState.currentHandsFree));
    return;
  }
  const now = new Date();
  const parts: Markup[] = [];
  let lastLabel: string | null = null;
  for (const entry of selection.entries) {
    const label = dayLabel(entry.timestamp_unix_ms, now);
    if (label !== lastLabel) {
      lastLabel = label;
      parts.push(dayHeaderMarkup(label, localDateKey(entry.timestamp_unix_ms)));
    }
    parts.push(entryMarkup(entry, state.expanded.has(String(entry.id))));
  }
  if (selection.remaining > 0) parts.push(showMoreMarkup(selection.remaining));
  setMarkup(list, html`${parts}`);
}

function onListClick(event: MouseEvent): void {
  const target = event.target as Element | null;
  if (!target) return;
  if (target.closest('.show-more-btn')) {
    state.listLimit += PAGE_SIZE;
    state.lastSignature = null;
    refreshHome().catch((e: unknown) => console.error('home show more', e));
    return;
  }
  const row = target.closest<HTMLElement>('.entry');
  if (!row) return;
  const id = row.dataset.id ?? '';
  const button = target.closest<HTMLButtonElement>('button');
  if (button) {
    const entry = state.shown.get(id);
    if (entry && button.dataset.action === 'copy') copyEntry(entry);
    if (entry && button.dataset.action === 'resend') resendEntry(entry, button);
    return;
  }
  if ((window.getSelection()?.toString() ?? '') !== '') return;
  toggleEntry(row);
}

function toggleEntry(row: HTMLElement): void {
  const id = row.dataset.id ?? '';
  const expanded = row.classList.toggle('expanded');
  if (expanded) state.expanded.add(id);
  else state.expanded.delete(id);
}

// Enter or Space on a focused entry opens or closes it, as a click does; its buttons keep their
// own keys.
function onListKey(event: KeyboardEvent): void {
  const row = event.target as HTMLElement | null;
  if (!row?.classList.contains('entry') || (event.key !== 'Enter' && event.key !== ' ')) return;
  event.preventDefault();
  toggleEntry(row);
}

function copyEntry(entry: HistoryEntry): void {
  const text = isSuccess(entry) ? String(entry.text ?? '') : String(entry.error ?? '');
  api.copyToClipboard(text).catch((e: unknown) => console.error('copy', e));
}

function resendEntry(entry: HistoryEntry, button: HTMLButtonElement): void {
  button.disabled = true;
  button.textContent = 'Resending…';
  api
    .retryTranscription(entry.id)
    .then(() => showToast('Transcript recovered', 'mic'))
    .catch((e: unknown) => {
      button.disabled = false;
      button.textContent = 'Resend';
      showToast(cutText(errorText(e) || 'resend failed', 80), 'flame');
    });
}

// --- day summaries -------------------------------------------------------------------------------

// Start-up: one handler for every "Summarize" button of the list.
export function wireDaySummaries(): void {
  document.addEventListener('click', (event) => {
    const button = (event.target as Element | null)?.closest<HTMLElement>('.summarize-btn');
    const date = button?.dataset.date;
    if (date) summarizeDay(date);
  });
}

function summarizeDay(date: string): void {
  const box = document.getElementById(`summary-${date}`);
  if (!box) return;
  if (box.dataset.loaded === '1') {
    box.hidden = !box.hidden;
    return;
  }
  box.hidden = false;
  box.textContent = 'Summarizing…';
  api
    .summarizeDay(date)
    .then((summary) => {
      writeSummary(box, String(summary?.text ?? ''));
      box.dataset.loaded = '1';
    })
    .catch((e: unknown) => {
      box.textContent = `Failed: ${errorText(e)}`;
    });
}

function writeSummary(box: HTMLElement, text: string): void {
  const { narrative, bullets } = splitSummary(text);
  box.replaceChildren();
  if (narrative) {
    const p = document.createElement('p');
    p.className = 'day-summary-narrative';
    p.textContent = narrative;
    box.append(p);
  }
  if (bullets.length) {
    const ul = document.createElement('ul');
    ul.className = 'day-summary-list';
    for (const bullet of bullets) {
      const li = document.createElement('li');
      li.textContent = bullet;
      ul.append(li);
    }
    box.append(ul);
  }
}

// --- filler card ---------------------------------------------------------------------------------

// Start-up and after coach analyses: the latest window's most frequent fillers.
export async function loadHomeFillers(): Promise<void> {
  try {
    const windows = listOf<FillerWindow>(await api.fillerTimeline());
    if (windows.length === 0) return;
    const scope = el('homeFillerScope');
    const list = el('homeFillerList');
    if (scope) scope.textContent = 'per 1,000 words';
    if (!list) return;
    list.replaceChildren();
    for (const item of homeFillerItems(windows)) {
      const li = document.createElement('li');
      li.className = 'home-filler-item';
      const word = document.createElement('span');
      word.className = 'home-filler-word';
      word.textContent = item.word;
      const rate = document.createElement('span');
      rate.className = 'home-filler-rate';
      rate.textContent = item.rate;
      rate.title = item.title;
      li.append(word, rate);
      if (item.trend) {
        const mark = document.createElement('span');
        mark.className = `home-filler-trend ${item.trend.cls}`;
        mark.textContent = item.trend.text;
        mark.title = item.trend.title;
        li.append(mark);
      }
      list.append(li);
    }
  } catch {
    // The card keeps what it showed.
  }
}
