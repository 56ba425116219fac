// Logs view: the tail of the application log, refreshed every 3 s while the view is visible and
// auto-refresh is ticked.
import { api } from '../api.js';
import { el } from '../frame/helpers.js';

export const LOG_LINES = 500;
export const LOGS_REFRESH_MS = 3000;

function logsVisible(): boolean {
  const section = document.querySelector<HTMLElement>('section.view-logs');
  return section !== null && !section.hidden;
}

function show(text: string): void {
  const block = el('logsContent');
  if (!block) return;
  block.textContent = text;
  block.scrollTop = block.scrollHeight;
}

// One log read; the later answer to arrive is the one shown.
export async function readLogs(): Promise<void> {
  try {
    const text = await api.readLog(LOG_LINES);
    show(text === '' || text === null ? '(empty)' : String(text));
  } catch (e) {
    show(`Failed to read log: ${String(e)}`);
  }
}

export function startLogsTimer(): void {
  el('logsRefresh')?.addEventListener('click', () => {
    readLogs().catch((e: unknown) => console.error('log read', e));
  });
  el('logsCopy')?.addEventListener('click', () => {
    const text = el('logsContent')?.textContent ?? '';
    if (text) api.copyToClipboard(text).catch((e: unknown) => console.error('copy log', e));
  });
  setInterval(() => {
    const auto = el<HTMLInputElement>('logsAutoRefresh');
    if (logsVisible() && auto?.checked) readLogs().catch(() => {});
  }, LOGS_REFRESH_MS);
}
