// Mind Map view: the wiki graph and page reader. Hooks of the frame, empty until the view is built.

// Entering the view.
export async function loadMindGraph(): Promise<void> {}

// Start-up: wires the view and subscribes "wiki-updated".
export function wireMind(): void {}
