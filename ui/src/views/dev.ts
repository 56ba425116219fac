// Dev view: replays of the first run, on-demand runs of scheduled features, a log tail, the
// install's diagnostics and a bug report that carries them. Hidden unless `dev_panel` is set; five
// quick clicks on the version label show or hide it.
import { api } from '../api.js';
import type { ShowView } from '../frame/keys.js';
import { el, feedbackLongEnough, html, setMarkup, setStatus } from '../frame/helpers.js';
import {
  analysisText,
  diagnosticsFailedText,
  diagnosticsText,
  feedbackMessage,
  latestVersionText,
  logTailText,
  runFailedText,
  stepLabel,
  vocabularyText,
} from './dev/format.js';
import { ClickCounter } from './dev/unlock.js';

export const DEV_LOG_LINES = 14;

export interface DevViewDeps {
  showView: ShowView;
  // Replays the overlay from a step, with or without the account step.
  replayOnboarding: (start: number, withAccount: boolean) => Promise<void>;
  toast: (text: string) => void;
  // The titles of the steps a replay can start at, in order.
  stepTitles: () => string[];
}

let deps: DevViewDeps | null = null;
let devVisible = false;
// Each build of the view gets a number; answers meant for an earlier build are dropped.
let build = 0;

const CARDS = html`
<div class="dev-grid">
  <section class="dev-card">
    <h2 class="dev-title">First run</h2>
    <p class="dev-hint">Replays the real overlay over the real screens. Nothing is reset unless you ask for it.</p>
    <div class="dev-row">
      <button type="button" id="devReplayAll" class="primary">Run the whole flow (with account step)</button>
      <button type="button" id="devReplayTour">Run the tour only</button>
    </div>
    <div id="devSteps" class="dev-row dev-steps"></div>
    <div class="dev-row">
      <button type="button" id="devArm">Arm it for the next launch</button>
      <button type="button" id="devDisarm">Mark it done</button>
    </div>
  </section>
  <section class="dev-card">
    <h2 class="dev-title">Run something</h2>
    <p class="dev-hint">Features that normally fire on a schedule or after enough words.</p>
    <div class="dev-row">
      <button type="button" id="devCoach">Analyse my speech now</button>
      <button type="button" id="devVocab">Recompute vocabulary</button>
      <button type="button" id="devUpdate">Check for updates</button>
    </div>
    <pre id="devRunOut" class="dev-out" hidden></pre>
  </section>
  <section class="dev-card">
    <h2 class="dev-title">Logs</h2>
    <p class="dev-hint">The log view used to sit in everyone's sidebar, which is not something a customer should have to look at. It lives here now.</p>
    <div class="dev-row">
      <button type="button" id="devLogs">Open the log view</button>
    </div>
    <pre id="devLogTail" class="dev-out" hidden></pre>
  </section>
  <section class="dev-card">
    <h2 class="dev-title">This install</h2>
    <pre id="devDiag" class="dev-out">Loading…</pre>
    <div class="dev-row">
      <button type="button" id="devCopy">Copy</button>
    </div>
  </section>
  <section class="dev-card dev-card-wide">
    <h2 class="dev-title">Something is off</h2>
    <p class="dev-hint">Tell us what went wrong. The report goes out together with the install details above.</p>
    <textarea id="devFeedback" rows="3" placeholder="What did you expect, and what happened instead?"></textarea>
    <div class="dev-row">
      <button type="button" id="devSend" class="primary">Send it</button>
      <span id="devSendStatus" class="status" role="status"></span>
    </div>
  </section>
</div>`;

function navEntry(): HTMLElement | null {
  return document.querySelector<HTMLElement>('.nav-item[data-view="dev"]');
}

function showEntry(): void {
  const entry = navEntry();
  if (entry) entry.hidden = !devVisible;
}

function onClick(id: string, handler: () => void): void {
  el(id)?.addEventListener('click', handler);
}

// Writes into a block of the current build only.
function writer(id: string, current: number): (text: string) => void {
  return (text) => {
    if (current !== build) return;
    const block = el(id);
    if (!block) return;
    block.textContent = text;
    block.hidden = false;
  };
}

function replay(start: number, withAccount: boolean): void {
  if (!deps) return;
  const { toast } = deps;
  deps.replayOnboarding(start, withAccount).catch((e: unknown) => toast(String(e)));
}

