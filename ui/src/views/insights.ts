// Insights view: stats, charts and achievements. Hooks of the frame, empty until the view is built.

// Entering the view.
export async function refreshInsights(): Promise<void> {}
