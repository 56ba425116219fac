// Coach view: the language coach's analysis. Hooks of the frame, empty until the view is built.

// Start-up and entering the view.
export async function loadCoach(): Promise<void> {}

// Start-up: wires the view and subscribes "coach-updated".
export function wireCoach(): void {}
