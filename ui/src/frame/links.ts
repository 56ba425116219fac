// What one view asks of another. Views never import each other: the frame's start-up
// (frame/start.ts) fills these in, and until then each one does nothing.
import type { HistoryEntry, HistoryTotals } from '../answers.js';
import type { Settings } from '../api.js';
import type { ShowView } from './keys.js';

export interface ViewLinks {
  showView: ShowView;
  // Home
  refreshHome: () => Promise<void>;
  forgetHomeDrawing: () => void;
  loadHomeFillers: () => Promise<void>;
  // Coach
  noteWordTotal: (total: number) => void;
  updateCoachBadge: () => void;
  maybeAutoAnalyze: () => Promise<void>;
  // Insights
  loadSeenAchievements: (list: HistoryEntry[], totals: HistoryTotals | null) => Promise<void>;
  announceNewAchievements: (list: HistoryEntry[], totals: HistoryTotals | null) => void;
  // Meeting
  applyMeetingSettings: (settings: Settings) => void;
  // Settings
  applyShortcuts: (ptt: string, handsFree: string) => void;
}

export const links: ViewLinks = {
  showView: () => {},
  refreshHome: async () => {},
  forgetHomeDrawing: () => {},
  loadHomeFillers: async () => {},
  noteWordTotal: () => {},
  updateCoachBadge: () => {},
  maybeAutoAnalyze: async () => {},
  loadSeenAchievements: async () => {},
  announceNewAchievements: () => {},
  applyMeetingSettings: () => {},
  applyShortcuts: () => {},
};

export function linkViews(impl: ViewLinks): void {
  Object.assign(links, impl);
}
