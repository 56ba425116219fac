// The recording indicator's page: follows the dictation mode and the recording time.
import { listen } from './bridge.js';

function byId(id: string): HTMLElement {
  const el = document.getElementById(id);
  if (!el) throw new Error(`missing element #${id}`);
  return el;
}

async function start(): Promise<void> {
  await listen<unknown>('mode-change', (e) => {
    byId('mode').textContent = typeof e.payload === 'string' ? e.payload : JSON.stringify(e.payload);
  });
  await listen<unknown>('recording-tick', (e) => {
    byId('tick').textContent = String(e.payload);
  });
  document.body.dataset.ready = 'true';
}

void start();
