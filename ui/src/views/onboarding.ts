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

// The Dev view's replay, from a step, with or without the account step.
export async function replayOnboarding(deps: OnboardingDeps, start = 0, withAccount = true): Promise<void> {
  void deps;
  void start;
  void withAccount;
}

// The titles of the overlay's steps but the closing one, in order.
export function onboardingStepTitles(): string[] {
  return ['Dictora types what you say', 'Create your account', 'Home', 'Insights', 'Coach', 'Try it'];
}
