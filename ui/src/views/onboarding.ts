// Onboarding overlay: a card over the dimmed window that leads a new user through the first run
// (welcome, account, a short tour of the views, a first dictation, the hotkeys) and, whenever the
// page starts with nobody signed in, stands in front of the window until someone signs in.
import { api, listen, type Settings, type Unlisten } from '../api.js';
import { defaultHandsFree, defaultPushToTalk } from '../frame/chord.js';
import { all, chordHotKeys, html, node, setMarkup, trusted, type Markup } from '../frame/helpers.js';
import type { ShowView } from '../frame/keys.js';
import {
  anchoredCardTop,
  chooseSteps,
  clampIndex,
  credentialsProblem,
  firstHeard,
  pointerTop,
  stepTitles,
  type AccountMode,
  type Step,
} from './onboarding/steps.js';
import { listOf, type HistoryEntry } from './records.js';

export interface OnboardingDeps {
  showView: ShowView;
  // Run after a sign-in inside the overlay.
  onSignedIn: () => Promise<void>;
}

// One run of the overlay, from its start to its last step.
interface Run {
  deps: OnboardingDeps;
  steps: Step[];
  index: number;
  signedIn: boolean;
  tour: boolean;
  heardText: string | null;
  unlisten: Promise<Unlisten | null>;
  root: HTMLElement;
}

// The run on screen, if any.
let current: Run | null = null;

const HANDS_FREE_HINT =
  'This is hands-free mode: talk for as long as you like. Your words appear here.';
const TYPED_TOO = 'That text was also typed into whatever window had focus.';

const G_MARK = trusted(
  '<svg class="onb-g" viewBox="0 0 24 24" width="18" height="18" aria-hidden="true">' +
    '<path d="M17.66 6.34A8 8 0 0 0 5.07 8" fill="none" stroke="#ea4335" stroke-width="4"/>' +
    '<path d="M5.07 8A8 8 0 0 0 6.34 17.66" fill="none" stroke="#fbbc05" stroke-width="4"/>' +
    '<path d="M6.34 17.66A8 8 0 0 0 17.66 17.66" fill="none" stroke="#34a853" stroke-width="4"/>' +
    '<path d="M17.66 17.66A8 8 0 0 0 20 12" fill="none" stroke="#4285f4" stroke-width="4"/>' +
    '<rect x="12" y="10" width="10" height="4" fill="#4285f4"/></svg>',
);

function button(
  id: string,
  className: string,
  text: string,
  onClick: () => void,
): HTMLButtonElement {
  const b = node('button', className, text);
  b.type = 'button';
  b.id = id;
  b.addEventListener('click', onClick);
  return b;
}

function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

function chordOr(value: unknown, fallback: string): string {
  return typeof value === 'string' && value !== '' ? value : fallback;
}

// A chord as hot-key caps that stay on one line.
function keysMarkup(chord: string, id = ''): Markup {
  const idAttribute = id ? html` id="${id}"` : '';
  return html`<span${idAttribute} class="onb-key">${chordHotKeys(chord)}</span>`;
}

function isShowing(run: Run, kind: Step['kind']): boolean {
  return current === run && run.steps[run.index]?.kind === kind;
}

function clearHighlights(): void {
  for (const item of all('.nav-item')) item.classList.remove('onb-highlight');
}

// While the overlay stands, the window behind it takes neither clicks nor keys: the scrim stops
// the pointer, and an inert background keeps Tab and Enter inside the card.
function setBackgroundInert(on: boolean): void {
  document.querySelector('.app')?.toggleAttribute('inert', on);
}

// --- moving through a run ----------------------------------------------------------------------

function begin(deps: OnboardingDeps, signedIn: boolean, tour: boolean, startAt: number): void {
  if (current) end(current);
  const steps = chooseSteps(signedIn, tour);
  const run: Run = {
    deps,
    steps,
    index: clampIndex(startAt, steps.length),
    signedIn,
    tour,
    heardText: null,
    unlisten: Promise.resolve(null),
    root: node('div', 'onb-root'),
  };
  current = run;
  run.unlisten = listen('history-changed', () => void onHistoryChanged(run)).catch(
    (e: unknown) => {
      console.error('listen history-changed', e);
      return null;
    },
  );
  render(run);
}

function next(run: Run): void {
  if (current !== run) return;
  if (run.index >= run.steps.length - 1) {
    finish(run);
    return;
  }
  run.index++;
  render(run);
}

function back(run: Run): void {
  if (current !== run || run.index === 0) return;
  run.index--;
  render(run);
}

// Takes the overlay away without touching the first-run flag.
function end(run: Run): void {
  if (current === run) current = null;
  void run.unlisten.then((unlisten) => unlisten?.()).catch(() => {});
  run.root.remove();
  clearHighlights();
  setBackgroundInert(false);
  document.body.classList.remove('onb-open');
}

function finish(run: Run): void {
  end(run);
  api.setOnboardingDone(true).catch(() => {});
}

// --- drawing -----------------------------------------------------------------------------------

