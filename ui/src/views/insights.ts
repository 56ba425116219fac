// Insights view: figures, the 14-day bars, the 12-week heat map and the achievements, and the
// announcement of newly reached achievements that every Home refresh drives.
import { api } from '../api.js';
import { el, formatTalkTime, html, lineIcons, setMarkup, setText, showToast } from '../frame/helpers.js';
import {
  ACHIEVEMENTS,
  achievementStats,
  dailyBars,
  dayWordsMap,
  gridOrder,
  heatWeeks,
  isReached,
  progressRatio,
  takeNewlyReached,
  type Achievement,
  type AchievementStats,
} from './insights/model.js';
import {
  figuresOf,
  grouped,
  listOf,
  plural,
  totalsOf,
  wordsPerMinute,
  type DailyStat,
  type HistoryEntry,
  type HistoryTotals,
} from './records.js';

export const ANNOUNCE_GAP_MS = 600;
const SPARKLE_COLOURS = ['#fbbf24', '#fb7185', '#a78bfa', '#34d399', '#60a5fa'];

// The ids already announced for this account: loaded once per page load, saved whole.
const seen = new Set<string>();
let seenLoad: Promise<void> | null = null;

// Loads the seen-achievement set once per page load; every caller waits for the same load. With
// nothing recorded yet, or when the record cannot be read, what is reached now counts as seen
// without a toast: a first sight never announces the whole history at once.
export function loadSeenAchievements(list: HistoryEntry[], totals: HistoryTotals | null): Promise<void> {
  seenLoad ??= (async () => {
    let stored: string[] | null;
    try {
      stored = listOf<string>(await api.getSeenAchievements());
    } catch {
      stored = null;
    }
    if (stored && stored.length > 0) {
      for (const id of stored) seen.add(String(id));
      return;
    }
    takeNewlyReached(achievementStats(list, totals), seen);
    // An unread record is left as it is; a new account's is written.
    if (stored) await api.saveSeenAchievements([...seen]).catch(() => {});
  })();
  return seenLoad;
}

function saveSeen(): void {
  api.saveSeenAchievements([...seen]).catch(() => {});
}

// Unlock toasts come one at a time, 600 ms apart, however many refreshes ask for them at once.
let nextAnnounceAt = 0;

function queueAnnouncement(show: () => void): void {
  const now = Date.now();
  const at = Math.max(now, nextAnnounceAt);
  nextAnnounceAt = at + ANNOUNCE_GAP_MS;
  setTimeout(show, at - now);
}

function toastAchievement(item: Achievement): void {
  showToast(`Achievement unlocked: ${item.title}`, item.icon);
}

// Announces every reached achievement not yet seen, 600 ms apart, in table order.
export function announceNewAchievements(list: HistoryEntry[], totals: HistoryTotals | null): void {
  const fresh = takeNewlyReached(achievementStats(list, totals), seen);
  if (fresh.length === 0) return;
  saveSeen();
  for (const item of fresh) queueAnnouncement(() => toastAchievement(item));
}

// Entering the view: rebuilds every card from fresh answers.
export async function refreshInsights(): Promise<void> {
  // The cards date and count the entries: their texts are not needed.
  const [listAnswer, totals, stats] = await Promise.all([
    api.historyList(0),
    api.historyTotals().then(totalsOf, () => null),
    api.dailyStats().then((rows) => listOf<DailyStat>(rows), () => [] as DailyStat[]),
  ]);
  const list = listOf<HistoryEntry>(listAnswer);
  const words = dayWordsMap(list, stats);
  const figures = figuresOf(list, totals);
  setText('iWpm', String(wordsPerMinute(figures.words, figures.durationMs)));
  setText('iTotalWords', grouped(figures.words));
  setText('iTotalSessions', `across ${grouped(figures.count)} transcripts`);
  setText('iTalkTime', formatTalkTime(figures.durationMs));
  setText('iTranscripts', grouped(figures.count));
  const today = new Date();
  renderBars(words, today);
  renderHeatmap(words, today);
  // The grid celebrates only what the seen set does not hold, so the set must be there first.
  await loadSeenAchievements(list, totals);
  renderAchievements(achievementStats(list, totals));
}

function shortDate(date: Date): string {
  return date.toLocaleDateString(undefined, { month: 'short', day: 'numeric' });
}

