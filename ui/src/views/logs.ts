// Logs view: the tail of the application log. Hooks of the frame, empty until the view is built.

// Entering the view: one log read.
export async function readLogs(): Promise<void> {}

// Start-up: the view's refresh timer.
export function startLogsTimer(): void {}
