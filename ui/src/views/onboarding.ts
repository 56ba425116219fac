// Onboarding overlay. Hooks of the frame, empty until the overlay is built.
import type { ShowView } from '../frame/keys.js';

export interface OnboardingDeps {
  showView: ShowView;
  // Run after a sign-in inside the overlay.
  onSignedIn: () => Promise<void>;
}

// Start-up: opens the overlay when nobody is signed in or on a first run. While it is open the
// body carries the class "onb-open".
export async function maybeRunOnboarding(deps: OnboardingDeps): Promise<void> {
  void deps;
}

// The Dev view's replay of the whole onboarding.
export async function replayOnboarding(deps: OnboardingDeps): Promise<void> {
  void deps;
}