function renderBars(words: Map<string, number>, today: Date): void {
  const area = el('dailyBars');
  if (!area) return;
  const bars = dailyBars(words, today);
  const columns = bars.map((bar) => {
    const col = document.createElement('div');
    col.className = 'daily-bar-col';
    col.title = `${shortDate(bar.date)}: ${grouped(bar.words)} ${plural(bar.words, 'word')}`;
    const track = document.createElement('div');
    track.className = 'daily-bar-track';
    const fill = document.createElement('div');
    fill.className = bar.words === 0 ? 'daily-bar empty' : 'daily-bar';
    fill.style.height = `${bar.height}%`;
    track.append(fill);
    const label = document.createElement('div');
    label.className = 'daily-bar-label';
    const weekday = bar.date.toLocaleDateString(undefined, { weekday: 'short' }).slice(0, 2);
    const day = document.createElement('b');
    day.textContent = String(bar.date.getDate());
    label.append(weekday, document.createElement('br'), day);
    col.append(track, label);
    return col;
  });
  area.replaceChildren(...columns);
  const sum = bars.reduce((s, b) => s + b.words, 0);
  setText('iBarsHint', `${grouped(sum)} ${plural(sum, 'word')} in 14 days`);
}

function renderHeatmap(words: Map<string, number>, today: Date): void {
  const map = el('heatmap');
  if (!map) return;
  const weeks = heatWeeks(words, today).map((week) => {
    const column = document.createElement('div');
    column.className = 'heatmap-week';
    for (const day of week) {
      const cell = document.createElement('div');
      cell.className = `heatmap-cell l${day.level}`;
      cell.title = `${shortDate(day.date)}: ${day.words} words`;
      column.append(cell);
    }
    return column;
  });
  map.replaceChildren(...weeks);
}

function progressText(item: Achievement, stats: AchievementStats, reached: boolean): string {
  return reached ? 'Unlocked' : `${grouped(stats[item.stat])} / ${grouped(item.target)}`;
}

function achievementCard(item: Achievement, stats: AchievementStats): HTMLElement {
  const reached = isReached(item, stats);
  const card = document.createElement('div');
  card.className = `achievement ${reached ? 'achievement-unlocked' : 'achievement-locked'}`;
  card.dataset.id = item.id;
  const title = html`<div class="achievement-title">${item.title}</div>`;
  const desc = html`<div class="achievement-desc">${item.desc}</div>`;
  const bar = html`<div class="achievement-bar"><div class="achievement-fill"></div></div>`;
  const progress = html`<div class="achievement-progress">${progressText(item, stats, reached)}</div>`;
  const icon = html`<div class="achievement-icon">${lineIcons[item.icon] ?? ''}</div>`;
  setMarkup(card, html`${icon}<div class="achievement-body">${title}${desc}${bar}${progress}</div>`);
  const fill = card.querySelector<HTMLElement>('.achievement-fill');
  if (fill) fill.style.width = `${progressRatio(item, stats) * 100}%`;
  return card;
}

// Draws the grid and the progress hint and celebrates what no refresh has announced yet.
export function renderAchievements(stats: AchievementStats): void {
  const grid = el('achievementsGrid');
  const reachedCount = ACHIEVEMENTS.filter((item) => isReached(item, stats)).length;
  setText('achievementsProgress', `${reachedCount} / ${ACHIEVEMENTS.length} unlocked`);
  if (!grid) return;
  const cards = gridOrder(stats).map((item) => [item, achievementCard(item, stats)] as const);
  grid.replaceChildren(...cards.map(([, card]) => card));
  const fresh = cards.filter(([item]) => isReached(item, stats) && !seen.has(item.id));
  if (fresh.length === 0) return;
  for (const [item] of fresh) seen.add(item.id);
  saveSeen();
  for (const [item, card] of fresh) {
    queueAnnouncement(() => {
      card.classList.add('achievement-celebrate');
      burstSparkles(card);
      toastAchievement(item);
    });
  }
}

function burstSparkles(card: HTMLElement): void {
  for (let i = 0; i < 12; i++) {
    const dot = document.createElement('span');
    dot.className = 'sparkle';
    dot.style.background = SPARKLE_COLOURS[i % SPARKLE_COLOURS.length];
    dot.style.setProperty('--dx', `${Math.round(Math.random() * 120 - 60)}px`);
    dot.style.setProperty('--dy', `${Math.round(Math.random() * 120 - 60)}px`);
    dot.style.animationDelay = `${Math.round(Math.random() * 200)}ms`;
    card.append(dot);
    setTimeout(() => dot.remove(), 900);
  }
}
