// View switching: exactly one of the nine views is visible; entering one runs its entry action.
import { loadCoach } from '../views/coach.js';
import { buildDevView } from '../views/dev.js';
import { refreshInsights } from '../views/insights.js';
import { readLogs } from '../views/logs.js';
import { loadMindGraph } from '../views/mind.js';
import { loadSettingsForm } from '../views/settings.js';
import { all, el } from './dom.js';
import { VIEW_KEYS, type ViewKey } from './keys.js';

const entryActions: Record<ViewKey, () => unknown> = {
  home: () => {},
  insights: () => refreshInsights(),
  mind: () => loadMindGraph(),
  coach: () => {
    const badge = el('coachNavBadge');
    if (badge) badge.hidden = true;
    return loadCoach();
  },
  upload: () => {},
  meeting: () => {},
  logs: () => readLogs(),
  dev: () => buildDevView(),
  settings: () => loadSettingsForm(),
};

// The main column's accessible name follows the view it shows.
const viewNames: Record<ViewKey, string> = {
  home: 'Home',
  insights: 'Insights',
  mind: 'Mind Map',
  coach: 'Coach',
  upload: 'Upload',
  meeting: 'Meeting',
  logs: 'Logs',
  dev: 'Dev',
  settings: 'Settings',
};

export function showView(key: ViewKey): void {
  document.querySelector('main.main')?.setAttribute('aria-label', viewNames[key]);
  for (const item of all('.nav-item')) item.classList.toggle('active', item.dataset.view === key);
  for (const k of VIEW_KEYS) {
    for (const section of all(`section.view.view-${k}`)) section.hidden = k !== key;
  }
  // A failed entry action leaves the view as it is.
  try {
    const result = entryActions[key]();
    if (result instanceof Promise) result.catch((e: unknown) => console.error(`entering ${key}`, e));
  } catch (e) {
    console.error(`entering ${key}`, e);
  }
}
