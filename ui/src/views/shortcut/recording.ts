// One recording of a chord from the page's key events, with the global hotkeys paused meanwhile.
import { api } from '../../api.js';
import {
  IDLE_RECORDER,
  rejectionMessage,
  recorderKeyDown,
  recorderKeyUp,
  type RecorderStep,
} from './rules.js';

// The pause is renewed well inside the shell's 30 s limit, which ends a pause nobody renews.
export const SUSPEND_RENEW_MS = 10_000;

export interface Recording {
  // Resolves once, with the chord or with null when the recording was cancelled.
  readonly result: Promise<string | null>;
  readonly cancelled: () => boolean;
  cancel(): void;
}

function pauseHotkeys(suspended: boolean): void {
  api.hotkeysSuspend(suspended).catch(() => {});
}

// Starts recording at once; rejected tries are shown through `reject` and recording goes on.
export function startRecording(reject: (message: string) => void, mac: boolean): Recording {
  let state = IDLE_RECORDER;
  let cancelled = false;
  let ended = false;
  let finish!: (chord: string | null) => void;
  const result = new Promise<string | null>((resolve) => (finish = resolve));

  pauseHotkeys(true);
  const renew = setInterval(() => pauseHotkeys(true), SUSPEND_RENEW_MS);

  const end = (chord: string | null) => {
    if (ended) return;
    ended = true;
    clearInterval(renew);
    window.removeEventListener('keydown', onDown, true);
    window.removeEventListener('keyup', onUp, true);
    pauseHotkeys(false);
    finish(chord);
  };

  const apply = (step: RecorderStep) => {
    state = step.state;
    const outcome = step.outcome;
    if (outcome.kind === 'cancel') end(null);
    else if (outcome.kind === 'finish') end(outcome.chord);
    else if (outcome.kind === 'reject') reject(rejectionMessage(outcome.reason, outcome.chord, mac));
  };

  // Every key event stops here: the page's own controls never see a key being recorded.
  function withhold(e: KeyboardEvent): void {
    e.preventDefault();
    e.stopPropagation();
  }
  function onDown(e: KeyboardEvent): void {
    withhold(e);
    if (!e.repeat) apply(recorderKeyDown(state, e));
  }
  function onUp(e: KeyboardEvent): void {
    withhold(e);
    apply(recorderKeyUp(state, e));
  }
  window.addEventListener('keydown', onDown, true);
  window.addEventListener('keyup', onUp, true);

  return {
    result,
    cancelled: () => cancelled,
    cancel() {
      if (ended) return;
      cancelled = true;
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', code: 'Escape' }));
    },
  };
}
