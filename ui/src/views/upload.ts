// Upload view: transcribing an audio file. Hooks of the frame, empty until the view is built.

// Start-up: wires the view.
export function wireUpload(): void {}
