// Dev view: replays and diagnostics. Hooks of the frame, empty until the view is built.
import type { ShowView } from '../frame/keys.js';

export interface DevViewDeps {
  showView: ShowView;
  replayOnboarding: () => Promise<void>;
  toast: (text: string) => void;
}

// Entering the view: builds it afresh.
export async function buildDevView(): Promise<void> {}

// Start-up: the Dev view's unlock and visibility.
export async function setupDevView(deps: DevViewDeps): Promise<void> {
  void deps;
}