function progressRow(run: Run): HTMLElement {
  const row = node('div', 'onb-progress');
  const dots = node('div', 'onb-dots');
  run.steps.forEach((_, i) => {
    dots.append(node('span', i === run.index ? 'onb-dot onb-dot-on' : 'onb-dot'));
  });
  row.append(dots, node('span', 'onb-count', `${run.index + 1} of ${run.steps.length}`));
  return row;
}

function render(run: Run): void {
  clearHighlights();
  document.body.classList.add('onb-open');
  setBackgroundInert(true);
  const step = run.steps[run.index];
  if (step.view) run.deps.showView(step.view);

  const card = node('div', step.anchor ? 'onb-card onb-card-anchored' : 'onb-card');
  card.setAttribute('role', 'dialog');
  card.setAttribute('aria-modal', 'true');
  const pointer = step.anchor ? node('div', 'onb-pointer') : null;
  if (pointer && step.anchor) {
    pointer.dataset.anchor = step.anchor;
    card.append(pointer);
  }
  const title = node('h2', 'onb-title', step.title);
  const body = node('p', 'onb-body', step.body);
  body.hidden = step.body === '';
  const slot = node('div', 'onb-slot');
  slot.id = 'onbSlot';
  const actions = node('div', 'onb-actions');
  actions.id = 'onbActions';
  card.append(progressRow(run), title, body, slot, actions);
  run.root.replaceChildren(node('div', 'onb-scrim'), card);
  if (!run.root.isConnected) document.body.append(run.root);

  if (step.kind === 'account') renderAccount(run, slot, actions);
  else if (step.kind === 'tryit') renderTryIt(run, title, slot, actions);
  else renderPlain(run, step, actions);
  if (step.anchor && pointer) positionPointer(step.anchor, card, pointer);
  if (step.kind === 'done') drawCloserKeys(run, body);
  const focus = card.querySelector('input') ?? card.querySelector<HTMLElement>('.onb-primary');
  focus?.focus();
}

function renderPlain(run: Run, step: Step, actions: HTMLElement): void {
  if (run.index > 0) actions.append(button('onbBack', 'onb-link', 'Back', () => back(run)));
  actions.append(button('onbNext', 'onb-primary', step.cta ?? 'Continue', () => next(run)));
}

function positionPointer(anchor: string, card: HTMLElement, pointer: HTMLElement): void {
  const item = document.querySelector<HTMLElement>(`.nav-item[data-view="${anchor}"]`);
  if (!item) return;
  item.classList.add('onb-highlight');
  const rect = item.getBoundingClientRect();
  const top = anchoredCardTop(window.innerHeight, card.offsetHeight, rect.top);
  card.style.top = `${top}px`;
  pointer.style.top = `${pointerTop(rect.top, rect.height, top)}px`;
}

// --- the account step --------------------------------------------------------------------------

interface AccountForm {
  mode: AccountMode;
  google: HTMLButtonElement;
  email: HTMLInputElement;
  password: HTMLInputElement;
  message: HTMLElement;
  switcher: HTMLButtonElement;
  create: HTMLButtonElement;
}

function say(form: AccountForm, text: string, note = false): void {
  form.message.textContent = text;
  form.message.classList.toggle('onb-note', note);
}

function input(
  id: string,
  type: string,
  placeholder: string,
  autocomplete: string,
): HTMLInputElement {
  const box = node('input', 'onb-input');
  box.id = id;
  box.type = type;
  box.placeholder = placeholder;
  box.autocomplete = autocomplete as AutoFill;
  box.spellcheck = false;
  return box;
}

function switchMode(form: AccountForm): void {
  form.mode = form.mode === 'signup' ? 'login' : 'signup';
  const login = form.mode === 'login';
  form.switcher.textContent = login ? 'Create an account instead' : 'I already have an account';
  form.password.placeholder = login ? 'Password' : 'Password (8+ characters)';
  say(form, '');
}

// Runs one sign-in call with its button disabled and its note shown; goes on after a success,
// shows the call's error text after a failure.
async function signIn(
  run: Run,
  form: AccountForm,
  busy: HTMLButtonElement,
  note: string,
  call: () => Promise<unknown>,
): Promise<void> {
  busy.disabled = true;
  say(form, note, true);
  try {
    await call();
  } catch (e) {
    say(form, errorText(e));
    return;
  } finally {
    busy.disabled = false;
  }
  say(form, '');
  await afterSignIn(run);
}

async function submitAccount(run: Run, form: AccountForm): Promise<void> {
  if (form.create.disabled) return;
  const email = form.email.value.trim();
  const password = form.password.value;
  const problem = credentialsProblem(form.mode, email, password);
  if (problem) {
    say(form, problem);
    return;
  }
  if (form.mode === 'signup') {
    await signIn(run, form, form.create, 'Creating your account…', () =>
      api.signup(email, password),
    );
  } else {
    await signIn(run, form, form.create, 'Signing in…', () => api.login(email, password));
  }
}

