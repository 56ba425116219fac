// Coach view: the language coach's analysis. Hooks of the frame, empty until the view is built.

// Start-up and entering the view.
export async function loadCoach(): Promise<void> {}

// Start-up: wires the view and subscribes "coach-updated".
export function wireCoach(): void {}

// The Home refresh's all-time word total.
export function noteWordTotal(total: number): void {
  void total;
}

// Shows the Coach badge while enough new words wait for an analysis.
export function updateCoachBadge(): void {}

// Starts the page's own analysis when enough new words were dictated.
export async function maybeAutoAnalyze(): Promise<void> {}
