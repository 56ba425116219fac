// The main window's page: Home and Settings sections, the application version and the last event.
import { invoke, listen } from './bridge.js';

function byId(id: string): HTMLElement {
  const el = document.getElementById(id);
  if (!el) throw new Error(`missing element #${id}`);
  return el;
}

function showView(name: 'home' | 'settings'): void {
  byId('view-home').hidden = name !== 'home';
  byId('view-settings').hidden = name !== 'settings';
  document.body.dataset.view = name;
}

async function start(): Promise<void> {
  showView('home');
  await listen<unknown>('nav-to', (e) => showView(e.payload === 'settings' ? 'settings' : 'home'));
  await listen<unknown>('*', (e) => {
    // Shown as text only: payloads are data from the native side.
    byId('last-event').textContent = `${e.event} ${JSON.stringify(e.payload)}`;
  });
  document.body.dataset.ready = 'true';
  try {
    const version = await invoke<string>('cmd_app_version');
    byId('version').textContent = String(version);
  } catch (err) {
    byId('version').textContent = '';
    console.error('cmd_app_version failed', err);
  }
}

void start();