function renderAccount(run: Run, slot: HTMLElement, actions: HTMLElement): void {
  const google = node('button', 'onb-google');
  google.type = 'button';
  google.id = 'onbGoogle';
  setMarkup(google, html`${G_MARK}<span>Continue with Google</span>`);
  const or = node('div', 'onb-or');
  or.append(node('span', '', 'or'));
  const email = input('onbEmail', 'email', 'you@example.com', 'username');
  const password = input('onbPassword', 'password', 'Password (8+ characters)', 'new-password');
  const message = node('div', 'onb-error');
  message.id = 'onbError';
  message.setAttribute('role', 'status');
  const form: AccountForm = {
    mode: 'signup',
    google,
    email,
    password,
    message,
    switcher: button('onbSignIn', 'onb-link', 'I already have an account', () => switchMode(form)),
    create: button('onbCreate', 'onb-primary', 'Continue', () => void submitAccount(run, form)),
  };
  google.addEventListener('click', () => {
    void signIn(run, form, google, 'Finish signing in in your browser…', () =>
      api.loginWithGoogle(),
    );
  });
  slot.append(google, or, email, password, message);
  slot.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    void submitAccount(run, form);
  });
  actions.append(form.switcher, form.create);
}

async function afterSignIn(run: Run): Promise<void> {
  if (current !== run) return;
  await run.deps.onSignedIn().catch(() => {});
  run.signedIn = true;
  if (!run.tour) {
    try {
      if (listOf(await api.historyList()).length === 0) {
        run.tour = true;
        run.steps = chooseSteps(false, true);
        run.index = run.steps.findIndex((s) => s.kind === 'account');
      }
    } catch {
      // The tour stays off.
    }
  }
  next(run);
}

// --- the try-it and closing steps ---------------------------------------------------------------

function renderTryIt(run: Run, title: HTMLElement, slot: HTMLElement, actions: HTMLElement): void {
  if (run.heardText !== null) {
    const heard = node('div', 'onb-heard');
    heard.append(
      node('div', 'onb-heard-label', 'You said'),
      node('div', 'onb-heard-text', run.heardText),
    );
    slot.append(heard, node('p', 'onb-fine', TYPED_TOO));
    actions.append(button('onbNext', 'onb-primary', 'Continue', () => next(run)));
    return;
  }
  const dots = node('div', 'onb-listening');
  dots.append(node('span', ''), node('span', ''), node('span', ''));
  slot.append(
    node('p', 'onb-hint', HANDS_FREE_HINT),
    dots,
  );
  actions.append(
    button('onbSkip', 'onb-link', 'Skip for now', () => next(run)),
    node('span', 'onb-waiting', 'Waiting for your first words…'),
  );
  void api
    .getSettings()
    .then((s: Settings) => chordOr(s?.hotkey_toggle, defaultHandsFree()))
    .catch(() => defaultHandsFree())
    .then((chord) => {
      if (!isShowing(run, 'tryit') || run.heardText !== null || !title.isConnected) return;
      const keys = keysMarkup(chord, 'onbKey');
      setMarkup(title, html`Press ${keys} to start, then press it again to stop`);
    });
}

async function onHistoryChanged(run: Run): Promise<void> {
  if (!isShowing(run, 'tryit')) return;
  try {
    const heard = firstHeard(listOf<HistoryEntry>(await api.historyList()));
    if (heard === null || current !== run) return;
    run.heardText = heard;
    render(run);
  } catch {
    // The step keeps waiting.
  }
}

function drawCloserKeys(run: Run, body: HTMLElement): void {
  api
    .getSettings()
    .then((s: Settings) => {
      if (!isShowing(run, 'done') || !body.isConnected) return;
      const ptt = keysMarkup(chordOr(s?.hotkey_push_to_talk, defaultPushToTalk()));
      const handsFree = keysMarkup(chordOr(s?.hotkey_toggle, defaultHandsFree()));
      setMarkup(
        body,
        html`Hold ${ptt} to talk in any app, or press ${handsFree} for hands-free. Your transcripts collect on Home.`,
      );
    })
    .catch(() => {});
}

// --- the module's interface --------------------------------------------------------------------

// Start-up: opens the overlay when nobody is signed in or on a first run. While it is open the
// body carries the class "onb-open".
export async function maybeRunOnboarding(deps: OnboardingDeps): Promise<void> {
  const signedIn = await api.authStatus().then(
    (status) => typeof status === 'string' && status !== '',
    () => false,
  );
  const done = await api.getSettings().then(
    (s: Settings) => s?.onboarding_done === true,
    () => false,
  );
  if (signedIn && done) return;
  if (signedIn) {
    try {
      if (listOf(await api.historyList()).length > 0) {
        // An account that already dictated has had its first run.
        api.setOnboardingDone(true).catch(() => {});
        return;
      }
    } catch {
      // Falls through to the overlay.
    }
  }
  begin(deps, signedIn, !done, 0);
}

// The Dev view's replay: the whole tour, with or without the account step, from a start step.
export async function replayOnboarding(
  deps: OnboardingDeps,
  startAt = 0,
  withAccount = true,
): Promise<void> {
  begin(deps, !withAccount, true, startAt);
}

// The titles of the steps a replay can start at (all but the closing one), in order.
export function onboardingStepTitles(): string[] {
  return stepTitles();
}
