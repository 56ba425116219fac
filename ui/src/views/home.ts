// Home view: greeting, totals, transcript list and search, filler card, day summaries.
// The frame calls these hooks; they do nothing until the view is built.

// Start-up: computes the view's scoped storage names and wires the search.
export function setupHome(): void {}

// Start-up: the greeting line.
export async function refreshGreeting(): Promise<void> {}

// Start-up and every "history-changed": re-reads the history and the totals.
export async function refreshHome(): Promise<void> {}

// Start-up: the Home filler list.
export async function loadHomeFillers(): Promise<void> {}

// Start-up: the day-summary buttons of the transcript list.
export function wireDaySummaries(): void {}