function wireFirstRun(): void {
  onClick('devReplayAll', () => replay(0, true));
  onClick('devReplayTour', () => replay(0, false));
  const row = el('devSteps');
  (deps?.stepTitles() ?? []).forEach((title, index) => {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'dev-step';
    button.textContent = stepLabel(index, title);
    button.addEventListener('click', () => replay(index, true));
    row?.append(button);
  });
  const mark = (done: boolean, text: string) => () => {
    api
      .setOnboardingDone(done)
      .then(() => deps?.toast(text))
      .catch(() => {});
  };
  onClick('devArm', mark(false, 'First run will show on the next launch'));
  onClick('devDisarm', mark(true, 'First run marked done'));
}

// A run button: a progress text, then the result or the failure.
function runButton(id: string, progress: string, run: () => Promise<string>, current: number): void {
  const out = writer('devRunOut', current);
  onClick(id, () => {
    out(progress);
    run().then(out, (e: unknown) => out(runFailedText(e)));
  });
}

function wireRuns(current: number): void {
  runButton('devCoach', 'Analysing…', async () => analysisText(await api.analyzeLanguage()), current);
  runButton('devVocab', 'Counting…', async () => vocabularyText(await api.vocabulary()), current);
  runButton('devUpdate', 'Checking…', async () => latestVersionText(await api.fetchLatestVersion()), current);
  onClick('devLogs', () => deps?.showView('logs'));
}

function loadLogTail(current: number): void {
  const out = writer('devLogTail', current);
  api.readLog(DEV_LOG_LINES).then(
    (answer) => out(logTailText(answer)),
    () => {},
  );
}

async function diagnosticsBlock(): Promise<string> {
  try {
    return diagnosticsText(await api.diagnostics());
  } catch (e) {
    return diagnosticsFailedText(e);
  }
}

async function sendReport(diagnostics: string): Promise<void> {
  const box = el<HTMLTextAreaElement>('devFeedback');
  const button = el<HTMLButtonElement>('devSend');
  const status = el('devSendStatus');
  const written = (box?.value ?? '').trim();
  if (!feedbackLongEnough(written)) {
    setStatus(status, 'Write a sentence first.', true);
    return;
  }
  if (button) button.disabled = true;
  setStatus(status, 'Sending…');
  try {
    await api.sendFeedback('bug', feedbackMessage(written, diagnostics));
    if (box) box.value = '';
    setStatus(status, 'Sent, with the install details attached.');
  } catch (e) {
    setStatus(status, String(e), true);
  } finally {
    if (button) button.disabled = false;
  }
}

// "Copy" and "Send it" are wired only once the diagnostics are in place, so a report always
// carries them.
async function loadDiagnostics(current: number): Promise<void> {
  const diagnostics = await diagnosticsBlock();
  if (current !== build) return;
  writer('devDiag', current)(diagnostics);
  onClick('devCopy', () => {
    api
      .copyToClipboard(diagnostics)
      .then(() => deps?.toast('Copied'))
      .catch(() => {});
  });
  onClick('devSend', () => void sendReport(diagnostics));
}

// Entering the view: builds it afresh.
export async function buildDevView(): Promise<void> {
  const body = el('devBody');
  if (!body) return;
  build += 1;
  const current = build;
  setMarkup(body, CARDS);
  wireFirstRun();
  wireRuns(current);
  loadLogTail(current);
  await loadDiagnostics(current);
}

async function saveFlag(flag: boolean): Promise<void> {
  await api.updateSettings({ dev_panel: flag });
}

function flip(): void {
  devVisible = !devVisible;
  showEntry();
  saveFlag(devVisible).catch(() => {});
  deps?.toast(devVisible ? 'Dev panel unlocked' : 'Dev panel hidden');
  if (devVisible) deps?.showView('dev');
}

// Start-up: the Dev view's unlock and visibility.
export async function setupDevView(given: DevViewDeps): Promise<void> {
  deps = given;
  try {
    const settings = await api.getSettings();
    devVisible = settings.dev_panel === true;
  } catch {
    devVisible = false;
  }
  showEntry();
  const counter = new ClickCounter();
  el('appVersion')?.addEventListener('click', () => {
    if (counter.click()) flip();
  });
}
